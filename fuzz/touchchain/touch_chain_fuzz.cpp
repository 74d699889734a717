// Chain file bytes of any kind, read as the loader reads them (at most the buffer's size) and
// walked into words; every walked word is stored again into a fresh chain.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/touchchain/touch_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t n = size < static_cast<size_t>(touch_chain_size) ? size : touch_chain_size;
    // An exact-size copy, so that a read past the data is caught.
    std::vector<unsigned char> bytes(data, data + n);
    std::vector<std::string> words;
    int unknown = -1;
    int kind = chain_words_walk(bytes.data(), static_cast<int>(n), &words, &unknown);
    if (kind != chain_item_last && kind != chain_item_none && kind != chain_item_unknown)
        __builtin_trap();
    touch_chain chain;
    touch_chain_clear(&chain);
    for (const std::string& w : words) {
        if (w.size() > n + 5) __builtin_trap(); // "CTNUE" from two bytes is the most
        int stored = chain_word_store(&chain, w.c_str());
        if (chain.length < 0 || chain.length >= touch_chain_size) __builtin_trap();
        if (stored == chain_closed || stored == chain_too_long) break;
    }
    return 0;
}
