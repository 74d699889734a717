// The kit's bounded allocation. Every block whose size comes from outside (a file's header, the
// number of fields, a specification) is taken here, so that no input can claim more than
// memory_block_max; and every allocation can be made to fail in a test (memory_fault), so that
// each "Not enough memory" path of the kit and the modules runs.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest block the kit allocates; a corrupt file cannot claim more.
constexpr size_t memory_block_max = size_t(256) << 20;

// Returns a zero-filled block of size bytes, or nullptr when size is 0, over memory_block_max,
// or cannot be had. Release it with memory_block_release.
void* memory_block_allocate(size_t size);

// Returns a zero-filled block of count * size bytes (nullptr as above, also on overflow).
void* memory_block_allocate_array(size_t count, size_t size);

// Resizes a block from memory_block_allocate (nullptr: a new block) to size bytes; the bytes
// beyond its old size are not cleared. Returns the block, or nullptr (the old block is then
// still the caller's) when size is 0, over memory_block_max, or cannot be had.
void* memory_block_resize(void* block, size_t size);

// Releases a block from memory_block_allocate or memory_block_resize (nullptr is allowed).
void memory_block_release(void* block);

// The failure hook of the tests, as SQLite's test allocator has it: after countdown more
// allocations succeed, the next fails; with persistent, every one after it fails as well.
// allocations counts the allocations asked for since the hook was set, failures those made to
// fail.
struct memory_fault_state {
    int64_t countdown = -1; // -1: no allocation is made to fail
    int persistent = 0;
    int64_t allocations = 0;
    int64_t failures = 0;
};
extern memory_fault_state memory_fault;

// Sets the hook: countdown -1 for none. Clears the counts.
void memory_fault_set(int64_t countdown, int persistent);
