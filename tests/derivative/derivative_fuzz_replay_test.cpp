// Runs the DER fuzzer's entry over every file of its corpus.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int input_run(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(DerivativeFuzzReplay, RunsCorpus) {
    std::filesystem::path corpus =
        std::filesystem::path(VELMO_SOURCE_DIR) / "fuzz/derivative/corpus";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(input_run(input), 0) << entry.path().filename();
        ++files;
    }
    EXPECT_GT(files, 0);
}

} // namespace
