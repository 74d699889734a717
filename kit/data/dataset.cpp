// Data sets: resolving a name to its source, loading values, finding fields, closing.
#include "kit/data/dataset.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/data_block.h"
#include "kit/data/selection.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/text.h"

namespace {

// Changes the text in place, and only the letters a to z, independent of the locale.
void upper_case(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

// A line buffer of line_length + 1 bytes, or nullptr.
char* line_buffer() {
    // The extra byte is for the terminator. The caller releases the buffer.
    return static_cast<char*>(
        memory_block_allocate(static_cast<size_t>(host_link.line_length) + 1));
}

// Opens the data file name into d and completes d as a data file data set.
int file_data_set_open(const char* name, data_set* d, const dataset_options& o) {
    if (data_file_open(name, &d->file, o.all_slots, o.long_names, o.with_texts, o.writable) != 1)
        return -1;
    return dataset_file_complete(d);
}

// Opens the data file of a line "DATA name IN file [l1 [l2]]" split into count words.
int file_range_open(char** words, int count, data_set* d, const dataset_options& options) {
    // The caller has made sure that there are at least four words. The file must be open before
    // the limits are read, because "END" stands for its count of observations.
    if (file_data_set_open(words[3], d, options) != 1) return -1;
    if (count >= 5) {
        d->l1 = observation_reference(words[4], d->n);
        if (d->l1 < 1) d->l1 = 1;
    }
    if (count >= 6) {
        d->l2 = observation_reference(words[5], d->n);
        // An upper limit that is out of range or below l1 becomes the last observation. With 200
        // observations, "50 END-10" gives 50 to 190.
        if (d->l2 < d->l1 || d->l2 > d->n) d->l2 = d->n;
    }
    return 1;
}

// The lookup of field_find, with its messages shown when report is true.
int field_lookup(data_set* d, const char* name, bool report) {
    char message[data_message_size];
    if (name[0] == '#') {
        // The number after "#" counts from 1 and the result from 0, so "#3" gives 2. Text that is
        // not a number reads as 0 and is refused.
        long k = strtol(name + 1, nullptr, 10);
        if (k >= 1 && k <= d->m) return static_cast<int>(k - 1);
        if (report) {
            screen_refuse("\nIllegal var %s", name);
        }
        return -1;
    }
    // At most 8 characters of the name count. A shorter name must also end where the field name
    // does: "AGE" finds "AGE" followed by blanks, but not "AGE2". The first match is returned.
    size_t c = strnlen(name, 8);
    for (int i = 0; i < d->m; ++i) {
        const char* field = d->names[i];
        if (strncmp(field, name, c) == 0 && (c == 8 || field[c] == ' ' || field[c] == '\0'))
            return i;
    }
    if (report) {
        text_format(message, sizeof message, "Variable %.8s not found!", name);
        data_failure_report(3, "VARFIND", message);
    }
    return -1;
}

} // namespace

int32_t observation_reference(const char* word, int32_t default_value) {
    char work[data_name_size];
    // The word is copied so that the caller's text keeps its case.
    text_copy(work, sizeof work, word);
    upper_case(work);
    int64_t value;
    if (strncmp(work, "END", 3) == 0) {
        value = default_value;
        // An offset needs a sign and at least one digit after "END": "END-5" with default 200
        // gives 195. A bare "END" gives the default itself.
        if (strlen(work) > 4) value += strtol(work + 3, nullptr, 10);
    } else {
        value = strtol(work, nullptr, 10);
    }
    // The value is limited in 64 bits first, as a plain cast could turn a huge number into a small
    // or negative one.
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

// Expects d->file to be open. On failure it closes the file itself, so the caller has nothing left
// to release.
int dataset_file_complete(data_set* d) {
    data_file* f = &d->file;
    // Room for every slot, and for the longest field list a mask may write.
    int entries = f->slots > 100 ? f->slots : 100;
    d->v = static_cast<int16_t*>(memory_block_allocate_array(static_cast<size_t>(entries), 2));
    if (d->v == nullptr) {
        data_file_close(f);
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    d->kind = dataset_kind_file;
    // work keeps the address of the allocated block, and it is work, not v, that dataset_close
    // releases.
    d->work = d->v;
    d->m = f->m;
    d->n = f->n;
    d->m_act = 0;
    // Lists the indexes of all fields whose activation mark is not "-". Marks "A", "-", "A" give v
    // = 0, 2 and m_act = 2.
    for (int i = 0; i < f->m; ++i)
        if (f->types[i][1] != '-') d->v[d->m_act++] = static_cast<int16_t>(i);
    d->type_width = static_cast<int16_t>(f->l2 - 4);
    // These tables are shared with the file, not copied, so a change made through f shows in d at
    // once. That is why dataset_close does not release them separately.
    d->names = f->names;
    d->lengths = f->lengths;
    d->types = f->types;
    d->positions = f->positions;
    d->l1 = 1;
    d->l2 = d->n;
    return 1;
}

// Resolves the name in a fixed order: a matrix if it contains ".M", then a DATA line of the edit
// field, and last a data file. A DATA line therefore hides a data file of the same name.
int dataset_open_ext(const char* name, data_set* d, const dataset_options& options) {
    *d = data_set{};
    char written[data_name_size];
    char work[data_name_size];
    const char* given = strcmp(name, "*") == 0 && host_link.active_data_name != nullptr
                            ? host_link.active_data_name
                            : name;
    // Two copies are kept: the upper-case one is for comparing and for opening files and matrices,
    // the one as written goes to the openers of blocks and tables.
    text_copy(written, sizeof written, given);
    text_copy(work, sizeof work, given);
    upper_case(work);

    if (strstr(work, ".M") != nullptr) return matrix_data_set_open(work, d);

    char* line = line_buffer();
    if (line == nullptr) {
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    size_t work_length = strlen(work);
    int last =
        host_link.last_line < host_link.line_count ? host_link.last_line : host_link.line_count;
    int data_line = 0;
    int result = 0; // 0: no DATA line decided the open
    for (int i = 1; i <= last && result == 0; ++i) {
        edit_line_read(line, i);
        char* words[2];
        if (split_words(line + 1, words, 2) < 2 || strcmp(words[0], "DATA") != 0) continue;
        upper_case(words[1]);
        // The line's name must begin with the wanted one, and the next character decides: the end
        // means a table or an IN line, ":" a data block. Anything else is a longer name, as
        // "TEST2" for "TEST", and the search goes on.
        if (strncmp(words[1], work, work_length) != 0) continue;
        if (words[1][work_length] == '\0') {
            data_line = i;
            break;
        }
        // Any result other than 0 ends the search, a failure included; after 0 the following lines
        // are still tried.
        if (words[1][work_length] == ':') result = data_block_open(written, d, i);
    }
    if (result == 0 && data_line == 0) {
        result = file_data_set_open(work, d, options);
    } else if (result == 0) {
        // The line is read afresh because the search has changed the buffer, and it now has to be
        // split into up to six words.
        edit_line_read(line, data_line);
        char* words[6];
        int count = split_words(line + 1, words, 6);
        if (count >= 4 && strcmp(words[2], "IN") == 0)
            result = file_range_open(words, count, d, options);
        else
            result = data_table_open(written, d, data_line);
    }
    // The words point into this buffer, so it is released only after the open that uses them.
    memory_block_release(line);
    return result;
}

int dataset_open(const char* name, data_set* d) {
    return dataset_open_ext(name, d, {});
}

int dataset_open_readonly(const char* name, data_set* d) {
    return dataset_open_ext(name, d, {.writable = 0});
}

// Two pointers and 18 bytes for each field: 9 for the name, 5 for the type, 2 for the length and 2
// for the index. Ten fields take 340 bytes with 8-byte pointers. A negative m counts as 0.
size_t dataset_field_tables_size(int m) {
    const size_t fields = static_cast<size_t>(m > 0 ? m : 0);
    return 2 * sizeof(char*) * fields + (9 + 5 + 2 + 2) * fields;
}

// Divides one block of dataset_field_tables_size(m) bytes into the tables. The pointers come first
// and the 16-bit tables start after 14 * m bytes of text, an even number, so both are aligned in
// an aligned block. Each field starts as an unnamed, active, unprotected 8-byte number. The counts
// m and m_act of d are left to the caller.
void dataset_field_tables_pack(data_set* d, char* tables, int m) {
    d->names = reinterpret_cast<char**>(tables);
    d->types = d->names + m;
    char* text = reinterpret_cast<char*>(d->types + m);
    d->lengths = reinterpret_cast<int16_t*>(text + 14 * m);
    d->v = d->lengths + m;
    for (int i = 0; i < m; ++i) {
        d->names[i] = text + 9 * i;
        memcpy(d->names[i], "        ", 9);
        d->types[i] = text + 9 * m + 5 * i;
        memcpy(d->types[i], "8A- ", 5);
        d->lengths[i] = 8;
        d->v[i] = static_cast<int16_t>(i);
    }
}

void dataset_close(data_set* d) {
    // The call takes no data set, so the conditions are released whichever data set is being
    // closed.
    conditions_release();
    memory_block_release(d->work);
    switch (d->kind) {
    case dataset_kind_file:
        break;
    case dataset_kind_table:
        memory_block_release(d->table);
        break;
    case dataset_kind_matrix:
        if (d->matrix_stream != nullptr) fclose(d->matrix_stream);
        break;
    default:
        break;
    }
    data_file_close(&d->file);
    *d = data_set{};
}

int dataset_make_writable(const char* name, data_set* d) {
    (void)name;
    if (d->kind != dataset_kind_file) return 1;
    // The file the data set was opened from, also when its name came from a DATA ... IN line.
    char path[data_path_size];
    // The path lies inside the structure that is handed over for reopening, so a copy is passed
    // that cannot change during the call.
    text_copy(path, sizeof path, d->file.path);
    return data_file_path_reopen_writable(path, &d->file);
}

int data_value_load_kind(data_set* d, int32_t j, int i, double* x) {
    switch (d->kind) {
    case dataset_kind_file:
        // For a file only the field is checked here; j is passed on as given.
        if (data_file_value_known(&d->file, i) == 0) return 0;
        data_file_value_load(&d->file, j, i, x);
        return 1;
    case dataset_kind_block:
        // The values lie observation by observation: with 5 fields, observation 3 and field 2 are
        // at 2 * 5 + 2 = 12. Both indexes must be checked before this.
        if (i < 0 || i >= d->m || j < 1 || j > d->n) return 0;
        *x = d->values[static_cast<int64_t>(j - 1) * d->m + i];
        return 1;
    case dataset_kind_matrix:
        matrix_data_set_load(d, j, i, x);
        return 1;
    case dataset_kind_table:
        // Any result but 1 is turned into 0, so callers see just loaded or not loaded. The null
        // text asks for the number alone.
        return data_table_load(d, j, i, x, nullptr, 0) == 1 ? 1 : 0;
    default:
        return 0;
    }
}

int data_alpha_load(data_set* d, int32_t j, int i, char* text, size_t text_size) {
    switch (d->kind) {
    case dataset_kind_file:
        data_file_text_load(&d->file, j, i, text, text_size);
        return 1;
    case dataset_kind_block:
        screen_print("\ndata_alpha_load not in samples!");
        return -1;
    case dataset_kind_matrix:
        return matrix_data_set_alpha_load(d, j, i, text, text_size);
    case dataset_kind_table:
        // The null pointer asks for the text alone. Here the result is passed on as it is, unlike
        // in data_value_load_kind.
        return data_table_load(d, j, i, nullptr, text, text_size);
    default:
        return -1;
    }
}

int field_find(data_set* d, const char* name) {
    return field_lookup(d, name, true);
}

int field_find_quiet(data_set* d, const char* name) {
    return field_lookup(d, name, false);
}

// Compares the second character of the type string, case included, and returns the first field
// that carries the letter.
int field_find_by_role(data_set* d, char letter) {
    for (int i = 0; i < d->m; ++i)
        if (d->types[i][1] == letter) return i;
    return -1;
}
