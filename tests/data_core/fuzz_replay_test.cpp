// Runs a fuzzer's entry over every file of its corpus (the directory named by
// FUZZ_CORPUS under fuzz/), so that every seed and every input it ever failed on runs in the
// suite, under the sanitizers in CI.
#include <gtest/gtest.h>

#include "tests/support/fuzz_replay.h"

namespace {

TEST(fuzz_replay, runs_the_corpus) {
    fuzz_corpus_replay(FUZZ_CORPUS);
}

} // namespace
