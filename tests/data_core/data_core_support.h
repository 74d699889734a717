// Shared pieces of the data kit tests: a host in memory with a temporary data directory, data
// files laid down byte by byte, and the capture of the messages a run shows.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/frame/host_link.h"
#include "tests/support/memory_host.h"

// One field of a data file to lay down: value position, value length, type string, name.
struct layout_field {
    int16_t position;
    int16_t length;
    std::string type;
    std::string name;
};

// A data file as bytes: header, text lines, descriptors (m1 slots), records.
struct file_layout {
    int16_t len = 0;
    int16_t m1 = 0; // 0: as many slots as fields
    int16_t l1 = 8;
    int16_t l2 = 8;
    int16_t lt = 0;
    std::vector<std::string> texts;
    std::vector<layout_field> fields;
    std::string records; // n * len bytes
};

inline void bytes_put16(std::string& s, size_t at, int v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline void bytes_put32(std::string& s, size_t at, int64_t v) {
    for (int k = 0; k < 4; ++k)
        s[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// Lays the file down: header at 0, texts at 64, then the descriptor slots, then the records.
inline std::string layout_bytes(const file_layout& f) {
    int m = static_cast<int>(f.fields.size());
    int m1 = f.m1 ? f.m1 : m;
    int n = f.len ? static_cast<int>(f.records.size()) / f.len : 0;
    int text_position = 64;
    int descriptor_position = text_position + static_cast<int>(f.texts.size()) * f.lt;
    int record_position = descriptor_position + m1 * (f.l1 + f.l2);
    std::string s(64, '\0');
    memcpy(s.data(), "VELMO 62K DATA", 14);
    bytes_put16(s, 16, f.len);
    bytes_put16(s, 18, m1);
    bytes_put16(s, 20, m);
    bytes_put32(s, 22, n);
    bytes_put16(s, 26, f.l1);
    bytes_put16(s, 28, f.l2);
    bytes_put16(s, 30, static_cast<int>(f.texts.size()));
    bytes_put16(s, 32, f.lt);
    bytes_put32(s, 34, text_position);
    bytes_put32(s, 38, descriptor_position);
    bytes_put32(s, 42, record_position);
    for (const auto& t : f.texts) {
        std::string line = t;
        line.resize(f.lt, ' ');
        s += line;
    }
    for (int k = 0; k < m1; ++k) {
        std::string slot(f.l1 + f.l2, ' ');
        if (k < m) {
            const layout_field& d = f.fields[k];
            bytes_put16(slot, 0, d.position);
            bytes_put16(slot, 2, d.length);
            std::string type = d.type;
            type.resize(f.l2 - 4, ' ');
            slot.replace(4, f.l2 - 4, type);
            std::string name = d.name;
            name.resize(f.l1, ' ');
            slot.replace(f.l2, f.l1, name);
        }
        s += slot;
    }
    return s + f.records;
}

inline void file_write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string file_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string double_bytes(double x) {
    std::string s(8, '\0');
    memcpy(s.data(), &x, 8);
    return s;
}
inline std::string float_bytes(float x) {
    std::string s(4, '\0');
    memcpy(s.data(), &x, 4);
    return s;
}

// A host in memory whose data directory is a fresh temporary directory; the messages shown
// are echoed to standard output, which the tests capture.
struct data_host_test : ::testing::Test {
    memory_host h;
    std::string dir;
    bool host_open = false;

    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo_data_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        dir = std::string(buffer.data()) + "/";
    }
    void TearDown() override {
        host_close();
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    host_settings settings(int line_count = 40) {
        host_settings s;
        s.line_length = 81;
        s.line_count = static_cast<int16_t>(line_count);
        s.text_columns = 80;
        s.data_directory = dir;
        s.keys_scripted = 1;
        s.active_data_name = "PREVIOUS";
        return s;
    }
    void host(const std::vector<std::string>& lines = {}, int run_mode = 1) {
        host_close();
        host_settings s = settings();
        s.run_mode = static_cast<int16_t>(run_mode);
        memory_host_open(&h, s, lines);
        host_open = true;
    }
    void host_close() {
        if (host_open) memory_host_close(&h);
        host_open = false;
    }
    std::string report() { return host_link.report_buffer; }
    std::string active_name() { return host_link.active_data_name; }
};

// Captures what the block echoes of the messages while f runs.
template <typename F> std::string shown(F f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

// Saves a test input as a fuzzer seed when the environment variable names a corpus directory.
inline void fuzz_seed_save(const char* variable, std::string label, const std::string& bytes) {
    const char* corpus = getenv(variable);
    if (corpus == nullptr || *corpus == '\0') return;
    for (char& c : label)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    file_write(std::string(corpus) + "/" + label, bytes);
}

// A data file seed: the open options byte, then the file.
inline void data_file_seed(const std::string& label, int options, const std::string& bytes) {
    fuzz_seed_save("VELMO_FUZZ_CORPUS_DATA_FILE", label, std::string(1, char(options)) + bytes);
}

// An edit field seed: the lines joined by newlines.
inline void data_block_seed(const std::string& label, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    fuzz_seed_save("VELMO_FUZZ_CORPUS_DATA_BLOCK", label, text);
}
