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
// condition_error after the messages of the field lookup or of a text condition on a field
// that is not text.
int condition_read(data_set* d, const char* name, int32_t slot) {
    const char* value = spec_value_find(name);
    if (value == nullptr) return condition_absent;
    size_t length = strlen(value);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) return condition_error;
    memcpy(copy, value, length + 1);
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
            selection.form[slot] = '1';
            selection.field[slot] = static_cast<int16_t>(field);
            selection.list[slot] = list;
            selection.last_item[slot] = last_comma != nullptr ? last_comma + 1 : list;
            int size = (d->lengths != nullptr ? d->lengths[field] : 0) + 1;
            if (size > selection.text_size) selection.text_size = size;
            result = condition_read_ok;
        }
    } else {
        bool order = strcasecmp(words[0], "ORDER") == 0;
        int field = order ? selection_order : field_find(d, words[0]);
        if (!order && field < 0) {
            result = condition_error;
        } else {
            selection.form[slot] = '0';
            selection.field[slot] = static_cast<int16_t>(field);
            selection.lower[slot] = selection.upper[slot] = 1;
            if (count >= 2)
                selection.lower[slot] = selection.upper[slot] = strtod(words[1], nullptr);
            if (count >= 3) selection.upper[slot] = strtod(words[2], nullptr);
            result = condition_read_ok;
        }
    }
    free(copy);
    return result;
}

// Returns true when the condition in slot k holds for observation j.
bool condition_holds(data_set* d, int32_t k, int32_t j) {
    int field = selection.field[k];
    if (selection.form[k] == '0') {
        double x = j;
        if (field != selection_order) data_value_load(d, j, field, &x);
        return selection.lower[k] <= x && x <= selection.upper[k];
    }
    char* t = selection.text;
    t[0] = '\0';
    data_alpha_load(d, j, field, t, static_cast<size_t>(selection.text_size));
    size_t length = strlen(t);
    while (length > 0 && t[length - 1] == ' ')
        t[--length] = '\0';
    const char* list = selection.list[k];
    if (strcmp(t, selection.last_item[k]) == 0) return true;
    if (strncmp(list, t, length) == 0 && list[length] == ',') return true;
    for (const char* comma = strchr(list, ','); comma != nullptr; comma = strchr(comma + 1, ','))
        if (strncmp(comma + 1, t, length) == 0 && comma[1 + length] == ',') return true;
    return false;
}

// Takes the tables for count slots, every slot unused. Returns 1, or -1 when memory is short.
int selection_allocate(int32_t count, const char* select) {
    size_t n = static_cast<size_t>(count);
    selection.count = count;
    selection.field = static_cast<int16_t*>(calloc(n, sizeof(int16_t)));
    selection.form = static_cast<char*>(calloc(n, 1));
    selection.connective = static_cast<char*>(calloc(n, 1));
    selection.lower = static_cast<double*>(calloc(n, sizeof(double)));
    selection.upper = static_cast<double*>(calloc(n, sizeof(double)));
    selection.list = static_cast<const char**>(calloc(n, sizeof(char*)));
    selection.last_item = static_cast<const char**>(calloc(n, sizeof(char*)));
    if (select != nullptr) selection.select_copy = strdup(select);
    dataset_selection_release = conditions_release;
    if (selection.field == nullptr || selection.form == nullptr ||
        selection.connective == nullptr || selection.lower == nullptr ||
        selection.upper == nullptr || selection.list == nullptr || selection.last_item == nullptr ||
        (select != nullptr && selection.select_copy == nullptr))
        return -1;
    for (int32_t k = 0; k < count; k++) {
        selection.field[k] = selection_unused;
        selection.form[k] = '0';
    }
    return 1;
}

} // namespace

const char* spec_value_find(const char* name) {
    for (int i = 0; i < specs.spec_count; i++)
        if (specs.spec_values[i] != nullptr && strcmp(specs.spec_names[i], name) == 0)
            return specs.spec_values[i];
    return nullptr;
}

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
    if (selection_allocate(count, select) < 0) {
        conditions_release();
        screen_refuse("\nNot enough memory!");
        return -1;
    }

    if (condition_read(d, "IND", 0) == condition_error) return conditions_fail("IND");
    if (condition_read(d, "CASES", 1) == condition_error) return conditions_fail("CASES");
    if (count > 2) {
        selection.connective[2] = '*';
        char* name = selection.select_copy;
        for (int32_t i = 2; i < count; i++) {
            char* end = strpbrk(name, "*+");
            if (end != nullptr) {
                selection.connective[i + 1] = *end;
                *end = '\0';
            }
            if (condition_read(d, name, i) != condition_read_ok) return conditions_fail(name);
            name = end != nullptr ? end + 1 : name + strlen(name);
        }
    }

    // Room for the longest text value a text condition loads.
    int size = host_link.line_length + 1;
    if (size < message_size) size = message_size;
    if (size > selection.text_size) selection.text_size = size;
    selection.text = static_cast<char*>(malloc(static_cast<size_t>(selection.text_size)));
    if (selection.text == nullptr) {
        conditions_release();
        screen_refuse("\nNot enough memory!");
        return -1;
    }
    return 1;
}

bool observation_selected(data_set* d, int32_t j) {
    int32_t n = selection.count;
    if (n == 0) return true;
    for (int32_t k = 0; k < 2; k++)
        if (selection.field[k] >= selection_order && !condition_holds(d, k, j)) return false;
    if (n == 2) return true;
    // An "or" of "and"-groups: a group stops at its first failing condition.
    int32_t i = 2;
    bool held = false;
    while (i < n && !(held && selection.connective[i] == '+')) {
        if (condition_holds(d, i, j)) {
            i++;
            held = true;
        } else {
            i++;
            while (i < n && selection.connective[i] == '*')
                i++;
            if (i == n) return false;
            held = false;
        }
    }
    return true;
}

void conditions_release() {
    free(selection.field);
    free(selection.form);
    free(selection.connective);
    free(selection.lower);
    free(selection.upper);
    free(selection.list);
    free(selection.last_item);
    free(selection.select_copy);
    free(selection.text);
    selection = selection_state{};
}
