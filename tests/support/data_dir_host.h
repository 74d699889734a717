// A host in memory whose data directory is a fresh temporary directory, for unit tests of the
// data kit: the directory is made before each test and removed after it, with everything in it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/memory_host.h"

// Creates a fresh temporary directory under $TMPDIR (or /tmp). Returns its path with a trailing
// "/", or "" when it cannot be made.
inline std::string temporary_directory_make() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/velmo-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr) return "";
    return std::string(text.data()) + "/";
}

struct data_dir_host : ::testing::Test {
    memory_host h;
    std::string dir; // the data directory, with its trailing "/"
    bool opened = false;

    void SetUp() override {
        dir = temporary_directory_make();
        ASSERT_FALSE(dir.empty()) << "cannot make a temporary directory";
    }
    void TearDown() override {
        host_close();
        if (dir.empty()) return;
        std::error_code error;
        std::filesystem::remove_all(dir, error);
        if (error) ADD_FAILURE() << "cannot remove " << dir;
    }
    // Binds the kit to a host of the settings whose edit field holds the lines (control column
    // first), in place of the one bound before.
    void host_open(const host_settings& s, const std::vector<std::string>& lines, int current = 1) {
        host_close();
        memory_host_open(&h, s, lines, current);
        opened = true;
    }
    // Releases the host, if one is bound.
    void host_close() {
        if (opened) memory_host_close(&h);
        opened = false;
    }
};
