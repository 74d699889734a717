// Saving values and creating fields.
#include "kit/data/data_save.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kit/data/data_block.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/number_format.h"
#include "kit/frame/screen.h"
#include "platform/host_link_table.h"

namespace {

// The widest text a number is fitted to; a wider text field gets blanks after it.
constexpr int number_width_max = 1024;

// Stores a 16- or 32-bit count into the header of f at offset.
void header_count_write(data_file* f, int offset, int32_t value, int width) {
    // Shifting the bytes out one at a time puts the low byte first whatever the byte order of the
    // machine: value 300 with width 2 gives 0x2C, 0x01. The width can be at most 4, the size of
    // the buffer.
    unsigned char bytes[4];
    for (int b = 0; b < width; ++b)
        bytes[b] = static_cast<unsigned char>(value >> (8 * b));
    data_file_write(f, bytes, width, offset);
}

// Copies text into out blank-filled to exactly width characters (cut when longer).
void text_fill(char* out, const char* text, int width) {
    // The scan stops at width, so text needs no terminator when it is at least that long. No
    // terminator is written to out either; callers that need one add it themselves.
    int n = static_cast<int>(strnlen(text, static_cast<size_t>(width)));
    memcpy(out, text, static_cast<size_t>(n));
    memset(out + n, ' ', static_cast<size_t>(width - n));
}

// Counts a value of field i that was stored as missing (unfit) or without its fraction.
void tally_count(data_set* d, int i, bool unfit) {
    data_save_tally* t = &d->tally;
    int e = 0;
    while (e < t->count && t->fields[e] != i)
        ++e;
    if (e == t->count) {
        if (t->count < data_save_tally_fields) {
            t->fields[t->count++] = static_cast<int16_t>(i);
        } else {
            // The last entry stands for every further field.
            e = data_save_tally_fields - 1;
            t->fields[e] = -1;
        }
    }
    ++(unfit ? t->unfit : t->cut)[e];
}

// Counts a loss in storing the value x (not missing) into field i of storage type: the whole
// number types keep 0 .. 254 and -32768 .. 32766 (the next number is the missing code) without
// the fraction; a single beyond 1e37 reads back as missing.
void file_loss_count(data_set* d, int i, char type, double x) {
    switch (type) {
    case '1':
    case '2': {
        const bool fits =
            type == '1' ? x >= 0 && x < data_missing_1 : x >= -32768 && x < data_missing_2;
        if (!fits)
            tally_count(d, i, true);
        else if (x != std::trunc(x))
            tally_count(d, i, false);
        break;
    }
    case '4': {
        unsigned char b[4];
        data_single_encode(x, b);
        if (data_single_decode(b) == MISSING_VALUE) tally_count(d, i, true);
        break;
    }
    default:
        break;
    }
}

// Data file data set: stores x into field i of observation j.
int file_value_save(data_set* d, int32_t j, int i, double x) {
    data_file* f = &d->file;
    if (j < 1 || j > f->n || i < 0 || i >= f->m) return -1;
    const char* type = f->types[i];
    if (type[2] == 'P') {
        char message[data_message_size];
        snprintf(message, sizeof message, "Field %.8s is protected!", f->names[i]);
        data_failure_report(4, "DATA SAVE", message);
        return -1;
    }
    if (type[0] == 'S') {
        // The number fitted to the field, or blanks when it is missing or does not fit.
        int length = f->lengths[i];
        char text[number_width_max + 64] = "";
        if (!data_value_missing(x)) {
            int width = host_link.accuracy + 2;
            if (width > length) width = length;
            if (width > number_width_max) width = number_width_max;
            number_format(x, width, text);
            if (static_cast<int>(strlen(text)) > length) {
                text[0] = '\0';
                tally_count(d, i, true);
            }
        }
        data_file_value_save(f, j, i, x, text);
        return 1;
    }
    if (!data_value_missing(x)) file_loss_count(d, i, type[0], x);
    if (data_value_missing(x)) {
        switch (type[0]) {
        case '1':
            x = data_missing_1;
            break;
        case '2':
            x = data_missing_2;
            break;
        case '4':
            x = data_missing_4;
            break;
        case '8':
            x = data_missing_8;
            break;
        default:
            break;
        }
    }
    data_file_value_save(f, j, i, x);
    return 1;
}

// Labelled table data set: writes x in the field's mask word as format.
int table_value_save(data_set* d, int32_t j, int i, double x) {
    const data_table* table = d->table;
    if (table == nullptr || !table->masked) {
        if (host_link.run_mode == run_mode_unattended) {
            if (host_link.report_buffer != nullptr)
                snprintf(host_link.report_buffer, host_report_buffer_size, "%s",
                         data_table_save_report);
        } else {
            screen_print("\nCannot write to the data table!");
            screen_print("\nMask line in DATA <name>,L1,L2,<label line>,<mask line>");
            screen_refuse(" missing!");
        }
        return -1;
    }
    if (i < 0 || i >= d->m) return -1;
    int length = d->lengths[i];
    if (length < 1) return -1;
    // The table's missing value: blanks ending in "-".
    char missing[data_table_text_size];
    int width = length < data_table_text_size - 1 ? length : data_table_text_size - 1;
    memset(missing, ' ', static_cast<size_t>(width));
    missing[width - 1] = '-';
    missing[width] = '\0';
    const char* text = missing;
    char number[number_width_max + 64];
    // A number that does not fit the field's columns is not cut into another number: the
    // field gets the missing value instead.
    if (!data_value_missing(x)) {
        if (number_convert(x, table->mask_words[i], number) == 1 &&
            static_cast<int>(strlen(number)) <= length)
            text = number;
        else
            tally_count(d, i, true);
    }
    return data_alpha_save(d, j, i, text);
}

} // namespace

// Only files and labelled tables can be written to; the other kinds are refused with a message.
int data_value_save(data_set* d, int32_t j, int i, double x) {
    switch (d->kind) {
    case dataset_kind_file:
        return file_value_save(d, j, i, x);
    case dataset_kind_table:
        return table_value_save(d, j, i, x);
    default:
        screen_refuse("\nCannot write data!");
        return -1;
    }
}

void data_save_report(data_set* d) {
    data_save_tally* t = &d->tally;
    for (int e = 0; e < t->count; ++e) {
        const int i = t->fields[e];
        // The field's name without its trailing blanks, and what it holds.
        char name[data_name_size] = "further fields";
        char holds[data_message_size] = "their types";
        if (i >= 0 && i < d->m && d->names != nullptr) {
            snprintf(name, sizeof name, "%.8s", d->names[i]);
            for (size_t k = strlen(name); k > 0 && name[k - 1] == ' '; --k)
                name[k - 1] = '\0';
            if (d->kind == dataset_kind_table && d->table != nullptr && d->table->masked)
                snprintf(holds, sizeof holds, "the mask %.200s", d->table->mask_words[i]);
            else if (d->types[i][0] == 'S')
                snprintf(holds, sizeof holds, "type S%d", d->lengths[i]);
            else
                snprintf(holds, sizeof holds, "type %c", d->types[i][0]);
        }
        char line[data_message_size];
        if (t->unfit[e] > 0) {
            const bool one = t->unfit[e] == 1;
            snprintf(line, sizeof line,
                     "\n%lld value%s of %.16s did not fit %.160s and %s stored as missing",
                     static_cast<long long>(t->unfit[e]), one ? "" : "s", name, holds,
                     one ? "was" : "were");
            screen_print(line);
        }
        if (t->cut[e] > 0) {
            const bool one = t->cut[e] == 1;
            snprintf(line, sizeof line,
                     "\n%lld value%s of %.16s had %s fraction%s cut to fit %.160s",
                     static_cast<long long>(t->cut[e]), one ? "" : "s", name, one ? "its" : "their",
                     one ? "" : "s", holds);
            screen_print(line);
        }
    }
    *t = data_save_tally{};
}

int data_alpha_save(data_set* d, int32_t j, int i, const char* text) {
    if (d->kind != dataset_kind_table || d->table == nullptr || !d->table->masked) return 1;
    if (i < 0 || i >= d->m || d->positions == nullptr || d->lengths == nullptr) return 1;
    int64_t line = static_cast<int64_t>(d->table->first_line) + j - 1;
    if (j < 1 || line < 1 || line > host_link.line_count) return 1;
    int column = d->positions[i];
    int length = d->lengths[i];
    if (column < 0 || column >= host_link.line_length || length < 1) return 1;
    if (length > host_link.line_length - column) length = host_link.line_length - column;
    char* start = host_link.edit_text + (line - 1) * host_link.line_length;
    int n = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    // The line as it would read: it must not become the marker of the field file's shadow lines
    // (a form feed label, then "#SHADOWS"), which would make the field unloadable.
    if (start[0] == edit_shadow_marker[0]) {
        // A line of the longest the host can have.
        static char after[32768];
        const int width = host_link.line_length < static_cast<int>(sizeof after)
                              ? host_link.line_length
                              : static_cast<int>(sizeof after);
        memcpy(after, start, static_cast<size_t>(width));
        memset(after + column, ' ', static_cast<size_t>(length));
        memcpy(after + column, text, static_cast<size_t>(n));
        if (edit_line_is_shadow_marker(after, width) == 1) {
            screen_refuse("\nLine %lld would read as the mark of the shadow lines: not written!",
                          static_cast<long long>(line));
            return -1;
        }
    }
    char* place = start + column;
    memset(place, ' ', static_cast<size_t>(length));
    memcpy(place, text, static_cast<size_t>(n));
    return 1;
}

// Works in two ways: an index below f->m rewrites the descriptor of an existing field, a higher
// one appends a field. The file is written and flushed first, and the tables in memory follow only
// when that succeeded, so after a failed write f still has its old count and tables.
int data_file_field_define(data_file* f, int i, const char* type_string, int length,
                           const char* name) {
    // Room in this open of the file: its slots, as far as the field tables reach.
    int room = f->m1 < f->slots ? f->m1 : f->slots;
    // The first test bounds the index by the field tables, the second applies to appending only. A
    // full file can therefore still have its existing descriptors rewritten.
    if (i > f->m1 - 1 || (i > f->m - 1 && f->m >= room)) {
        char message[data_message_size];
        snprintf(message, sizeof message, "\nMax.# of fields in current file is %d",
                 i > f->m1 - 1 ? f->m1 : room);
        screen_print(message);
        screen_refuse("\nNot space for field %.8s", name);
        return -1;
    }
    // An append goes to the first free slot whatever i says, so the slots in use have no gaps:
    // with 4 fields and i = 9 the new one gets slot 4.
    int slot = i;
    int16_t position, value_length;
    if (i > f->m - 1) {
        slot = f->m;
        // The new field begins where the last one ends: a last field at position 12 with length 8
        // gives 20. This relies on the field in the last slot also being the last in the record.
        position =
            f->m == 0 ? 0 : static_cast<int16_t>(f->positions[f->m - 1] + f->lengths[f->m - 1]);
        value_length = static_cast<int16_t>(length);
        if (length < 1 || static_cast<int32_t>(position) + length > f->len) {
            char message[data_message_size];
            screen_print("\nNo space in current file for new field:");
            snprintf(message, sizeof message, " %.8s", name);
            screen_print(message);
            screen_refuse("\nIncrease record length %d", f->len);
            return -1;
        }
        char cut[9];
        // The new name gets the blank-filled form of the stored names, so comparing 8 bytes finds
        // duplicates also for short names. Upper and lower case count as different.
        text_fill(cut, name, 8);
        for (int k = 0; k < f->m; ++k) {
            if (memcmp(f->names[k], cut, 8) != 0) continue;
            screen_refuse("\nFieldname %.8s already in use!", f->names[k]);
            return -1;
        }
    } else {
        // An existing field keeps its place and size and the length argument is ignored, since the
        // values already in the records depend on both.
        position = f->positions[i];
        value_length = f->lengths[i];
    }

    // The descriptor: position, length, type string, name area.
    int type_width = f->l2 - 4;
    int size = f->l1 + f->l2;
    auto* descriptor = static_cast<char*>(memory_block_allocate(static_cast<size_t>(size)));
    if (descriptor == nullptr) {
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    descriptor[0] = static_cast<char>(position & 0xff);
    descriptor[1] = static_cast<char>((position >> 8) & 0xff);
    descriptor[2] = static_cast<char>(value_length & 0xff);
    descriptor[3] = static_cast<char>((value_length >> 8) & 0xff);
    text_fill(descriptor + 4, type_string, type_width);
    text_fill(descriptor + f->l2, name, f->l1);
    data_file_write(f, descriptor, size,
                    f->descriptor_position + static_cast<int32_t>(slot) * size);
    memory_block_release(descriptor);
    // The header count is raised only after the descriptor it will cover has been written.
    if (slot == f->m) header_count_write(f, data_header_m, f->m + 1, 2);
    if (data_file_flush(f) < 0 || data_file_error(f)) return -1;

    // The field tables: the type string in its in-memory width, position and length.
    int memory_width = type_width > 4 ? type_width : 4;
    text_fill(f->types[slot], type_string, memory_width);
    f->types[slot][memory_width] = '\0';
    f->positions[slot] = position;
    f->lengths[slot] = value_length;
    if (slot == f->m) ++f->m;
    return 1;
}

int field_create(data_set* d, const char* name, char type_letter, int length,
                 new_field_values values) {
    const bool numeric =
        type_letter == '1' || type_letter == '2' || type_letter == '4' || type_letter == '8';
    if (d->kind != dataset_kind_file || !(numeric || (type_letter == 'S' && length > 0))) {
        screen_refuse("\nNew variable %s cannot be created!", name);
        return -1;
    }
    // A file whose descriptors hold a type string too short for the storage, activation and
    // protection letters would lose them: the field would read back as no field of a type.
    if (d->type_width < 3) {
        screen_refuse("\nNew variable %s cannot be created!", name);
        return -1;
    }
    data_file* f = &d->file;
    // Blanks of the type width, then storage letter, "A" active, "-" not protected.
    char type[256];
    int width = d->type_width;
    if (width < 4) width = 4;
    if (width > static_cast<int>(sizeof type) - 1) width = sizeof type - 1;
    memset(type, ' ', static_cast<size_t>(width));
    type[width] = '\0';
    type[0] = type_letter;
    type[1] = 'A';
    type[2] = '-';
    if (numeric) length = type_letter - '0';
    if (data_file_field_define(f, f->m, type, length, name) < 0) return -1;
    d->m = f->m;
    char* field_name = f->names[f->m - 1];
    text_fill(field_name, name, 8);
    field_name[8] = '\0';
    // The new field's places hold whatever bytes the records had (a field dropped earlier, the
    // spare bytes): every observation gets the missing value before anything reads it. When the
    // file does not take them the field is dropped again.
    const int field = f->m - 1;
    if (values == new_field_values_as_reached && data_file_fields_missing_defer(f, field) == 1)
        return field;
    if (data_file_fields_missing_fill(f, field, 1, f->n) != 1) {
        dataset_fields_drop(d, field);
        return -1;
    }
    return field;
}

int dataset_fields_drop(data_set* d, int first) {
    data_file* f = &d->file;
    if (d->kind != dataset_kind_file || first < 0 || first >= f->m) return 1;
    // Fields whose missing values wait: the ones that stay get theirs first.
    if (f->stream.deferred.active && first <= f->stream.deferred.first_field)
        data_file_fields_missing_forget(f);
    else if (f->stream.deferred.active && data_file_fields_missing_finish(f) != 1)
        return -1;
    header_count_write(f, data_header_m, first, 2);
    f->m = static_cast<int16_t>(first);
    d->m = f->m;
    return data_file_flush(f);
}

void data_file_missing_save(data_file* f, int32_t j, int i) {
    if (i < 0 || i >= f->m) return;
    // These codes must agree with missing_code_put, which lays out the same values as bytes for
    // new records.
    switch (f->types[i][0]) {
    case '1':
        data_file_value_save(f, j, i, data_missing_1);
        break;
    case '2':
        data_file_value_save(f, j, i, data_missing_2);
        break;
    case '4':
        data_file_value_save(f, j, i, data_missing_4);
        break;
    case '8':
        data_file_value_save(f, j, i, data_missing_8);
        break;
    case 'S':
        data_file_text_save(f, j, i, "");
        break;
    default:
        break;
    }
}

// The range is cut to the existing records. When nothing is left of it, only the flush takes place
// and its result is returned.
int data_file_fields_missing_fill(data_file* f, int first, int32_t j1, int32_t j2) {
    if (j1 < 1) j1 = 1;
    if (j2 > f->n) j2 = f->n;
    for (int32_t j = j1; j <= j2; ++j) {
        data_file_record_take(f, j);
        for (int i = first; i < f->m; ++i)
            data_file_missing_save(f, j, i);
        if (data_file_error(f)) return -1;
    }
    return data_file_flush(f);
}

// Only the bytes of fields in use are written; what lies between them keeps its content, unlike in
// the records made by data_file_observations_add.
void data_file_record_clear(data_file* f, int32_t j) {
    for (int i = 0; i < f->m; ++i)
        data_file_missing_save(f, j, i);
}

int data_file_observations_add(data_file* f, int32_t k) {
    if (k < 0) return -1;
    int64_t n = static_cast<int64_t>(f->n) + k;
    if (n > INT32_MAX || f->record_position + n * f->len > INT32_MAX) return -1;
    // One cleared record, written whole for each new observation: the missing code of every
    // field in use, zero bytes between the fields. Writing whole records keeps the file as
    // long as its count of observations says.
    auto* record = static_cast<unsigned char*>(memory_block_allocate(f->len > 0 ? f->len : 1));
    if (record == nullptr) return -1;
    for (int i = 0; i < f->m; ++i) {
        int position = f->positions[i], length = f->lengths[i];
        if (position < 0 || length < 1 || position + length > f->len) continue;
        data_missing_code_put(f->types[i][0], record + position, length);
    }
    int32_t n_old = f->n;
    f->n = static_cast<int32_t>(n);
    header_count_write(f, data_header_n, f->n, 4);
    for (int32_t j = n_old + 1; j <= f->n; ++j)
        data_file_write(f, record, f->len, f->record_position + (j - 1) * f->len);
    memory_block_release(record);
    if (data_file_flush(f) < 0 || data_file_error(f)) return -1;
    return 1;
}
