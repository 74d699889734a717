// The kit's bounded allocation and its failure hook.
#include "kit/frame/memory_block.h"

#include <cerrno>
#include <cstdlib>

#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/process.h"

fault_countdown memory_fault;

namespace {

// Whether a block of size bytes is refused: too large, or failed by the hook (errno ENOMEM).
bool block_refused(size_t size) {
    if (size != 0 && size <= memory_block_max && !fault_countdown_fails(&memory_fault))
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

void* memory_block_allocate(size_t size) {
    return block_refused(size) ? nullptr : calloc(1, size);
}

void* memory_block_allocate_array(size_t count, size_t size) {
    if (size != 0 && count > memory_block_max / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return memory_block_allocate(count * size);
}

void* memory_block_resize(void* block, size_t size) {
    return block_refused(size) ? nullptr : realloc(block, size);
}

void memory_block_release(void* block) {
    free(block);
}

void memory_exhausted_end() {
    static int ending = 0;
    if (ending++ == 0) {
        host_link.message_shadow = '1';
        screen_refuse("\nNot enough memory!");
    }
    process_exit(module_status_failed);
}
