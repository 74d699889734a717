// Specifications: collection of name=value items by block and global section, and lookup.
#include "kit/frame/specs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/screen.h"

spec_tables specs;

namespace {

// The line where the command's results begin (spec_results_line_set); 0 when not given.
int results_line = 0;

constexpr const char* separator_mark = "*..........";
constexpr const char* global_mark = "*GLOBAL*";
constexpr const char* var_command_mark = " / ";

// A line of the longest edit field the host can have (32766 bytes), with its NUL.
constexpr size_t spec_line_size = 32767 + 1;

// One collection in progress. Its lines are fixed buffers: the line length is bounded, and the
// only storage a collection takes is the tables, whose failure gives the memory message.
struct spec_collection {
    int command_line = 0;
    bool var_form = false;      // on the command line, only the text after " / " counts
    char line[spec_line_size];  // the line being collected
    char other[spec_line_size]; // a continuation line or a shadow line
};

template <typename T> T* table_allocate(int entries) {
    return static_cast<T*>(
        memory_block_allocate_array(static_cast<size_t>(std::max(entries, 1)), sizeof(T)));
}

// Reads line j of the edit field into buffer; a line past the ordinary lines reads as blank.
void line_read(char* buffer, int j) {
    if (j >= 1 && j <= host_link.line_count) {
        edit_line_read(buffer, j);
        return;
    }
    const size_t length = static_cast<size_t>(std::max<int>(host_link.line_length, 1));
    memset(buffer, ' ', length);
    buffer[length] = '\0';
}

// Copies length bytes of text and a NUL into the store when at least one byte stays free
// within limit; returns the copy, or nullptr when it does not fit.
char* store_text(const char* text, int length, int limit) {
    if (specs.store_used + length + 2 > limit) return nullptr;
    char* copy = specs.spec_store + specs.store_used;
    std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    specs.store_used += length + 1;
    return copy;
}

// Enters a name of length bytes with a null value; returns 1, or -1 when the tables or the
// store are full.
int name_enter(const char* name, int length, int entries_limit, int store_limit) {
    if (specs.spec_count >= entries_limit) return -1;
    char* copy = store_text(name, length, store_limit);
    if (copy == nullptr) return -1;
    specs.spec_names[specs.spec_count] = copy;
    specs.spec_values[specs.spec_count] = nullptr;
    specs.spec_shadows[specs.spec_count] = nullptr;
    ++specs.spec_count;
    return 1;
}

// Appends to value (the last text of the store, ending in "&") the first word of each next
// line from j + 1 while the value again ends in "&". Returns 1, or -1 when the store is full.
int value_continue(spec_collection& work, char* value, int j) {
    size_t length = std::strlen(value);
    while (length > 0 && value[length - 1] == '&') {
        ++j;
        line_read(work.other, j);
        const char* text = work.other;
        size_t start = 1;
        while (text[start] == ' ')
            ++start;
        size_t end = start;
        while (text[end] != '\0' && text[end] != ' ')
            ++end;
        int word = static_cast<int>(end - start);
        value[--length] = '\0';
        --specs.store_used;
        if (specs.store_used + word + 1 > specs.speclist) return -1;
        std::memcpy(value + length, text + start, static_cast<size_t>(word));
        length += static_cast<size_t>(word);
        value[length] = '\0';
        specs.store_used += word;
    }
    return 1;
}

// Enters one specification, whose "=" is at position e of line j. Returns 1, or -1 when the
// tables or the store overflowed.
int item_collect(spec_collection& work, int j, int e) {
    const char* line = work.line;
    if (specs.spec_count >= specs.specmax) return -1;
    int name = e;
    while (name > 1 && line[name - 1] != ' ')
        --name;
    char* name_copy = store_text(line + name, e - name, specs.speclist);
    if (name_copy == nullptr) return -1;
    int value_end = e + 1;
    while (line[value_end] != '\0' && line[value_end] != ' ')
        ++value_end;
    int value_length = value_end - e - 1;
    char* value = store_text(line + e + 1, value_length, specs.speclist);
    if (value == nullptr) return -1;
    int i = specs.spec_count++;
    specs.spec_names[i] = name_copy;
    specs.spec_values[i] = value;
    specs.spec_shadows[i] = nullptr;
    if (value_length > 0 && value[value_length - 1] == '&' && value_continue(work, value, j) < 0)
        return -1;
    // The shadow characters of the columns the value takes on its own line.
    int shadow_line = host_link.shadow_line_table != nullptr ? host_link.shadow_line_table[j] : 0;
    if (shadow_line != 0) {
        edit_line_read(work.other, shadow_line);
        const char* shadow = work.other;
        int shadow_length = static_cast<int>(std::strlen(shadow));
        int columns = std::clamp(shadow_length - e - 1, 0, value_length);
        char* copy = store_text(shadow + e + 1, columns, specs.speclist);
        if (copy == nullptr) return -1;
        specs.spec_shadows[i] = copy;
    }
    return 1;
}

// Collects the specifications of line j (read into work.line): each "=" from column 1 on, or
// on VAR's command line each "=" after the first " / ". Returns 1, or -1 on overflow.
int line_collect(spec_collection& work, int j) {
    const char* line = work.line;
    const char* from = line[0] != '\0' ? line + 1 : line;
    if (work.var_form && j == work.command_line) {
        const char* mark = std::strstr(from, var_command_mark);
        if (mark == nullptr) return 1;
        from = mark + std::strlen(var_command_mark);
    }
    for (const char* equals; (equals = std::strchr(from, '=')) != nullptr; from = equals + 1)
        if (item_collect(work, j, static_cast<int>(equals - line)) < 0) return -1;
    return 1;
}

// Collects the lines from line first down to the next separator, the line stop (0: none) or
// the last line. While *global is set, a line holding "*GLOBAL*" in a text column clears it.
// Returns 1, or -1 on overflow.
int lines_collect(spec_collection& work, int first, int stop, bool* global) {
    for (int j = first; j <= host_link.line_count && (stop == 0 || j < stop); ++j) {
        line_read(work.line, j);
        const char* line = work.line;
        if (*global && line[0] != '\0' && std::strstr(line + 1, global_mark) != nullptr)
            *global = false;
        if (std::strstr(line, separator_mark) != nullptr) break;
        if (line_collect(work, j) < 0) return -1;
    }
    return 1;
}

// Allocates the tables for entries and the store for bytes. Returns 1, or -1 after the
// memory message.
int tables_allocate(int entries, int bytes, bool var_form) {
    spec_release();
    specs.spec_store = table_allocate<char>(bytes);
    specs.spec_names = table_allocate<char*>(entries);
    specs.spec_values = table_allocate<char*>(entries);
    specs.spec_shadows = table_allocate<char*>(entries);
    specs.spec_numbers = table_allocate<double>(entries);
    if (var_form) specs.spec_saved = table_allocate<char*>(entries);
    if (specs.spec_store == nullptr || specs.spec_names == nullptr ||
        specs.spec_values == nullptr || specs.spec_shadows == nullptr ||
        specs.spec_numbers == nullptr || (var_form && specs.spec_saved == nullptr)) {
        spec_release();
        screen_refuse("\nNot enough memory for specifications!");
        return -1;
    }
    specs.entries_room = entries;
    specs.store_room = bytes;
    return 1;
}

// The collection proper, once the tables exist and the VAR names are entered.
int collection_run(spec_collection& work) {
    int c = work.command_line;
    static_assert(spec_line_size > 32766, "a line of the longest edit field");
    size_t line_size = static_cast<size_t>(std::max<int>(host_link.line_length, 1)) + 1;
    memset(work.line, 0, line_size);
    memset(work.other, 0, line_size);
    bool global = false;
    line_read(work.line, c);
    if (line_collect(work, c) < 0) return -specs.spec_count;
    int s = 0;
    for (int j = c - 1; j >= 1 && s == 0; --j) {
        line_read(work.line, j);
        if (std::strstr(work.line, separator_mark) != nullptr) s = j;
    }
    // The command's earlier results, after its output line, are no specifications.
    const int stop = results_line > c ? results_line + 1 : 0;
    if (lines_collect(work, s + 1, stop, &global) < 0) return -specs.spec_count;
    if (s == 0) return specs.spec_count;
    int16_t block_count = specs.spec_count;
    global = true;
    if (lines_collect(work, 1, 0, &global) < 0) return -specs.spec_count;
    if (global) specs.spec_count = block_count;
    return specs.spec_count;
}

// The entry and byte limits from the host's 16-bit values.
int host_specmax() {
    return std::max<int>(host_link.specmax, 0);
}
int host_speclist() {
    return static_cast<uint16_t>(host_link.speclist);
}

} // namespace

void spec_release() {
    memory_block_release(specs.spec_store);
    memory_block_release(specs.spec_names);
    memory_block_release(specs.spec_values);
    memory_block_release(specs.spec_shadows);
    memory_block_release(specs.spec_numbers);
    memory_block_release(specs.spec_saved);
    specs = spec_tables{};
}

void spec_results_line_set(int line) {
    results_line = line > 0 ? line : 0;
}

int spec_collect(int c) {
    int entries = host_specmax();
    int bytes = host_speclist();
    if (tables_allocate(entries, bytes, false) < 0) return spec_collect_no_memory;
    specs.specmax = entries;
    specs.speclist = bytes;
    spec_collection work;
    work.command_line = c;
    return collection_run(work);
}

int spec_collect_reported(int c) {
    int result = spec_collect(c);
    if (result < 0 && result != spec_collect_no_memory) screen_refuse("\nTo many specifications!");
    return result;
}

int spec_collect_var(int c, const char* const* names, int n) {
    n = std::max(n, 0);
    int entries = std::min(host_specmax() + n, spec_var_entries_max);
    int bytes = static_cast<int>(std::min<long>(host_speclist() + 9L * n, spec_var_store_max));
    host_link.specmax = static_cast<int16_t>(entries);
    host_link.speclist = static_cast<uint16_t>(bytes);
    if (tables_allocate(entries + spec_reserve_entries, bytes + spec_reserve_bytes, true) < 0)
        return spec_collect_no_memory;
    specs.specmax = entries;
    specs.speclist = bytes;
    for (int k = 0; k < n; ++k) {
        int length = static_cast<int>(strnlen(names[k], 8));
        while (length > 0 && names[k][length - 1] == ' ')
            --length;
        if (name_enter(names[k], length, specs.specmax, specs.speclist) < 0)
            return -specs.spec_count;
    }
    spec_collection work;
    work.command_line = c;
    work.var_form = true;
    return collection_run(work);
}

int spec_collect_var_reported(int c, const char* const* names, int n) {
    int result = spec_collect_var(c, names, n);
    if (result < 0 && result != spec_collect_no_memory) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "\nToo many active variables + specifications (specmax=%d)", specs.specmax);
        screen_print(message);
        screen_refuse("\nor too much text in specifications (speclist=%d)", specs.speclist);
    }
    return result;
}

int spec_name_add(const char* name) {
    if (specs.spec_names == nullptr) return -1;
    int length = static_cast<int>(strnlen(name, 255));
    // The room kept beyond the limits: every byte of the store may be used.
    if (name_enter(name, length, specs.entries_room, specs.store_room + 1) < 0) return -1;
    return specs.spec_count - 1;
}

int spec_find(const char* name) {
    for (int i = 0; i < specs.spec_count; ++i)
        if (std::strcmp(specs.spec_names[i], name) == 0) return i;
    return -1;
}

const char* spec_value_find(const char* name) {
    for (int i = 0; i < specs.spec_count; i++)
        if (specs.spec_values[i] != nullptr && std::strcmp(specs.spec_names[i], name) == 0)
            return specs.spec_values[i];
    return nullptr;
}

int spec_find_prefix(const char* text) {
    size_t length = std::strlen(text);
    for (int i = 0; i < specs.spec_count; ++i)
        if (std::strncmp(specs.spec_names[i], text, length) == 0) return i;
    return -1;
}
