// Replays a VAR fuzzer's corpus and its case table through the fuzz target (the test binary
// links one of the two targets: TRANSFORM_FUZZ_TABLE names which). With
// VELMO_TRANSFORM_CORPUS_OUT set to a directory, the table's cases are written there as seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/transform_fuzz.h"
#include "tests/support/fuzz_replay.h"
#include "tests/transform/editorial_cases.h"
#include "tests/transform/expression_cases.h"

namespace {

int input_run(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

template <typename C, typename E> void table_replay(const C& cases, E encode) {
    const char* out = std::getenv("VELMO_TRANSFORM_CORPUS_OUT");
    for (const auto& c : cases) {
        std::string input = encode(c);
        EXPECT_EQ(input_run(input), 0) << c.label;
        if (out != nullptr)
            std::ofstream(std::filesystem::path(out) / c.label, std::ios::binary) << input;
    }
}

TEST(transform_fuzz_replay, corpus) {
    fuzz_corpus_replay(TRANSFORM_FUZZ_CORPUS);
}

TEST(transform_fuzz_replay, case_table) {
    if (std::string(TRANSFORM_FUZZ_CORPUS) == "expression/corpus")
        table_replay(expression_cases, [](const expression_case& c) {
            return transform_fuzz_encode(c.observation, c.text, {" P=A+1 Q=P*2 N=42 L=A[1]"});
        });
    else
        table_replay(editorial_cases, [](const editorial_case& c) {
            return transform_fuzz_encode(c.observation, c.text);
        });
}

} // namespace
