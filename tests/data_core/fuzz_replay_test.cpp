// Runs a fuzzer's entry over every file of its corpus (the directory named by
// FUZZ_CORPUS under fuzz/), so that every seed and every input it ever failed on runs in the
// suite, under the sanitizers in CI.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(fuzz_replay, runs_the_corpus) {
    std::filesystem::path corpus = std::filesystem::path(VELMO_SOURCE_DIR) / "fuzz" / FUZZ_CORPUS;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0)
            << entry.path().filename();
        ++files;
    }
    EXPECT_GT(files, 0);
}

} // namespace
