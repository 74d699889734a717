// Files for the touch chain tests: whole files as bytes, and fresh scratch directories.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using bytes = std::vector<unsigned char>;

// The whole file at path; empty when it cannot be read.
inline bytes file_bytes(const std::string& path) {
    bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    for (int c; (c = std::fgetc(f)) != EOF;)
        out.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return out;
}

// Writes data as the whole file at path (a failure to open it fails the test).
inline void file_put(const std::string& path, const bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Makes a new directory named prefix and six random characters under $TMPDIR (or /tmp).
// Returns its path, "" on failure.
inline std::string chain_dir_create(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}
