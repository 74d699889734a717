// A host in memory with a temporary data directory, for the matrix, selection and mask tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/memory_host.h"

// Creates a fresh temporary directory; returns its path with a trailing "/".
inline std::string temporary_directory_make() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/velmo-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr) return "";
    return std::string(text.data()) + "/";
}

inline void file_bytes_write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string file_bytes_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a fuzz seed when VELMO_FUZZ_CORPUS names a directory (the seeds are generated from
// the test tables this way).
inline void fuzz_seed_write(const char* label, const std::string& bytes) {
    const char* corpus = getenv("VELMO_FUZZ_CORPUS");
    if (corpus != nullptr && *corpus) file_bytes_write(std::string(corpus) + "/" + label, bytes);
}

// The settings of the tests: a wide message area so that messages are echoed on one line,
// keys that never block.
inline host_settings select_settings(const std::string& directory) {
    host_settings s;
    s.line_length = 73;
    s.line_count = 40;
    s.window_columns = 240;
    s.message_first_row = 20;
    s.interrupt_check = 0;
    s.keys_scripted = 1;
    s.data_directory = directory;
    return s;
}

struct select_host : ::testing::Test {
    memory_host h;
    std::string dir;
    bool opened = false;

    void SetUp() override {
        dir = temporary_directory_make();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (opened) memory_host_close(&h);
        std::filesystem::remove_all(dir);
    }
    // Binds the kit to a host whose edit field holds the lines (control column first).
    void open(const std::vector<std::string>& lines, int current = 1) {
        if (opened) memory_host_close(&h);
        open_with(select_settings(dir), lines, current);
    }
    void open_with(const host_settings& s, const std::vector<std::string>& lines, int current = 1) {
        if (opened) memory_host_close(&h);
        memory_host_open(&h, s, lines, current);
        opened = true;
    }
    std::string report() const {
        return host_image_text(&h.image, h.image.report_buffer, host_report_size);
    }
};
