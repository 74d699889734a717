// The kit's bounded allocation and its failure hook.
#include "kit/frame/memory_block.h"

#include <cstdlib>

memory_fault_state memory_fault;

namespace {

// Whether this allocation is made to fail by the hook; counts it.
bool fault_now() {
    ++memory_fault.allocations;
    if (memory_fault.countdown < 0) return false;
    if (memory_fault.countdown > 0) {
        --memory_fault.countdown;
        return false;
    }
    ++memory_fault.failures;
    if (!memory_fault.persistent) memory_fault.countdown = -1;
    return true;
}

} // namespace

void* memory_block_allocate(size_t size) {
    if (size == 0 || size > memory_block_max || fault_now()) return nullptr;
    return calloc(1, size);
}

void* memory_block_allocate_array(size_t count, size_t size) {
    if (size != 0 && count > memory_block_max / size) return nullptr;
    return memory_block_allocate(count * size);
}

void* memory_block_resize(void* block, size_t size) {
    if (size == 0 || size > memory_block_max || fault_now()) return nullptr;
    return realloc(block, size);
}

void memory_block_release(void* block) {
    free(block);
}

void memory_fault_set(int64_t countdown, int persistent) {
    memory_fault = memory_fault_state{};
    memory_fault.countdown = countdown;
    memory_fault.persistent = persistent;
}
