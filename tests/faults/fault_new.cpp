// operator new of the fault walks (fault_new.h).
#include "tests/faults/fault_new.h"

#include <cstdlib>
#include <new>

#include "kit/frame/memory_block.h"

int fault_new_armed = 0;

namespace {

// Returns a block of size bytes; a failure (counted or real) goes to the new-handler, as
// operator new does, and with no handler the block is nullptr.
void* block_take(std::size_t size) {
    for (;;) {
        if (!fault_new_armed || !fault_countdown_fails(&memory_fault)) {
            void* block = malloc(size != 0 ? size : 1);
            if (block != nullptr) return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) return nullptr;
        handler();
    }
}

} // namespace

void* operator new(std::size_t size) {
    void* block = block_take(size);
    if (block == nullptr) abort();
    return block;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return block_take(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return block_take(size);
}

void operator delete(void* block) noexcept {
    free(block);
}

void operator delete[](void* block) noexcept {
    free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    free(block);
}
