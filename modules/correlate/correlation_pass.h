// The accumulation pass over a data set shared by CORR and LINREG: the weighted sums about a
// shift of the analysed variables over the selected observations, with the observation numbers
// shown while the pass runs. The echo of the numbers also serves LINREG's pass that saves
// residuals.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"
#include "kit/data/observation_pass.h"
#include "modules/correlate/correlation_sums.h"

// One pass. The caller sets data, analysed, weight_field and sums (created for the analysed
// count), and echo.key_reading (CORR reads a second code of a key, LINREG not); the rest is the
// pass's own.
struct correlation_pass {
    data_set* data = nullptr;
    const int16_t* analysed = nullptr; // sums->m field indexes
    int weight_field = -1;             // index of the weight field among all fields, or -1
    correlation_sums* sums = nullptr;
    observation_echo echo;        // the display afterwards as the keys left it
    int16_t* positions = nullptr; // value positions within a record when all are singles
    int load_failed = 0;          // a value could not be loaded (reported)
};

// Ranges of at least this many observations of a data file are passed by chunks on the
// workers (platform/workers.h) where that gives what a pass in one piece gives; tests lower it.
extern int32_t correlation_chunked_minimum;

// Observations of a chunk; 0: chosen from the range and the number of variables (tests set it).
extern int32_t correlation_chunk_observations;

// Clears the sums and runs over the observations l1 .. l2 of the data set: an observation that
// is selected and has a weight that is neither missing nor 0 counts as considered and has its
// number shown (" 12", observation_blank_before) while the display is on; a key toggles the
// display; the observation is added to the sums with its weight unless an analysed value is
// missing, which shows "-". Shows "\n" first. A long range of a data file goes by chunks on the
// workers, with the same sums whatever their number; the numbers shown are then those of the
// last observation counted as the chunks finish, and no "-". Returns 1, or -1 after a value
// could not be loaded or a read of the data file failed or found it cut short (reported by the
// kit, dataset_read_check).
int correlation_pass_run(correlation_pass* p);

// Checks that the weight field (-1: none) has a ratio scale. Otherwise shows "\nWeight variable
// %.8s has not ratio scale!" and waits for a key. Returns -1 when that ends the command (the
// host's scale_check is 2), else 1.
int correlation_weight_check(data_set* d, int weight_field);

// Checks that each of the m analysed fields has at least an interval or score scale. Otherwise
// shows "\nInsufficient scale in variables: " and their names; an unattended run whose
// scale_check is 2 then writes the report (code 21, the context, "Insufficient scales in
// variables!") and returns -1, any other shows "\nInterval or score scale required, at least!"
// and waits for a key, and returns -1 when scale_check is 2. Returns 1 when the command goes on.
int correlation_scales_check(data_set* d, const int16_t* analysed, int m, const char* context);
