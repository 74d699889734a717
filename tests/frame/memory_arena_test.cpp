// The arena of small blocks: blocks that do not overlap, zero-filled and aligned; a mark
// released to gives its blocks back without taking new memory when the same work comes again;
// blocks larger than a chunk; and the failed flag, which stays set once memory has run out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/frame/memory_arena.h"
#include "kit/frame/memory_block.h"

namespace {

struct arena_test : ::testing::Test {
    memory_arena a;
    void SetUp() override {
        a.chunk_size = 256;
        fault_countdown_set(&memory_fault, -1, 0);
    }
    void TearDown() override {
        memory_arena_release(&a);
        fault_countdown_set(&memory_fault, -1, 0);
    }
};

// Each block is filled with its own byte; every block must still hold only its byte after all
// were taken, so none overlaps another.
TEST_F(arena_test, blocks_are_zero_filled_aligned_and_apart) {
    const size_t sizes[] = {1, 7, 16, 17, 100, 255, 256, 257, 1000, 3, 64, 5000, 2};
    std::vector<unsigned char*> blocks;
    for (size_t k = 0; k < std::size(sizes); ++k) {
        auto* b = static_cast<unsigned char*>(memory_arena_allocate(&a, sizes[k]));
        ASSERT_NE(b, nullptr) << sizes[k];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(max_align_t), 0u) << sizes[k];
        for (size_t i = 0; i < sizes[k]; ++i)
            ASSERT_EQ(b[i], 0) << sizes[k] << " " << i;
        memset(b, static_cast<int>(k + 1), sizes[k]);
        blocks.push_back(b);
    }
    for (size_t k = 0; k < blocks.size(); ++k)
        for (size_t i = 0; i < sizes[k]; ++i)
            ASSERT_EQ(blocks[k][i], k + 1) << sizes[k] << " " << i;
    EXPECT_EQ(a.failed, 0);
}

// The same work after a release to the mark takes the same blocks (filled with zeros again)
// and no new chunk, however often it comes; what was taken before the mark stays.
TEST_F(arena_test, a_released_mark_gives_its_blocks_to_the_next_work) {
    auto* kept = static_cast<char*>(memory_arena_allocate(&a, 40));
    ASSERT_NE(kept, nullptr);
    memset(kept, 'k', 40);
    const memory_arena_mark mark = memory_arena_mark_take(&a);
    const size_t work[] = {10, 300, 200, 600, 30};
    std::vector<void*> first;
    for (size_t size : work) {
        void* b = memory_arena_allocate(&a, size);
        ASSERT_NE(b, nullptr);
        memset(b, 'w', size);
        first.push_back(b);
    }
    memory_arena_release_to(&a, mark);
    const int64_t calls = memory_fault.calls;
    for (int round = 0; round < 1000; ++round) {
        for (size_t k = 0; k < std::size(work); ++k) {
            auto* b = static_cast<unsigned char*>(memory_arena_allocate(&a, work[k]));
            ASSERT_EQ(b, first[k]) << round << " " << k;
            for (size_t i = 0; i < work[k]; ++i)
                ASSERT_EQ(b[i], 0) << round << " " << k;
            memset(b, 'w', work[k]);
        }
        memory_arena_release_to(&a, mark);
    }
    EXPECT_EQ(memory_fault.calls, calls);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(kept[i], 'k');
}

// A chunk that memory does not give fails the block, and every block after it, also when
// memory is there again; releasing the arena makes it usable again.
TEST_F(arena_test, running_out_stays_until_the_arena_is_released) {
    struct {
        const char* label;
        int64_t failing; // the chunk allocation that fails
        int persistent;
    } cases[] = {{"first chunk", 0, 0}, {"third chunk", 2, 0}, {"third chunk on", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fault_countdown_set(&memory_fault, c.failing, c.persistent);
        int taken = 0;
        // 200-byte blocks: one to a chunk of 256.
        for (; taken < 10 && memory_arena_allocate(&a, 200) != nullptr; ++taken) {
        }
        EXPECT_EQ(taken, c.failing);
        EXPECT_EQ(a.failed, 1);
        fault_countdown_set(&memory_fault, -1, 0);
        EXPECT_EQ(memory_arena_allocate(&a, 8), nullptr);
        EXPECT_EQ(memory_arena_text(&a, "abc", 3), nullptr);
        EXPECT_EQ(memory_fault.calls, 0); // no chunk is asked for once failed
        memory_arena_release(&a);
        EXPECT_EQ(a.failed, 0);
        EXPECT_NE(memory_arena_allocate(&a, 8), nullptr);
        memory_arena_release(&a);
    }
}

// Sizes no block can have fail the arena: an array whose size overflows, a block over the
// kit's bound; a block of 0 bytes is none.
TEST_F(arena_test, sizes_beyond_the_bound_fail) {
    EXPECT_EQ(memory_arena_allocate(&a, 0), nullptr);
    EXPECT_EQ(a.failed, 0);
    EXPECT_EQ(memory_arena_allocate_array(&a, SIZE_MAX / 4, 8), nullptr);
    EXPECT_EQ(a.failed, 1);
    memory_arena_release(&a);
    EXPECT_EQ(memory_arena_allocate(&a, memory_block_max + 1), nullptr);
    EXPECT_EQ(a.failed, 1);
    memory_arena_release(&a);
    char* text = memory_arena_text(&a, "pattern", 4);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "patt");
}

} // namespace
