// The kit's bounded allocation. Every block whose size comes from outside (a file's header, the
// number of fields, a specification) is taken here, so that no input can claim more than
// memory_block_max; and every allocation can be made to fail in a test (memory_fault), so that
// each "Not enough memory" path of the kit and the modules runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/fault.h"

// Largest block the kit allocates; a corrupt file cannot claim more.
constexpr size_t memory_block_max = size_t(256) << 20;

// Returns a zero-filled block of size bytes, or nullptr with errno ENOMEM when size is 0, over
// memory_block_max, or cannot be had. Release it with memory_block_release.
void* memory_block_allocate(size_t size);

// Returns a zero-filled block of count * size bytes (nullptr as above, also on overflow).
void* memory_block_allocate_array(size_t count, size_t size);

// Resizes a block from memory_block_allocate (nullptr: a new block) to size bytes; the bytes
// beyond its old size are not cleared. Returns the block, or nullptr (the old block is then
// still the caller's) when size is 0, over memory_block_max, or cannot be had.
void* memory_block_resize(void* block, size_t size);

// Releases a block from memory_block_allocate or memory_block_resize (nullptr is allowed).
void memory_block_release(void* block);

// Ends the module when memory has run out where the kit's allocator is not used (an allocation
// of the C++ runtime; module_start makes it operator new's handler): shows "\nNot enough
// memory!" in the shadow "1", waits for a key, and ends the program by process_exit, whose
// cleanups write out the data files and settle the fields the run made. A failure again while
// it ends (memory that stays exhausted) skips the message and goes on with the cleanups left.
[[noreturn]] void memory_exhausted_end();

// The failure hook of the tests (platform/fault.h): the allocation it fails returns nullptr as
// if memory had run out; calls counts the allocations asked for.
extern fault_countdown memory_fault;
