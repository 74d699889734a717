// Replays every input of the chain fuzzer's corpus through its target.
#include <gtest/gtest.h>

#include "tests/support/fuzz_replay.h"

TEST(touch_chain_fuzz, corpus_replays) {
    fuzz_corpus_replay("touchchain/corpus");
}
