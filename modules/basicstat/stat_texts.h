// The distinct texts of string variables: per variable a sorted table of at most classmax
// texts with their counts, all texts kept once in one store.
#pragma once
#include <cstddef>
#include <cstdint>

// Texts are cut to this many characters before they are compared (never inside a character),
// so a cut text takes at most stat_string_bytes bytes.
constexpr int stat_string_length = 8;
constexpr int stat_string_bytes = 4 * stat_string_length;

// The store all texts of a run live in, filled from the front.
struct stat_text_store {
    char* bytes = nullptr;
    size_t size = 0;
    size_t used = 0;
};

// The texts of one string variable; count -1: more than size distinct texts came.
struct stat_text_table {
    int size = 0; // the classmax of the run
    int count = 0;
    const char** texts = nullptr; // size entries, ascending byte order
    int32_t* counts = nullptr;    // size entries
};

// Empties the table over the given storage (size entries each).
void stat_text_table_clear(stat_text_table* t, int size, const char** texts, int32_t* counts);

// Enters text (cut at stat_string_length characters): an equal text counts once more; a new
// text is copied into the store and takes its place in order, or, when the table is full,
// the table gives up (count -1) and keeps nothing more.
void stat_text_enter(stat_text_table* t, stat_text_store* store, const char* text);

// Returns the entropy -sum (f/n) ln(f/n) of the counts of the kept texts, over those whose
// count is neither 0 nor n.
double stat_text_entropy(const stat_text_table* t, int32_t n);
