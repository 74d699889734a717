// The accumulation pass over a data set shared by CORR and LINREG: the weighted sums about a
// shift of the analysed variables over the selected observations, with the observation numbers
// shown while the pass runs.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"
#include "modules/correlate/correlation_sums.h"

// Room for the observation numbers shown in one message: the 255 characters a message shows
// at most, and the NUL.
constexpr int correlation_shown_size = 256;

// What a key pressed during the pass reads before the display of observation numbers toggles.
enum correlation_key_reading {
    correlation_key_with_second_code, // the key and a second code waiting after it (CORR)
    correlation_key_alone,            // the key only (LINREG)
};

// One pass. The caller sets data, analysed, weight_field, key_reading and sums (created for
// the analysed count); the rest is the pass's own.
struct correlation_pass {
    data_set* data = nullptr;
    const int16_t* analysed = nullptr; // sums->m field indexes
    int weight_field = -1;             // index of the weight field among all fields, or -1
    correlation_key_reading key_reading = correlation_key_with_second_code;
    correlation_sums* sums = nullptr;
    int display = 1; // 1 while observation numbers are shown; as the keys left it afterwards
    int16_t* positions = nullptr;            // value positions within a record when all are singles
    char shown[correlation_shown_size] = {}; // observation numbers and marks not yet shown
    int shown_length = 0;
    int load_failed = 0; // a value could not be loaded (reported)
};

// Clears the sums and runs over the observations l1 .. l2 of the data set: an observation that
// is selected and has a weight that is not missing counts as considered and has its number
// shown ("% ld") while the display is on; a key toggles the display; the observation is added
// to the sums with its weight unless an analysed value is missing, which shows "-". Shows "\n"
// first. Returns 1, or -1 after a value could not be loaded (reported by the kit).
int correlation_pass_run(correlation_pass* p);
