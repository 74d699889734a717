// The STAT command: in one pass over the selected observations of a data set, per active
// variable the counts, extremes, weighted moments, lag-one autocorrelation, a bounded
// frequency table with fractiles, the texts of string variables and on request means of
// order r; printed as one block per variable below the output line. "STAT data,line STATUS"
// prints counts of the data set's fields and observations instead.
#pragma once
#include <cmath>
#include <cstdint>

#include "kit/data/dataset.h"
#include "kit/data/observation_pass.h"
#include "modules/basicstat/stat_classes.h"
#include "modules/basicstat/stat_means.h"
#include "modules/basicstat/stat_sums.h"
#include "modules/basicstat/stat_texts.h"

// The limit of the tables: at most classmax entries per variable (stat_classmax_choose), and at
// most stat_table_room - classmax entries for all variables together.
constexpr int stat_table_room = 8192;

// The pass works on blocks of this many observations; their sums are folded every
// stat_fold_count observations.
constexpr int stat_block_count = 4 * stat_fold_count;

// The pass counts the values of a block into this many sets of counts by turns, added to the
// table before it changes and at the end: consecutive values in the same class (skewed data
// has long runs of them) then do not wait on each other's count.
constexpr int stat_lane_count = 4;

// One analysed variable.
struct stat_variable {
    int16_t field = 0;     // index in the data set
    int is_string = 0;     // storage type S
    int string_index = -1; // its text table, for a string variable
    // The extremes start beyond every double, so that values past +-1e306 (data that a file
    // of type 8 holds as ordinary numbers) are still found with their observations.
    double min = HUGE_VAL, max = -HUGE_VAL;
    int32_t min_obs = 0, max_obs = 0; // where min and max were first reached
    stat_sums sums;
    stat_table table;
};

// The state of one STAT run.
struct basicstat_state {
    char data_name[data_name_size] = {}; // the data set as the command names it
    data_set data;
    int data_open = 0;
    int result_line = 0;   // edit-field line of the next result line; 0: none
    int weight_field = -1; // the field with activation letter W, or -1
    int m = 0;             // analysed variables
    int classmax = stat_classmax_default;
    int results_level = 0;
    int32_t considered = 0; // observations selected with a weight neither missing nor 0
    stat_variable* variables = nullptr;
    double* values = nullptr;     // m x classmax value table entries
    int32_t* counts = nullptr;    // m x classmax counts
    int32_t* scratch = nullptr;   // classmax counts of work room
    int32_t* lanes = nullptr;     // m x stat_lane_count x classmax counts not yet in the tables
    double* block = nullptr;      // m x stat_block_count values of the latest observations,
                                  // variable by variable
    int16_t* positions = nullptr; // when every variable is a single-precision field of a data
                                  // file: their positions in the records, else nullptr
    int32_t block_obs[stat_block_count] = {};    // their observation numbers
    double block_weights[stat_block_count] = {}; // and weights
    int string_count = 0;
    stat_text_table* text_tables = nullptr;
    const char** texts = nullptr; // string_count x classmax
    int32_t* text_counts = nullptr;
    stat_text_store store;
    stat_means means;
    observation_echo echo; // the observation numbers shown during the pass
    int failed = 0;        // a failure was reported and the run went on
};

// Runs the command on the bound command line. Returns 0 after a complete run,
// module_status_failed after a reported failure.
int basicstat_run(basicstat_state* state);

// Writes the report of the pass (between results_open and results_close).
void basicstat_report(basicstat_state* state);

// Writes one result line and moves a non-zero result line on.
void basicstat_line(basicstat_state* state, const char* text);
