// DATA blocks in the edit field: plain blocks read once into memory (kind 3) and labelled
// tables read from the edit field at each load (kind 1).
#include "kit/data/data_block.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/text.h"

namespace {

// A plain block takes 8 bytes a value plus 26 bytes a field, so one field holds at most 8188
// values: 8 * 8188 + 26 = 65530 fits, one value more gives 65538 and is refused.
constexpr int block_limit = 65535; // bytes of a plain block's values and field tables

// The end of the text counts as a separator, so a loop that skips to the next separator cannot run
// past the terminator.
bool separator(char c) {
    return c == ' ' || c == ',' || c == '\0';
}

int last_line_limit() {
    return host_link.last_line < host_link.line_count ? host_link.last_line : host_link.line_count;
}

// One byte longer than a line, for the terminator. The caller releases it; null means there was no
// memory.
char* line_buffer() {
    return static_cast<char*>(
        memory_block_allocate(static_cast<size_t>(host_link.line_length) + 1));
}

// Both open functions call this only once nothing can fail any more, so a refused DATA leaves the
// active name as it was.
void active_data_name_clear() {
    if (host_link.active_data_name != nullptr) host_link.active_data_name[0] = '\0';
}

// Returns 1 when the text columns 1 .. text_columns of the line are all blanks.
bool line_blank(const char* line, int columns) {
    // Column 0, the control column, is not looked at: a line with only a label there is still
    // blank. A text that ends early counts as blank from there on.
    for (int c = 1; c <= columns && line[c] != '\0'; ++c)
        if (line[c] != ' ') return false;
    return true;
}

// The field names of a plain block and where its values start on the DATA line.
struct block_names {
    int count = 0;
    char names[data_block_words_max][9] = {};
    int value_column = 0; // column of the DATA line where the values start
};

// Reads the names after the first ":" of the DATA line (one field named by name, or a list in
// parentheses). Returns 1, or -1 when the line is not a valid plain block definition.
int block_names_read(const char* line, const char* name, block_names* out) {
    // The search starts after the control column, so a ":" used as a label there is not taken for
    // the one that ends the name.
    const char* colon = strchr(line + 1, ':');
    if (colon == nullptr) return -1;
    char after = colon[1];
    // Single field: in " DATA X: 1 2 3" the colon is in column 7, so value_column becomes 8. The
    // name is cut or blank-filled to 8 characters.
    if (after == ' ' || after == '\0') {
        out->count = 1;
        memset(out->names[0], ' ', 8);
        size_t n = strnlen(name, 8);
        memcpy(out->names[0], name, n);
        out->value_column = static_cast<int>(colon + 1 - line);
        return 1;
    }
    if (after != '(') return -1;
    const char* p = colon + 2;
    while (*p != '\0') {
        while (*p == ' ' || *p == ',')
            ++p;
        if (*p == '\0') break;
        const char* word = p;
        while (!separator(*p))
            ++p;
        size_t length = static_cast<size_t>(p - word);
        // The list ends only at a word whose last character is ")", so a blank or comma must come
        // between it and the first value. "(A,B)" gives A and B; in "(A,B )" the lone ")" has
        // length 0 after the cut and adds no name.
        bool last = word[length - 1] == ')';
        if (last) --length;
        if (length > 0) {
            if (out->count == data_block_words_max) return -1;
            char* field = out->names[out->count++];
            memset(field, ' ', 8);
            memcpy(field, word, length < 8 ? length : 8);
        }
        if (last) {
            // An empty list is refused here, so a successful return means count is at least 1 and
            // the caller may divide by it.
            if (out->count == 0) return -1;
            out->value_column = static_cast<int>(p - line);
            return 1;
        }
    }
    return -1;
}

// Scans the values of a plain block from the DATA line on: counts them, and stores them into
// values when it is not null. Returns the count.
int32_t block_values_scan(int data_line, int value_column, char* line, double* values) {
    // Called twice for a block: first with null values to learn the size, then to store. Both
    // passes must follow the same stopping rules, since the second writes into memory sized by the
    // first.
    int32_t count = 0;
    int last = last_line_limit();
    // The second condition makes sure the DATA line itself is read even when it lies beyond the
    // last line limit.
    for (int i = data_line; i <= last || i == data_line; ++i) {
        edit_line_read(line, i);
        char* text;
        if (i == data_line) {
            text = line + value_column;
        } else {
            // A blank line ends the block only after a value has been seen; blank lines between
            // the DATA line and the first value are passed over.
            if (count > 0 && line_blank(line, host_link.line_length - 1)) break;
            // On the lines after the DATA line, whatever stands before the first ":" is a label: "
            // 7: 4 5" gives 4 and 5.
            char* colon = strchr(line + 1, ':');
            text = colon != nullptr ? colon + 1 : line + 1;
        }
        // Every word of the line is a value: the words are split a hundred at a time, each
        // time from the separator after the last word split.
        const char* text_end = text + strlen(text);
        for (;;) {
            char* words[data_block_words_max];
            int n = split_words(text, words, data_block_words_max);
            for (int w = 0; w < n; ++w) {
                char* word = words[w];
                // END in upper or lower case closes the block at once, on the DATA line too, and
                // is not counted itself.
                if ((word[0] == 'E' || word[0] == 'e') && (word[1] == 'N' || word[1] == 'n') &&
                    (word[2] == 'D' || word[2] == 'd') && word[3] == '\0')
                    return count;
                if (values != nullptr)
                    values[count] = strcmp(word, "-") == 0 ? MISSING_VALUE : strtod(word, nullptr);
                ++count;
            }
            // Fewer words than asked for means the line is used up. Otherwise the last word may
            // end exactly at text_end, measured before the splitting put terminators into the
            // line, and stepping past it would leave the text.
            if (n < data_block_words_max) break;
            char* after = words[n - 1] + strlen(words[n - 1]);
            if (after >= text_end) break;
            text = after + 1;
        }
    }
    return count;
}

} // namespace

// Works in two passes over the edit field, counting and then storing, and keeps values and field
// tables in one allocation. The data set gets its memory only after the last check that can fail,
// so on -1 it owns nothing.
int data_block_open(const char* name, data_set* d, int line_number) {
    *d = data_set{};
    char* line = line_buffer();
    if (line == nullptr) {
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    int result = -1;
    auto* names = static_cast<block_names*>(memory_block_allocate(sizeof(block_names)));
    // Declared without initial values ahead of the checks, because a goto may not jump over an
    // initialised declaration.
    int32_t count, n;
    int m;
    size_t bytes;
    char* block;
    if (names == nullptr) {
        screen_refuse("\nNot enough memory!");
        goto done;
    }
    edit_line_read(line, line_number);
    if (block_names_read(line, name, names) != 1) {
        screen_refuse("\nError in DATA on line %d!", line_number);
        goto done;
    }
    m = names->count;
    count = block_values_scan(line_number, names->value_column, line, nullptr);
    // Values are stored observation by observation, so each one must be complete: 10 values for 3
    // fields are refused.
    if (count % m != 0) {
        screen_refuse("\n# of data values %d not divisible by %d", count, m);
        goto done;
    }
    n = count / m;
    // Computed in 64 bits so that a large count cannot overflow before it is compared with the
    // limit.
    if (8 * static_cast<int64_t>(m) * n + 26 * static_cast<int64_t>(m) > block_limit) {
        screen_refuse("\nNot enough memory!");
        goto done;
    }
    // One block: the values, then the field tables.
    bytes = 8u * static_cast<size_t>(count) + dataset_field_tables_size(m);
    // The values come first, which keeps the doubles aligned at the start of the block; the field
    // tables follow at byte 8 * count.
    block = static_cast<char*>(memory_block_allocate(bytes));
    if (block == nullptr) {
        screen_refuse("\nNot enough memory!");
        goto done;
    }
    d->work = block;
    d->values = reinterpret_cast<double*>(block);
    block_values_scan(line_number, names->value_column, line, d->values);
    dataset_field_tables_pack(d, block + 8u * count, m);
    for (int i = 0; i < m; ++i)
        memcpy(d->names[i], names->names[i], 8);
    d->kind = dataset_kind_block;
    d->m = static_cast<int16_t>(m);
    d->n = n;
    d->m_act = static_cast<int16_t>(m);
    // The whole block, observations 1 to n, is selected at first.
    d->l1 = 1;
    d->l2 = n;
    d->type_width = 4;
    active_data_name_clear();
    result = 1;
// Success and failure both end here: only the scratch buffers are released, while the block stays
// with the data set through d->work.
done:
    memory_block_release(names);
    memory_block_release(line);
    return result;
}

// Settles only the extent, labels and masks of the table; no value is read until data_table_load
// asks for it, so later changes to the edit lines are seen. A line_number of 0 means the DATA line
// is searched for by name.
int data_table_open(const char* name, data_set* d, int line_number) {
    *d = data_set{};
    if (line_number == 0) line_number = edit_line_find("DATA", name, 1);
    if (line_number < 1) {
        screen_refuse("\nDATA %s not found in the edit field", name);
        return -1;
    }
    char* line = line_buffer();
    char* label_line = line_buffer();
    char* mask_line = nullptr;
    char* words[6];
    char* labels[data_block_words_max];
    char* masks[data_block_words_max];
    int result = -1;
    int count, m = 0, first = 0, last = 0, label_number = 0, mask_number = 0;
    size_t bytes = 0;
    char label_reference[data_name_size];
    char* block = nullptr;
    data_table* table = nullptr;
    if (line == nullptr || label_line == nullptr) {
        screen_refuse("\nNot enough memory (VELMO_DATA_MATRIX)!");
        goto done;
    }
    edit_line_read(line, line_number);
    count = split_words(line + 1, words, 6);
    // Two words or fewer are the short form, five give first line, last line and label line, and a
    // sixth adds the mask line. Three or four name a range without labels.
    if (count == 3 || count == 4) {
        screen_refuse("\nIncomplete DATA definition!");
        goto done;
    }
    if (count <= 2) {
        // Short form: labels on the next line, data up to the first empty line.
        label_number = line_number + 1;
        first = line_number + 2;
        int end = last_line_limit();
        int columns = host_link.text_columns;
        if (columns > host_link.line_length - 1) columns = host_link.line_length - 1;
        last = first - 1;
        for (int i = first; i <= end; ++i) {
            edit_line_read(label_line, i);
            if (line_blank(label_line, columns)) break;
            last = i;
        }
        snprintf(label_reference, sizeof label_reference, "%d", label_number);
    } else {
        first = edit_line_number(words[2], 1, 1);
        if (first == 0) goto done;
        last = edit_line_number(words[3], 1, 1);
        if (last == 0) goto done;
        label_number = edit_line_number(words[4], 1, 1);
        if (label_number == 0) goto done;
        text_copy(label_reference, sizeof label_reference, words[4]);
    }
    // Read only now, since the short form used this buffer to look for the empty line. The labels
    // point into it, so it must stay untouched until they are copied below.
    edit_line_read(label_line, label_number);
    m = split_words(label_line + 1, labels, data_block_words_max);
    if (m == 0) {
        char message[data_message_size];
        text_format(message, sizeof message, "\nLabels missing on line '%s'!", label_reference);
        screen_print(message);
        goto done;
    }
    // The mask line is looked up only once the labels are known.
    if (count == 6) {
        mask_number = edit_line_number(words[5], 1, 1);
        if (mask_number == 0) goto done;
    }
    if (mask_number != 0) {
        mask_line = line_buffer();
        if (mask_line == nullptr) {
            screen_refuse("\nNot enough memory (VELMO_DATA_MATRIX)!");
            goto done;
        }
        edit_line_read(mask_line, mask_number);
        if (split_words(mask_line + 1, masks, m) < m) {
            screen_refuse("\nIncorrect mask line for DATA %s", name);
            goto done;
        }
    }
    // One block: the table record, pointers, lengths and positions, then the texts.
    bytes = sizeof(data_table) + 3 * sizeof(char*) * m + 4u * m +
            static_cast<size_t>(host_link.line_length) + 1;
    // Room for each name, at least 9 characters plus a terminator, 5 bytes of type text and the
    // mask word if there is one: label AGE with mask AAA takes 10 + 5 + 4 = 19 bytes.
    for (int i = 0; i < m; ++i) {
        size_t length = strlen(labels[i]);
        bytes += (length > 9 ? length : 9) + 1 + 5;
        if (mask_number != 0) bytes += strlen(masks[i]) + 1;
    }
    block = static_cast<char*>(memory_block_allocate(bytes));
    if (block != nullptr) d->v = static_cast<int16_t*>(memory_block_allocate_array(m, 2));
    if (block == nullptr || d->v == nullptr) {
        // Either allocation may have failed, so both are given back, and d->v is cleared so that
        // the data set holds no released pointer.
        memory_block_release(block);
        memory_block_release(d->v);
        d->v = nullptr;
        screen_refuse("\nNot enough memory (VELMO_DATA_MATRIX)!");
        goto done;
    }
    table = new (block) data_table;
    table->first_line = first;
    table->masked = mask_number != 0;
    {
        // The parts are laid out by falling alignment: pointers, then 16-bit lengths and
        // positions, then characters. The sizes here must match the sum in bytes above.
        char* p = block + sizeof(data_table);
        d->names = reinterpret_cast<char**>(p);
        d->types = d->names + m;
        table->mask_words = d->types + m;
        d->lengths = reinterpret_cast<int16_t*>(table->mask_words + m);
        int16_t* positions = d->lengths + m;
        char* text = reinterpret_cast<char*>(positions + m);
        // The table gets a line buffer of its own because data_table_load needs one after the
        // buffers of this function are gone.
        table->line = text;
        text += host_link.line_length + 1;
        for (int i = 0; i < m; ++i) {
            size_t length = strlen(labels[i]);
            size_t width = length > 9 ? length : 9;
            d->names[i] = text;
            memset(text, ' ', width);
            memcpy(text, labels[i], length);
            text += width + 1;
            d->types[i] = text;
            memcpy(text, "SA  ", 5);
            text += 5;
            if (mask_number != 0) {
                table->mask_words[i] = text;
                strcpy(text, masks[i]);
                text += strlen(masks[i]) + 1;
                d->positions = positions;
                // The mask words still point into mask_line, so the difference is the column where
                // the field starts: in "  AAA BB" the positions are 2 and 6, the lengths 3 and 2.
                positions[i] = static_cast<int16_t>(masks[i] - mask_line);
                d->lengths[i] = static_cast<int16_t>(strlen(masks[i]));
                d->types[i][1] = masks[i][0];
            } else {
                table->mask_words[i] = nullptr;
                d->lengths[i] = 0;
            }
        }
    }
    d->table = table;
    d->kind = dataset_kind_table;
    d->work = d->v;
    d->m = static_cast<int16_t>(m);
    d->n = last - first + 1;
    d->m_act = 0;
    // A mask word beginning with "-" leaves its variable out of the active list: masks A, - and A
    // give v = 0, 2 and m_act = 2. Without a mask line every type is "SA", so all variables are
    // active.
    for (int i = 0; i < m; ++i)
        if (d->types[i][1] != '-') d->v[d->m_act++] = static_cast<int16_t>(i);
    d->l1 = 1;
    d->l2 = d->n;
    d->type_width = 4;
    active_data_name_clear();
    result = 1;
done:
    memory_block_release(mask_line);
    memory_block_release(label_line);
    memory_block_release(line);
    return result;
}

// Blank text is missing, and so is text whose first "-" is followed by a blank, another "-" or the
// end. "-" and "--" are missing, while "-5" and "1e-5" are numbers.
int data_table_value_missing(const char* text) {
    const char* p = text;
    while (*p == ' ')
        ++p;
    if (*p == '\0') return 1;
    const char* dash = strchr(text, '-');
    if (dash != nullptr && (dash[1] == ' ' || dash[1] == '-' || dash[1] == '\0')) return 1;
    return 0;
}

int data_table_load(data_set* d, int32_t j, int i, double* x, char* text, size_t text_size) {
    data_table* table = d->table;
    if (table == nullptr || i < 0 || i >= d->m) return -1;
    int64_t line_number = static_cast<int64_t>(table->first_line) + j - 1;
    // The sum is made in 64 bits, and a number that does not fit an edit line becomes 0 before it
    // is narrowed to int.
    if (line_number < 1 || line_number > 0x7fffffff) line_number = 0;
    char* line = table->line;
    int result = 1;
    edit_line_read(line, static_cast<int>(line_number));
    if (table->masked) {
        int position = d->positions[i];
        int length = d->lengths[i];
        int line_length = host_link.line_length;
        // A masked value must have blanks on both sides, or it would be cut out of a wider word:
        // for position 6 and length 2, columns 5 and 8 are checked. At the edges of the line there
        // is no neighbour to check.
        bool before_blank = position <= 1 || line[position - 1] == ' ';
        bool after_blank = position + length >= line_length || line[position + length] == ' ';
        if (!before_blank || !after_blank) {
            screen_refuse("\nIncorrect mask for data on edit line %d!",
                          static_cast<int>(line_number));
            result = -1;
        } else {
            int n = length < data_table_text_size - 1 ? length : data_table_text_size - 1;
            // A field reaching past the line is cut at its end; one that starts beyond it becomes
            // empty text, which counts as missing.
            if (position + n > line_length) n = line_length - position;
            if (n < 0) n = 0;
            memcpy(table->value_text, line + position, static_cast<size_t>(n));
            table->value_text[n] = '\0';
        }
    } else {
        char* words[data_block_words_max];
        int wanted = i + 1;
        // Without a mask the value is found by counting words, so splitting stops at the wanted
        // one, and a line is refused only when it is too short for that variable.
        if (split_words(line + 1, words, wanted) < wanted) {
            screen_refuse("\nInvalid data line %d", static_cast<int>(line_number));
            result = -1;
        } else {
            text_copy(table->value_text, sizeof table->value_text, words[i]);
        }
    }
    if (result == 1) {
        // When text is given it alone is filled and x stays unchanged; with both null the call
        // only checks that the value can be read.
        if (text != nullptr)
            text_copy(text, text_size, table->value_text);
        else if (x != nullptr)
            *x = data_table_value_missing(table->value_text) ? MISSING_VALUE
                                                             : strtod(table->value_text, nullptr);
    }
    return result;
}
