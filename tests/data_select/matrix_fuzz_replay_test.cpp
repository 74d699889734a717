// Runs the matrix file fuzzer's entry over every file of its corpus.
#include <gtest/gtest.h>

#include "tests/support/fuzz_replay.h"

namespace {

TEST(matrix_fuzz_replay, runs_the_corpus) {
    fuzz_corpus_replay("matrix_file/corpus");
}

} // namespace
