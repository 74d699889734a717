// Arenas of small blocks on the kit's bounded allocation.
#include "kit/frame/memory_arena.h"

#include <cstdint>
#include <cstring>

#include "kit/frame/memory_block.h"

// A chunk's head; its size bytes follow the head, aligned as the head is.
struct alignas(alignof(max_align_t)) memory_arena_chunk {
    memory_arena_chunk* next;
    size_t size;
};

namespace {

constexpr size_t arena_alignment = alignof(max_align_t);

unsigned char* chunk_bytes(memory_arena_chunk* c) {
    return reinterpret_cast<unsigned char*>(c + 1);
}

// A new chunk of at least size bytes, put after the current one (the chunks after it are free).
// Returns it, or nullptr.
memory_arena_chunk* chunk_add(memory_arena* a, size_t size) {
    const size_t bytes = size > a->chunk_size ? size : a->chunk_size;
    if (bytes > memory_block_max - sizeof(memory_arena_chunk)) return nullptr;
    auto* c =
        static_cast<memory_arena_chunk*>(memory_block_allocate(sizeof(memory_arena_chunk) + bytes));
    if (c == nullptr) return nullptr;
    c->size = bytes;
    memory_arena_chunk** link = a->current != nullptr ? &a->current->next : &a->first;
    c->next = *link;
    *link = c;
    return c;
}

} // namespace

void* memory_arena_allocate(memory_arena* a, size_t size) {
    if (a->failed || size == 0) return nullptr;
    if (size > memory_block_max) {
        a->failed = 1;
        return nullptr;
    }
    size = (size + arena_alignment - 1) / arena_alignment * arena_alignment;
    if (a->current == nullptr || a->current->size - a->used < size) {
        // The next chunk, when it is free and large enough, else a new one.
        memory_arena_chunk* next = a->current != nullptr ? a->current->next : a->first;
        if (next == nullptr || next->size < size) next = chunk_add(a, size);
        if (next == nullptr) {
            a->failed = 1;
            return nullptr;
        }
        a->current = next;
        a->used = 0;
    }
    unsigned char* block = chunk_bytes(a->current) + a->used;
    a->used += size;
    memset(block, 0, size);
    return block;
}

void* memory_arena_allocate_array(memory_arena* a, size_t count, size_t size) {
    if (size != 0 && count > memory_block_max / size) {
        a->failed = 1;
        return nullptr;
    }
    return memory_arena_allocate(a, count * size);
}

char* memory_arena_text(memory_arena* a, const char* text, size_t size) {
    auto* copy = static_cast<char*>(memory_arena_allocate(a, size + 1));
    if (copy != nullptr && size > 0) memcpy(copy, text, size);
    return copy;
}

memory_arena_mark memory_arena_mark_take(const memory_arena* a) {
    return {a->current, a->used};
}

void memory_arena_release_to(memory_arena* a, memory_arena_mark mark) {
    a->current = mark.chunk;
    a->used = mark.used;
}

void memory_arena_release(memory_arena* a) {
    for (memory_arena_chunk* c = a->first; c != nullptr;) {
        memory_arena_chunk* next = c->next;
        memory_block_release(c);
        c = next;
    }
    a->first = nullptr;
    a->current = nullptr;
    a->used = 0;
    a->failed = 0;
}
