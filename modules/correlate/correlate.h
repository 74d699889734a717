// The CORR command: weighted means, standard deviations and correlations of the active
// variables of a data set in one pass, printed below the output line and saved as the matrix
// files CORR.M (correlations) and MSN.M (means, standard deviations and N).
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"
#include "modules/correlate/correlation_pass.h"
#include "modules/correlate/correlation_sums.h"

// The state of one CORR run.
struct correlate_state {
    char data_name[data_name_size] = {}; // the data set as the command names it
    data_set data;
    int data_open = 0;
    int result_line = 0;          // edit-field line of the next result line; 0: none
    int weight_field = -1;        // index of the weight field among all fields, or -1
    int m = 0;                    // analysed variables
    int16_t* analysed = nullptr;  // their field indexes
    const char** names = nullptr; // their names
    char* labels = nullptr;       // m labels of 8 characters, blank-filled
    correlation_sums sums;
    correlation_pass pass;
    int results_level = 0;
    int failed = 0; // a failure was reported and the run went on
};

// Runs the command on the bound command line. Returns 0 after a complete run,
// module_status_failed after a reported failure.
int correlate_run(correlate_state* state);
