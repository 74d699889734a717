// Runs the DER fuzzer's entry over every file of its corpus.
#include <gtest/gtest.h>

#include "tests/support/fuzz_replay.h"

namespace {

TEST(DerivativeFuzzReplay, RunsCorpus) {
    fuzz_corpus_replay("derivative/corpus");
}

} // namespace
