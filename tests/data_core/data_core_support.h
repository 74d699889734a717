// Shared pieces of the data kit tests: a host in memory with a temporary data directory, the
// capture of the messages a run shows, and fuzz seeds made from the test inputs. The data files
// themselves are laid down by tests/support/data_files.h.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kit/frame/host_link.h"
#include "tests/support/data_dir_host.h"
#include "tests/support/data_files.h"

// A host in memory whose data directory is a fresh temporary directory; the messages shown
// are echoed to standard output, which the tests capture.
struct data_host_test : data_dir_host {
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
        host_settings s = settings();
        s.run_mode = static_cast<int16_t>(run_mode);
        host_open(s, lines);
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
    file_bytes_write(std::string(corpus) + "/" + label, bytes);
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
