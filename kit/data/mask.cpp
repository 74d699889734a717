// Masks and active fields: VAR/VARS and MASK applied to the activation letters, the ordering of
// the active list by letter, and the scale tests.
#include "kit/data/mask.h"

#include <cstdlib>
#include <cstring>

#include "kit/data/data_save.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"

namespace {

constexpr int activation_position = 1;
constexpr int scale_position = 3;

// Returns the character at position p of field i's type string, or a blank when the type
// strings are not that wide.
char type_letter(const data_set* d, int i, int p) {
    return p < d->type_width ? d->types[i][p] : ' ';
}

// Sets the character at position p of field i's type string when the strings are that wide.
void type_letter_set(data_set* d, int i, int p, char letter) {
    if (p < d->type_width) d->types[i][p] = letter;
}

void letters_set_all(data_set* d, char letter) {
    for (int i = 0; i < d->m; i++)
        type_letter_set(d, i, activation_position, letter);
}

// Rebuilds the active list in field order: with exact set, the fields whose activation letter
// is letter; otherwise those whose letter is not letter.
void active_list_rebuild(data_set* d, char letter, bool exact) {
    int count = 0;
    for (int i = 0; i < d->m; i++) {
        bool is = type_letter(d, i, activation_position) == letter;
        if (is == exact) d->v[count++] = static_cast<int16_t>(i);
    }
    d->m_act = static_cast<int16_t>(count);
}

// Applies a field list or "ALL" with exclusions (the words of value). Returns 1 or -1.
int field_list_apply(data_set* d, const char* value) {
    size_t length = strlen(value);
    char* copy = static_cast<char*>(memory_block_allocate(length + 1));
    if (copy == nullptr) return screen_refuse("\nNot enough memory!");
    memcpy(copy, value, length + 1);
    char* words[mask_words_max];
    int count = split_words(copy, words, mask_words_max);
    int result = 1;

    if (count > 0 && strcmp(words[0], "ALL") == 0 && field_find_quiet(d, "ALL") < 0) {
        letters_set_all(d, 'A');
        for (int w = 1; w < count && result > 0; w++) {
            const char* name = words[w][0] == '-' ? words[w] + 1 : words[w];
            int field = field_find(d, name);
            if (field < 0)
                result = -1;
            else
                type_letter_set(d, field, activation_position, '-');
        }
        if (result > 0) active_list_rebuild(d, 'A', true);
    } else {
        letters_set_all(d, '-');
        int listed = 0;
        for (int w = 0; w < count && result > 0; w++) {
            char letter = 'A';
            char* open = strchr(words[w], '(');
            if (open != nullptr) {
                // "X(" names no role; a NUL letter would end the type string early.
                if (open[1] != '\0') letter = open[1];
                *open = '\0';
            }
            int field = field_find(d, words[w]);
            if (field < 0) {
                result = -1;
                break;
            }
            type_letter_set(d, field, activation_position, letter);
            // The active list has room for each field once.
            bool present = false;
            for (int k = 0; k < listed && !present; k++)
                present = d->v[k] == field;
            if (!present) d->v[listed++] = static_cast<int16_t>(field);
        }
        if (result > 0) d->m_act = static_cast<int16_t>(listed);
    }
    memory_block_release(copy);
    return result;
}

// Applies a MASK value: "#k" with an optional "(letters)", or a string of letters.
int mask_letters_apply(data_set* d, const char* value) {
    if (value[0] == '#') {
        long k = strtol(value + 1, nullptr, 10);
        const char* open = strchr(value, '(');
        const char* close = nullptr;
        if (open != nullptr) {
            close = strchr(open + 1, ')');
            if (close == nullptr) return screen_refuse("\n) missing in MASK!");
        }
        // Position type_width lies past the type strings' characters: taking its terminator
        // as every field's activation letter would activate all of them with no letter, so
        // it is refused like any other column the strings do not have.
        if (d->kind != dataset_kind_file || k < 0 || k >= d->type_width)
            return screen_refuse("\nIllegal MASK #");
        for (int i = 0; i < d->m; i++) {
            char letter = d->types[i][k];
            if (open != nullptr &&
                (letter == '\0' ||
                 memchr(open + 1, letter, static_cast<size_t>(close - open - 1)) == nullptr))
                letter = '-';
            type_letter_set(d, i, activation_position, letter);
        }
    } else {
        letters_set_all(d, '-');
        size_t length = strlen(value);
        for (int i = 0; i < d->m && static_cast<size_t>(i) < length; i++)
            type_letter_set(d, i, activation_position, value[i]);
    }
    active_list_rebuild(d, '-', false);
    return 1;
}

} // namespace

int mask_apply(data_set* d) {
    const char* value = spec_value_find("VAR");
    if (value == nullptr) value = spec_value_find("VARS");
    if (value != nullptr) return field_list_apply(d, value);
    const char* mask = spec_value_find("MASK");
    if (mask != nullptr) return mask_letters_apply(d, mask);
    return 1;
}

int mask_fields_create(data_set* d, const char* letters, char type) {
    const char* value = spec_value_find("VAR");
    if (value == nullptr) value = spec_value_find("VARS");
    if (value == nullptr) return 1;
    size_t length = strlen(value);
    char* copy = static_cast<char*>(memory_block_allocate(length + 1));
    if (copy == nullptr) return screen_refuse("\nNot enough memory!");
    memcpy(copy, value, length + 1);
    char* words[mask_words_max];
    const int count = split_words(copy, words, mask_words_max);
    int result = 1;
    // "ALL,-X" names the fields it leaves out: no role there.
    const bool all = count > 0 && strcmp(words[0], "ALL") == 0 && field_find_quiet(d, "ALL") < 0;
    for (int w = 0; w < count && !all && result == 1; w++) {
        char* open = strchr(words[w], '(');
        if (open == nullptr || open[1] == '\0' || strchr(letters, open[1]) == nullptr) continue;
        *open = '\0';
        if (words[w][0] == '\0' || field_find_quiet(d, words[w]) >= 0) continue;
        if (d->kind == dataset_kind_file && d->file.stream.writable == 0 &&
            dataset_make_writable(d->file.path, d) != 1) {
            result = -1;
            break;
        }
        if (field_create(d, words[w], type, 0) < 0) {
            // A file that did not take the field says so.
            if (d->kind == dataset_kind_file && data_file_error(&d->file))
                data_file_written(&d->file);
            result = -1;
        }
    }
    memory_block_release(copy);
    return result;
}

int active_fields_sort(data_set* d) {
    int n = d->m_act;
    size_t room = static_cast<size_t>(n > 0 ? n : 1);
    auto* key = static_cast<unsigned char*>(memory_block_allocate(room));
    auto* start = static_cast<int*>(memory_block_allocate(room * sizeof(int)));
    if (key == nullptr || start == nullptr) {
        memory_block_release(key);
        memory_block_release(start);
        return screen_refuse("\nNot enough memory!");
    }
    for (int i = 0; i < n; i++) {
        key[i] = static_cast<unsigned char>(type_letter(d, d->v[i], activation_position));
        start[i] = i;
    }
    // Diminishing-gap exchange sort; the starting positions break ties, so equal letters keep
    // their order.
    for (int gap = n; gap > 1;) {
        gap /= 2;
        bool exchanged;
        do {
            exchanged = false;
            for (int i = 0; i < n - gap; i++) {
                int g = i + gap;
                if (key[g] < key[i] || (key[g] == key[i] && start[i] > start[g])) {
                    unsigned char k = key[i];
                    key[i] = key[g];
                    key[g] = k;
                    int s = start[i];
                    start[i] = start[g];
                    start[g] = s;
                    int16_t v = d->v[i];
                    d->v[i] = d->v[g];
                    d->v[g] = v;
                    exchanged = true;
                }
            }
        } while (exchanged);
    }
    memory_block_release(key);
    memory_block_release(start);
    return 1;
}

int active_fields_scale_filter(data_set* d) {
    int kept = 0;
    for (int k = 0; k < d->m_act; k++) {
        int field = d->v[k];
        if (type_letter(d, field, scale_position) == '-')
            type_letter_set(d, field, activation_position, '-');
        else
            d->v[kept++] = static_cast<int16_t>(field);
    }
    d->m_act = static_cast<int16_t>(kept);
    return kept;
}

int field_scale_ok(data_set* d, int i, const char* letters) {
    char c = type_letter(d, i, scale_position);
    if (c == '-') return 0;
    if (host_link.scale_check == 0) return 1;
    return c != '\0' && strchr(letters, c) != nullptr ? 1 : 0;
}
