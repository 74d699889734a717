// The accumulation pass over a data set shared by CORR and LINREG: the weighted sums about a
// shift of the analysed variables over the selected observations, with the observation numbers
// shown while the pass runs. The echo of the numbers also serves LINREG's pass that saves
// residuals.
#pragma once
#include <cstdint>

#include "kit/data/data_block.h"
#include "kit/data/dataset.h"
#include "modules/correlate/correlation_sums.h"
#include "platform/console.h"

// Room for the observation numbers shown in one message: the 255 characters a message shows
// at most, and the NUL.
constexpr int correlation_shown_size = 256;

// What a key pressed during a pass reads before the display of observation numbers toggles.
enum correlation_key_reading {
    correlation_key_with_second_code, // the key and a second code waiting after it (CORR)
    correlation_key_alone,            // the key only (LINREG)
};

// Returns the value of field i of observation j (0 for a field of a storage type that does not
// load); a table line that cannot be read sets *failed (already reported). Inlined into the
// passes, where it runs once per value; the value stays out of memory on a data file's path.
__attribute__((always_inline)) inline double correlation_value_load(data_set* d, int32_t j, int i,
                                                                    int* failed) {
    if (__builtin_expect(d->kind == dataset_kind_table, 0)) {
        double table_value = 0;
        if (data_table_load(d, j, i, &table_value, nullptr, 0) != 1) *failed = 1;
        return table_value;
    }
    double x = 0;
    data_value_load(d, j, i, &x);
    return x;
}

// The echo of observation numbers during a pass. The numbers are collected into messages of up
// to 255 characters, which shows the same text at a fraction of the cost; that is done only
// when the data set is a data file, whose loads and saves show no messages of their own, so
// that for the other kinds every number is shown at once and messages stay in order.
struct correlation_echo {
    int display = 1; // 1 while observation numbers are shown
    int collect = 0; // 1: collect the text into messages
    correlation_key_reading key_reading = correlation_key_with_second_code;
    char shown[correlation_shown_size] = {}; // text not yet shown
    int shown_length = 0;
    char number[16] = {}; // the text of the last number shown, " " and its digits
    int number_length = 0;
    int32_t number_value = -1; // that number; -1 before the first
};

// Starts the echo for a pass over d: the display on, nothing pending.
void correlation_echo_start(correlation_echo* e, const data_set* d, correlation_key_reading keys);

// Shows what is pending.
void correlation_echo_flush(correlation_echo* e);

// Shows length characters of text (at most 15). Inline: a pass shows one text an observation.
inline void correlation_echo_text(correlation_echo* e, const char* text, int length) {
    if (e->shown_length + length >= correlation_shown_size) correlation_echo_flush(e);
    __builtin_memcpy(e->shown + e->shown_length, text, static_cast<size_t>(length));
    e->shown_length += length;
    e->shown[e->shown_length] = '\0';
    if (!e->collect) correlation_echo_flush(e);
}

// Shows the observation number k as "% ld" does when the display is on. Made by hand, and
// counted on from the number before when k follows it: a number is shown for every
// observation.
void correlation_echo_number_make(correlation_echo* e, int32_t k);
inline void correlation_echo_number(correlation_echo* e, int32_t k) {
    if (!e->display) return;
    if (k != e->number_value + 1 || k <= 0) {
        correlation_echo_number_make(e, k);
    } else {
        // Adds 1 to the digits: trailing nines become zeros, a carry past the first digit
        // makes the number one digit longer.
        e->number_value = k;
        int at = e->number_length - 1;
        while (at > 0 && e->number[at] == '9')
            e->number[at--] = '0';
        if (at > 0) {
            ++e->number[at];
        } else {
            e->number[1] = '1';
            e->number[e->number_length++] = '0';
        }
    }
    correlation_echo_text(e, e->number, e->number_length);
}

// When a key is waiting, shows what is pending (so that SPACE offers to stop, as after any
// message), reads the key (and a second code waiting after it, by key_reading) and toggles the
// display.
void correlation_echo_key_read(correlation_echo* e);
inline void correlation_echo_keys(correlation_echo* e) {
    if (key_waiting()) correlation_echo_key_read(e);
}

// One pass. The caller sets data, analysed, weight_field and sums (created for the analysed
// count), and echo.key_reading; the rest is the pass's own.
struct correlation_pass {
    data_set* data = nullptr;
    const int16_t* analysed = nullptr; // sums->m field indexes
    int weight_field = -1;             // index of the weight field among all fields, or -1
    correlation_sums* sums = nullptr;
    correlation_echo echo;        // the display afterwards as the keys left it
    int16_t* positions = nullptr; // value positions within a record when all are singles
    int load_failed = 0;          // a value could not be loaded (reported)
};

// Clears the sums and runs over the observations l1 .. l2 of the data set: an observation that
// is selected and has a weight that is not missing counts as considered and has its number
// shown ("% ld") while the display is on; a key toggles the display; the observation is added
// to the sums with its weight unless an analysed value is missing, which shows "-". Shows "\n"
// first. Returns 1, or -1 after a value could not be loaded (reported by the kit).
int correlation_pass_run(correlation_pass* p);
