// A region of many small blocks taken from the kit's bounded allocation (memory_block.h) in
// chunks, released all at once. Blocks are never released one by one; a mark taken before a
// piece of work and released to after it gives back what the work took, and the chunks stay in
// the arena for the next piece, so that work repeated (an evaluation for every observation)
// takes no new memory once the arena has grown to its size. When memory runs out the arena's
// failed flag is set and stays set: every later allocation fails at once, so that the caller
// needs to look at one flag where it already looks at its own error flag.
#pragma once
#include <cstddef>

struct memory_arena_chunk; // a chunk's head; its bytes follow it

struct memory_arena {
    memory_arena_chunk* first = nullptr;   // the chunks, in the order they are used
    memory_arena_chunk* current = nullptr; // the chunk allocations come from, nullptr: none yet
    size_t used = 0;                       // bytes of current given out
    size_t chunk_size = 16384;             // bytes of an ordinary chunk
    int failed = 0;                        // 1: memory has run out (sticky)
};

// A point of an arena to release to.
struct memory_arena_mark {
    memory_arena_chunk* chunk = nullptr;
    size_t used = 0;
};

// Returns a zero-filled block of size bytes aligned for any value, or nullptr when size is 0,
// when the arena has failed before, or when no chunk can be had (the arena has then failed).
void* memory_arena_allocate(memory_arena* a, size_t size);

// Returns a zero-filled block of count * size bytes, or nullptr as memory_arena_allocate (also
// on overflow, which fails the arena).
void* memory_arena_allocate_array(memory_arena* a, size_t count, size_t size);

// Returns a copy of the size bytes at text with a terminating zero byte after them, or nullptr
// as memory_arena_allocate.
char* memory_arena_text(memory_arena* a, const char* text, size_t size);

// Returns the arena's point now.
memory_arena_mark memory_arena_mark_take(const memory_arena* a);

// Gives back every block allocated since mark was taken; the chunks are kept for later blocks.
// Marks taken after mark are no longer valid.
void memory_arena_release_to(memory_arena* a, memory_arena_mark mark);

// Releases every chunk; the arena is then empty and no longer failed.
void memory_arena_release(memory_arena* a);
