// Replays the specifications fuzzer's corpus and the collection case tables through the fuzz
// target. With VELMO_SPECS_CORPUS_OUT set to a directory, the cases are written there as seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/frame_specs/specs_cases.h"

// Runs byte strings through the fuzz target inside an ordinary test, so that a crash or a nonzero
// return shows up there. The stored corpus files and the encoded case tables both pass through
// input_run; the expected entries of the cases are not compared here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int input_run(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(specs_fuzz_replay, corpus) {
    std::filesystem::path corpus = std::filesystem::path(VELMO_SOURCE_DIR) / "fuzz/specs/corpus";
    // Stops the test if the directory is missing, as directory_iterator would throw.
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(input_run(input), 0) << entry.path().filename();
    }
}

TEST(specs_fuzz_replay, case_tables) {
    const char* out = std::getenv("VELMO_SPECS_CORPUS_OUT");
    // Counts on across both tables, so no file name is used twice: the 23 collection cases give
    // case_00 to case_22 and the VAR cases go on at case_23.
    int n = 0;
    for (const auto* table : {&specs_collect_cases(), &specs_var_cases()})
        for (const specs_case& c : *table) {
            std::string input = specs_case_fuzz_input(c);
            EXPECT_EQ(input_run(input), 0) << c.label;
            if (out != nullptr) {
                char name[32];
                std::snprintf(name, sizeof name, "case_%02d", n++);
                std::ofstream(std::filesystem::path(out) / name, std::ios::binary) << input;
            }
        }
}

} // namespace
