// Replays a fuzzer's corpus in the suite: every file of the corpus directory goes through the
// fuzz target's entry, so every seed and every input it ever failed on runs under the
// sanitizers in CI. The test links the fuzz target's source, which defines the entry.
//
//   TEST(matrix_fuzz_replay, runs_the_corpus) { fuzz_corpus_replay("matrix_file/corpus"); }
//
// Header only; needs the compile definition VELMO_SOURCE_DIR (tests/CMakeLists.txt gives it).
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Runs the entry over each file of fuzz/<corpus> of the source tree; expects it to return 0 for
// every file and the corpus to hold at least one file.
inline void fuzz_corpus_replay(const std::string& corpus) {
    const std::filesystem::path directory =
        std::filesystem::path(VELMO_SOURCE_DIR) / "fuzz" / corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0)
            << entry.path().filename();
        ++files;
    }
    EXPECT_GT(files, 0) << "no file in " << directory;
}
