// Runs the import fuzzer's entry over every file of its corpus.
#include <gtest/gtest.h>

#include "tests/support/fuzz_replay.h"

namespace {

TEST(import_fuzz_replay, runs_the_corpus) {
    fuzz_corpus_replay("data_import/corpus");
}

} // namespace
