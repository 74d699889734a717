// Observation selection: reading IND, CASES and SELECT into the selection state, and testing
// observations against it.
#include "kit/data/selection.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "platform/process.h"
#include "platform/host_link_table.h"

selection_state selection;

namespace {

constexpr int message_size = 256;

// What reading one condition found.
constexpr int condition_absent = 0;
constexpr int condition_read_ok = 1;
constexpr int condition_error = -1;
constexpr int condition_no_memory = -2;

// Shows a conditions failure, or in an unattended run writes its report line and ends the
// program with status 1.
__attribute__((format(printf, 2, 3))) void conditions_report(int code, const char* format, ...) {
    char message[message_size];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (host_link.run_mode == run_mode_unattended) {
        error_report(code, "CONDITIONS", message);
        process_exit(1);
    }
    screen_refuse("\n%s", message);
}

// Reports "Error in %s specification!" for name, releases the state and returns -1.
int conditions_fail(const char* name) {
    conditions_report(10, "Error in %s specification!", name);
    conditions_release();
    return -1;
}

// Reads the condition of specification name into slot. Returns condition_read_ok,
// condition_absent when there is no such specification (the slot is untouched), or
// condition_no_memory after "\nNot enough memory!" (the state is then released), or
// condition_error after the messages of the field lookup or of a text condition on a field
// that is not text.
int condition_read(data_set* d, const char* name, int32_t slot) {
    const char* value = spec_value_find(name);
    if (value == nullptr) return condition_absent;
    size_t length = strlen(value);
    char* copy = static_cast<char*>(memory_block_allocate(length + 1));
    if (copy == nullptr) {
        conditions_release();
        screen_refuse("\nNot enough memory!");
        return condition_no_memory;
    }
    memcpy(copy, value, length + 1);
    selection_condition& c = selection.conditions[slot];
    char* words[3];
    int count = split_words(copy, words, 3);
    int result = condition_error;
    char* colon = count > 0 ? strchr(words[0], ':') : nullptr;
    if (count == 0) {
        result = condition_error;
    } else if (colon != nullptr) {
        // Text list: everything after the ":" up to the end of the value.
        const char* list = value + (colon - copy) + 1;
        const char* last_comma = strrchr(list, ',');
        *colon = '\0';
        int field = field_find(d, words[0]);
        if (field >= 0 && d->types[field][0] != 'S') {
            conditions_report(11, "Variable %s not a string!", words[0]);
        } else if (field >= 0) {
            c.form = '1';
            c.field = static_cast<int16_t>(field);
            c.list = list;
            c.last_item = last_comma != nullptr ? last_comma + 1 : list;
            result = condition_read_ok;
        }
    } else {
        bool order = strcasecmp(words[0], "ORDER") == 0;
        int field = order ? selection_order : field_find(d, words[0]);
        if (!order && field < 0) {
            result = condition_error;
        } else {
            c.form = '0';
            c.field = static_cast<int16_t>(field);
            c.lower = c.upper = 1;
            if (count >= 2) c.lower = c.upper = strtod(words[1], nullptr);
            if (count >= 3) c.upper = strtod(words[2], nullptr);
            result = condition_read_ok;
        }
    }
    memory_block_release(copy);
    return result;
}

// Returns true when the condition c holds for observation j.
bool condition_holds(data_set* d, const selection_condition& c, int32_t j) {
    int field = c.field;
    if (c.form == '0') {
        double x = j;
        if (field != selection_order) data_value_load_unchecked(d, j, field, &x);
        return c.lower <= x && x <= c.upper;
    }
    char* t = selection.text;
    t[0] = '\0';
    data_alpha_load(d, j, field, t, static_cast<size_t>(selection.text_size));
    size_t length = strlen(t);
    while (length > 0 && t[length - 1] == ' ')
        t[--length] = '\0';
    const char* list = c.list;
    if (strcmp(t, c.last_item) == 0) return true;
    if (strncmp(list, t, length) == 0 && list[length] == ',') return true;
    for (const char* comma = strchr(list, ','); comma != nullptr; comma = strchr(comma + 1, ','))
        if (strncmp(comma + 1, t, length) == 0 && comma[1 + length] == ',') return true;
    return false;
}

// Takes the one block of the selection: count slots, every slot unused, the copy of select and
// the text buffer, as large as the longest of a field's value, an edit-field line and a
// message. Returns 1, or -1 when memory is short.
int selection_allocate(const data_set* d, int32_t count, const char* select) {
    int32_t text_size = host_link.line_length + 1;
    if (text_size < message_size) text_size = message_size;
    for (int i = 0; i < d->m && d->lengths != nullptr; ++i)
        if (d->lengths[i] + 1 > text_size) text_size = d->lengths[i] + 1;
    const size_t slots = static_cast<size_t>(count) * sizeof(selection_condition);
    const size_t select_size = select != nullptr ? strlen(select) + 1 : 0;
    auto* block = static_cast<char*>(
        memory_block_allocate(slots + select_size + static_cast<size_t>(text_size)));
    if (block == nullptr) return -1;
    selection.count = count;
    selection.conditions = reinterpret_cast<selection_condition*>(block);
    for (int32_t k = 0; k < count; k++)
        selection.conditions[k] = selection_condition{};
    if (select != nullptr) {
        selection.select_copy = block + slots;
        memcpy(selection.select_copy, select, select_size);
    }
    selection.text = block + slots + select_size;
    selection.text_size = text_size;
    return 1;
}

} // namespace

int conditions_init(data_set* d) {
    conditions_release();
    const char* select = spec_value_find("SELECT");
    bool ind = spec_value_find("IND") != nullptr;
    bool cases = spec_value_find("CASES") != nullptr;
    int32_t count = 0;
    if (select != nullptr) {
        count = 1;
        for (const char* p = select; *p != '\0'; p++)
            if (*p == '*' || *p == '+') count++;
    }
    if (count == 0 && !ind && !cases) return 1;
    count += 2;
    if (selection_allocate(d, count, select) < 0) return screen_refuse("\nNot enough memory!");

    int read = condition_read(d, "IND", 0);
    if (read == condition_error) return conditions_fail("IND");
    if (read == condition_no_memory) return -1;
    read = condition_read(d, "CASES", 1);
    if (read == condition_error) return conditions_fail("CASES");
    if (read == condition_no_memory) return -1;
    if (count > 2) {
        selection.conditions[2].connective = '*';
        char* name = selection.select_copy;
        for (int32_t i = 2; i < count; i++) {
            char* end = strpbrk(name, "*+");
            if (end != nullptr) {
                selection.conditions[i + 1].connective = *end;
                *end = '\0';
            }
            read = condition_read(d, name, i);
            if (read == condition_no_memory) return -1;
            if (read != condition_read_ok) return conditions_fail(name);
            name = end != nullptr ? end + 1 : name + strlen(name);
        }
    }

    return 1;
}

namespace {

// Whether observation j passes every condition in force, holds(c, j) telling whether condition
// c holds for it.
template <typename condition_test> bool conditions_pass(int32_t j, condition_test holds) {
    int32_t n = selection.count;
    if (n == 0) return true;
    const selection_condition* c = selection.conditions;
    for (int32_t k = 0; k < 2; k++)
        if (c[k].field >= selection_order && !holds(c[k], j)) return false;
    if (n == 2) return true;
    // An "or" of "and"-groups: a group stops at its first failing condition.
    int32_t i = 2;
    bool held = false;
    while (i < n && !(held && c[i].connective == '+')) {
        if (holds(c[i], j)) {
            i++;
            held = true;
        } else {
            i++;
            while (i < n && c[i].connective == '*')
                i++;
            if (i == n) return false;
            held = false;
        }
    }
    return true;
}

} // namespace

// The selection in force, as the specifications write it ("?" optional, "*" repeated):
//   selection := IND? CASES? select?             each condition must hold
//   select    := group ( "+" group )*            an "or" of groups
//   group     := condition ( "*" condition )*    an "and" of conditions, left to right
//   condition := field ( "," lower ( "," upper )? )?  |  field ":" item ( "," item )*
// A group stops at its first condition that fails; a value is loaded only for the conditions
// evaluated.
bool observation_selected(data_set* d, int32_t j) {
    return conditions_pass(
        j, [d](const selection_condition& c, int32_t k) { return condition_holds(d, c, k); });
}

int selection_record_ready(const data_set* d) {
    if (d->kind != dataset_kind_file) return 0;
    const selection_condition* c = selection.conditions;
    for (int32_t k = 0; k < selection.count; ++k) {
        if (c[k].form != '0') return 0;
        if (c[k].field <= selection_order) continue;
        double x = 0;
        // A field decodes from a record's bytes when it does from any record's: the test is of
        // its storage type and place only.
        const data_file* f = &d->file;
        if (f->len < 1 || f->record == nullptr) return 0;
        if (data_file_record_value(f, f->record, c[k].field, &x) != 1) return 0;
    }
    return 1;
}

bool observation_selected_record(const data_set* d, const unsigned char* record, int32_t j) {
    const data_file* f = &d->file;
    return conditions_pass(j, [f, record](const selection_condition& c, int32_t k) {
        double x = k;
        if (c.field != selection_order) data_file_record_value(f, record, c.field, &x);
        return c.lower <= x && x <= c.upper;
    });
}

namespace {

// Returns true when the numeric condition c holds for observation j of the record's bytes.
bool record_condition_holds(const data_set* d, const selection_condition& c, int32_t j,
                            const unsigned char* record) {
    const double x =
        c.field == selection_order
            ? static_cast<double>(j)
            : data_single_decode(record + data_file_single_position(&d->file, c.field));
    return c.lower <= x && x <= c.upper;
}

} // namespace

int selection_from_records(const data_set* d) {
    if (selection.count == 0) return 1;
    if (d->kind != dataset_kind_file) return 0;
    for (int32_t k = 0; k < selection.count; ++k) {
        const selection_condition& c = selection.conditions[k];
        if (c.field < selection_order) continue; // not in use
        if (c.form != '0') return 0;
        if (c.field != selection_order && data_file_single_position(&d->file, c.field) < 0)
            return 0;
    }
    return 1;
}

bool observation_record_selected(const data_set* d, int32_t j, const unsigned char* record) {
    return conditions_pass(j, [d, record](const selection_condition& c, int32_t k) {
        return record_condition_holds(d, c, k, record);
    });
}

void conditions_release() {
    memory_block_release(selection.conditions);
    selection = selection_state{};
}
