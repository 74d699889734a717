// What every module's pass over the observations of a data set needs: the display of the
// observation numbers while it runs, with the key that toggles it and the SPACE that offers to
// stop; the integer-to-text routine behind it; loading a value with the failure of a table line
// noted; and the check that lets a pass decode a data file's records straight from their bytes.
//
//   observation_echo echo;
//   observation_echo_start(&echo, d, observation_blank_before, observation_key_with_second_code);
//   for (int32_t j = d->l1; j <= d->l2; ++j) {
//       if (!observation_selected(d, j)) continue;
//       observation_echo_number(&echo, j);
//       observation_echo_keys(&echo);
//       ... data_value_load(d, j, i, &x) ...
//   }
//   observation_echo_flush(&echo);
#pragma once
#include <cstdint>

#include "kit/data/data_block.h"
#include "kit/data/dataset.h"
#include "platform/console.h"

// Writes k in decimal into text (at least 21 bytes): "-" for a negative k, then its digits, and
// a NUL. Returns the length of the text.
int integer_text(int64_t k, char* text);

// How an observation number is shown.
enum observation_number_form {
    observation_blank_before, // " 12", as "% ld" writes it (CORR, LINREG); "-3" when negative
    observation_blank_after,  // "12 ", as "%ld " writes it (STAT)
};

// What a key pressed during a pass reads before the display toggles.
enum observation_key_reading {
    observation_key_with_second_code, // the key and a second code waiting after it
    observation_key_alone,            // the key only
};

// Room for the text the echo collects before it shows it (and NUL): some 46 rows of the message
// area, which the screen then takes 16 rows at a time, scrolling once for each.
constexpr int observation_shown_size = 4096;

// The bytes copied for each number shown: its digits and blanks, and what follows them.
constexpr int observation_number_copy = 24;

// The display of observation numbers during a pass. Its text is collected into runs of up to
// observation_shown_size - 1 characters (screen_print_run), which shows the same text at a
// fraction of the cost; that is done only for
// a data file, whose loads and saves show no messages of their own, so that with the other
// kinds every number is shown at once and messages stay in order.
struct observation_echo {
    int display = 1; // 1 while observation numbers are shown
    int collect = 0; // 1: collect the text into messages
    observation_number_form form = observation_blank_before;
    observation_key_reading key_reading = observation_key_with_second_code;
    // Text not yet shown, with room after it for a fixed-size copy of a number.
    char shown[observation_shown_size + observation_number_copy] = {};
    int shown_length = 0;
    // The latest number's digits, in number[number_start .. observation_number_last], with room
    // for a blank on either side and for the fixed-size copy that takes them; counted on by one
    // when the next number follows it.
    char number[2 * observation_number_copy] = {};
    int number_start = 0; // 0: none yet
    int32_t number_j = 0;
};

// Where the last digit of observation_echo::number stands.
constexpr int observation_number_last = 21;

// Starts the echo for a pass over d: the display on, nothing pending.
void observation_echo_start(observation_echo* e, const data_set* d, observation_number_form form,
                            observation_key_reading keys);

// Shows what is pending.
void observation_echo_flush(observation_echo* e);

// Shows length characters of text (at most 32): a mark such as "-" for an observation passed
// over, shown whether the display is on or not.
inline void observation_echo_text(observation_echo* e, const char* text, int length) {
    if (e->shown_length + length >= observation_shown_size) observation_echo_flush(e);
    __builtin_memcpy(e->shown + e->shown_length, text, static_cast<size_t>(length));
    e->shown_length += length;
    e->shown[e->shown_length] = '\0';
    if (!e->collect) observation_echo_flush(e);
}

// Makes the digits of j in e->number: the previous number's counted on by one when j follows
// it, as it mostly does, else written anew.
void observation_number_write(observation_echo* e, int32_t j);
__attribute__((always_inline)) inline void observation_number_count(observation_echo* e,
                                                                    int32_t j) {
    char* digits = e->number;
    if (__builtin_expect(j > 0 && e->number_start > 0 && j - 1 == e->number_j, 1)) {
        int k = observation_number_last;
        while (k >= e->number_start && digits[k] == '9')
            digits[k--] = '0';
        if (k < e->number_start)
            digits[--e->number_start] = '1';
        else
            ++digits[k];
        e->number_j = j;
        return;
    }
    observation_number_write(e, j);
}

// Shows the observation number j in the echo's form while the display is on.
__attribute__((always_inline)) inline void observation_echo_number(observation_echo* e, int32_t j) {
    if (!e->display) return;
    observation_number_count(e, j);
    int first = e->number_start;
    int end = observation_number_last + 1;
    if (e->form == observation_blank_after) {
        e->number[end++] = ' ';
    } else if (j >= 0) {
        e->number[--first] = ' ';
    }
    // A copy of a fixed size, which compiles to a few moves; the length then counts.
    const int length = end - first;
    if (e->shown_length + length >= observation_shown_size) observation_echo_flush(e);
    __builtin_memcpy(e->shown + e->shown_length, e->number + first, observation_number_copy);
    e->shown_length += length;
    e->shown[e->shown_length] = '\0';
    if (!e->collect) observation_echo_flush(e);
}

// Shows the observation numbers first .. last in turn while the display is on, as
// observation_echo_number shows them one by one (the same text), at a fraction of the cost: a
// pass that knows a run of numbers, such as one whose workers took the observations in chunks,
// shows them at once.
void observation_echo_range(observation_echo* e, int32_t first, int32_t last);

// When a key is waiting: shows what is pending (so that SPACE offers to stop, as after any
// message), then reads the key, and a second code waiting after it by key_reading, and toggles
// the display. Inline: a pass asks once an observation.
void observation_echo_key_read(observation_echo* e);
inline void observation_echo_keys(observation_echo* e) {
    if (key_waiting()) observation_echo_key_read(e);
}

// Loads field i of observation j into *x as data_value_load_unchecked does (x unchanged for a
// field of a storage type that does not load), telling the caller of a line of a labelled table
// that cannot be read. Returns 1, or -1 after the kit's message for that line. The load of every
// pass.
__attribute__((always_inline)) inline int data_value_load(data_set* d, int32_t j, int i,
                                                          double* x) {
    if (__builtin_expect(d->kind == dataset_kind_table, 0))
        return data_table_load(d, j, i, x, nullptr, 0) == 1 ? 1 : -1;
    data_value_load_unchecked(d, j, i, x);
    return 1;
}

// Tells whether the values a pass loaded from d are the data set's own: for a Velmo data file
// data_file_read_check (1, or -1 after "Cannot read Velmo data file %s!" when a read failed or
// found the file cut short); for a matrix file 1, or -1 after "\nCannot read matrix file %s!"
// (its path; the system's reason noted for the host); other kinds 1. A pass checks it before
// it shows or saves anything.
int dataset_read_check(const data_set* d);

// Whether a read of d's data file or matrix file has failed (dataset_read_check then refuses).
inline bool dataset_read_failed(const data_set* d) {
    return (d->kind == dataset_kind_file && data_file_read_failed(&d->file)) ||
           (d->kind == dataset_kind_matrix && d->matrix_read_error != 0);
}

// Returns 1 when d is a Velmo data file and every one of the m fields is a single-precision
// value inside its record (data_file_single_position), so that a pass can decode each record's
// values straight from data_file_record_bytes; else 0. positions, when not nullptr, gets the
// fields' positions within the record (m entries).
int dataset_single_positions(const data_set* d, const int16_t* fields, int m, int16_t* positions);
