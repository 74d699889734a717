// Replays every input of the chain fuzzer's corpus through its target.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(touch_chain_fuzz, corpus_replays) {
    std::filesystem::path corpus =
        std::filesystem::path(VELMO_SOURCE_DIR) / "fuzz/touchchain/corpus";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0) << entry.path();
        ++count;
    }
    EXPECT_GT(count, 0);
}
