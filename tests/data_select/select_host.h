// A host in memory with a temporary data directory, for the matrix, selection and mask tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/data_dir_host.h"
#include "tests/support/data_files.h"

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

struct select_host : data_dir_host {
    // Binds the kit to a host whose edit field holds the lines (control column first).
    void open(const std::vector<std::string>& lines, int current = 1) {
        open_with(select_settings(dir), lines, current);
    }
    void open_with(const host_settings& s, const std::vector<std::string>& lines, int current = 1) {
        host_open(s, lines, current);
    }
    std::string report() const {
        return host_image_text(&h.image, h.image.report_buffer, host_report_size);
    }
};
