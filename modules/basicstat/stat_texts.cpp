// The distinct texts of string variables.
#include "modules/basicstat/stat_texts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/frame/text_characters.h"

// Keeps each variable's distinct texts sorted by linear search and insertion.
// stat_text_table_clear attaches the caller's arrays first, stat_text_enter then fills them and
// the shared store, and stat_text_entropy reads the counts.
void stat_text_table_clear(stat_text_table* t, int size, const char** texts, int32_t* counts) {
    *t = stat_text_table{};
    t->size = size;
    t->texts = texts;
    t->counts = counts;
    if (size > 0) {
        std::fill(texts, texts + size, nullptr);
        std::fill(counts, counts + size, 0);
    }
}

void stat_text_enter(stat_text_table* t, stat_text_store* store, const char* text) {
    if (t->count < 0) return;
    const size_t b =
        text_characters_cut(text, strnlen(text, stat_string_bytes), stat_string_length);
    char cut[stat_string_bytes + 1];
    memcpy(cut, text, b);
    cut[b] = '\0';
    int p = 0;
    // Stops at the first text not below cut, so p is either its match or its insertion place.
    while (p < t->count && strcmp(t->texts[p], cut) < 0)
        ++p;
    if (p < t->count && strcmp(t->texts[p], cut) == 0) {
        ++t->counts[p];
        return;
    }
    // A full table, or (never with a store of size x classmax texts) a full store.
    if (t->count >= t->size || store->used + b + 1 > store->size) {
        // Later calls then return at once, and stat_text_entropy gives 0.
        t->count = -1;
        return;
    }
    char* kept = store->bytes + store->used;
    memcpy(kept, cut, b + 1);
    store->used += b + 1;
    // Runs downwards so no entry is overwritten before it moves: with count 3 and p 1, 2 goes to
    // 3, then 1 to 2.
    for (int k = t->count; k > p; --k) {
        t->texts[k] = t->texts[k - 1];
        t->counts[k] = t->counts[k - 1];
    }
    t->texts[p] = kept;
    t->counts[p] = 1;
    ++t->count;
}

double stat_text_entropy(const stat_text_table* t, int32_t n) {
    double h = 0;
    for (int k = 0; k < t->count; ++k) {
        const int32_t f = t->counts[k];
        // Zero would make 0 * log(0) a NaN.
        if (f == 0 || f == n) continue;
        const double q = static_cast<double>(f) / n;
        h -= q * std::log(q);
    }
    return h;
}
