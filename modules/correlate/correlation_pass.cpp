// The accumulation pass over a data set shared by CORR and LINREG.
#include "modules/correlate/correlation_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/data_block.h"
#include "kit/data/selection.h"
#include "kit/frame/screen.h"
#include "platform/console.h"

namespace {

// Returns the value of field i of observation j (0 for a field of a storage type that does not
// load); a table line that cannot be read sets load_failed (already reported). Inlined into the
// pass, where it runs once per value; the value stays out of memory on a data file's path.
__attribute__((always_inline)) inline double value_load(correlation_pass* p, int32_t j, int i) {
    if (__builtin_expect(p->data->kind == dataset_kind_table, 0)) {
        double table_value = 0;
        if (data_table_load(p->data, j, i, &table_value, nullptr, 0) != 1) p->load_failed = 1;
        return table_value;
    }
    double x = 0;
    data_value_load(p->data, j, i, &x);
    return x;
}

// Returns 1 when every analysed variable is a single of a data file inside its record, so that
// a whole record's values decode from its bytes (positions then holds them), else 0.
int singles_prepare(correlation_pass* p) {
    const data_file* f = &p->data->file;
    const int m = p->sums->m;
    if (p->data->kind != dataset_kind_file) return 0;
    for (int k = 0; k < m; ++k)
        if (data_file_single_position(f, p->analysed[k]) < 0) return 0;
    p->positions = static_cast<int16_t*>(malloc(static_cast<size_t>(m) * sizeof(int16_t)));
    if (!p->positions) return 0;
    for (int k = 0; k < m; ++k)
        p->positions[k] = static_cast<int16_t>(data_file_single_position(f, p->analysed[k]));
    return 1;
}

// Stores the values of the m singles of a record at positions, minus the shift, into current
// as the loads of value_load would give them. Returns 1 for a complete observation, or 0 at the
// first missing value.
__attribute__((always_inline)) inline int singles_take(const unsigned char* record,
                                                       const int16_t* positions, int m,
                                                       const double* shift, double* current) {
    for (int i = 0; i < m; ++i) {
        const double x = data_single_decode(record + positions[i]);
        if (x == MISSING_VALUE) return 0;
        current[i] = x - shift[i];
    }
    return 1;
}

// Writes k into text (at least 13 bytes) as "% ld" does: a blank and the digits for k >= 0.
// Observation numbers are written once per observation, so the common case skips printf.
// Returns the length of the text.
int observation_text(char* text, int32_t k) {
    if (k < 0) {
        snprintf(text, 13, "% ld", static_cast<long>(k));
        return static_cast<int>(strlen(text));
    }
    char digits[12];
    int count = 0;
    uint32_t rest = static_cast<uint32_t>(k);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    text[0] = ' ';
    for (int c = 0; c < count; ++c)
        text[1 + c] = digits[count - 1 - c];
    text[1 + count] = '\0';
    return 1 + count;
}

// Shows the observation numbers and marks collected so far, in one message.
void shown_flush(correlation_pass* p) {
    if (p->shown_length == 0) return;
    p->shown_length = 0;
    screen_print(p->shown);
}

// Adds text of length characters to what the pass shows. The pass shows a number for every
// observation; collected into one message they cost a fraction of a message each, and the
// screen ends up the same. Only a data file's loads and tests show no messages of their own,
// so for the other kinds of data set the text is shown at once, to keep the messages in order.
void shown_add(correlation_pass* p, const char* text, int length) {
    if (p->shown_length + length >= correlation_shown_size) shown_flush(p);
    memcpy(p->shown + p->shown_length, text, static_cast<size_t>(length) + 1);
    p->shown_length += length;
    if (p->data->kind != dataset_kind_file) shown_flush(p);
}

// The pass itself. Returns 1, or -1 after a load failure. What stays the same through the
// pass is held in locals, so that it stays in registers across the calls.
int pass_observations(correlation_pass* p) {
    data_set* const d = p->data;
    data_file* const f = &d->file;
    correlation_sums* const sums = p->sums;
    const int m = sums->m;
    const int16_t* const analysed = p->analysed;
    const int weight_field = p->weight_field;
    const double* const shift = sums->shift;
    double* const current = sums->current;
    char text[16];
    const int quick = singles_prepare(p);
    const int16_t* const positions = p->positions;
    for (int32_t k = d->l1; k <= d->l2; ++k) {
        if (!observation_selected(d, k)) continue;
        double w = 1.0;
        if (weight_field >= 0) {
            w = value_load(p, k, weight_field);
            if (p->load_failed) return -1;
            if (w == MISSING_VALUE) continue;
        }
        if (p->display) {
            const int length = observation_text(text, k);
            shown_add(p, text, length);
        }
        // A key toggles the display of observation numbers. What is pending is shown first,
        // so that SPACE offers to stop, as after any message.
        if (key_waiting()) {
            shown_flush(p);
            if (key_waiting()) {
                key_read();
                if (p->key_reading == correlation_key_with_second_code && key_waiting()) key_read();
                p->display = 1 - p->display;
            }
        }
        ++sums->considered;
        // The record's bytes, when the record can be taken whole (else the values load one by
        // one).
        const unsigned char* record = quick ? data_file_record_bytes(f, k) : nullptr;
        if (record != nullptr) {
            if (singles_take(record, positions, m, shift, current) == 1)
                correlation_sums_add(sums, w);
            else
                shown_add(p, "-", 1);
            continue;
        }
        int complete = 1;
        for (int i = 0; i < m; ++i) {
            const double x = value_load(p, k, analysed[i]);
            if (p->load_failed) return -1;
            if (x == MISSING_VALUE) {
                shown_add(p, "-", 1);
                complete = 0;
                break;
            }
            current[i] = x - shift[i];
        }
        if (complete) correlation_sums_add(sums, w);
    }
    return 1;
}

} // namespace

int correlation_pass_run(correlation_pass* p) {
    correlation_sums_clear(p->sums);
    screen_print("\n");
    p->display = 1;
    p->shown_length = 0;
    p->load_failed = 0;
    const int result = pass_observations(p);
    shown_flush(p);
    free(p->positions);
    p->positions = nullptr;
    return result;
}
