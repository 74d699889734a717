// The LINREG command: least-squares regressions of the regressands (fields marked Y) on the
// regressors (fields marked X) of a data set, from one pass over the data or from the matrix
// files CORR saved, with residuals, predicted values, the Durbin-Watson statistic and the
// coefficients saved as the matrix file REG.M.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"
#include "modules/correlate/correlation_pass.h"
#include "modules/correlate/correlation_sums.h"
#include "modules/regression/regression_model.h"

// Most regressands of one command.
constexpr int regression_regressands_max = 10;

// The state of one LINREG run.
struct regression_state {
    char data_word[data_name_size] = {}; // command word 1 as written
    char data_name[data_name_size] = {}; // the data set: word 1 up to a ">"
    char suffix[data_name_size] = {};    // after the ">", a leading "." dropped
    int from_files = 0; // 1: text follows a ">", the moments come from CORR's files
    data_set data;
    int data_open = 0;
    int result_line = 0;           // edit-field line of the next result line; 0: none
    int weight_field = -1;         // index of the weight field among all fields, or -1
    int m = 0;                     // analysed variables: the X and Y fields in field order
    int16_t* analysed = nullptr;   // their field indexes
    const char** names = nullptr;  // their names
    int nx = 0;                    // regressors
    int16_t* regressors = nullptr; // their indexes into the analysed list
    int ny = 0;                    // regressands
    int16_t regressands[regression_regressands_max] = {}; // indexes into the analysed list
    correlation_sums sums; // means, standard deviations, correlations and counts
    correlation_pass pass;
    int display = 1; // 1 while observation numbers are shown (the pass's keys toggle it)
    regression_model model;
    regression_fit fit;
    int results_level = 0;
    int output_open = 0; // the output file is open for the regression reports
    int failed = 0;      // a failure was reported and the run went on
};

// Runs the command on the bound command line. Returns 0 after a complete run,
// module_status_failed after a reported failure.
int regression_run(regression_state* state);

// Reads the means, standard deviations, correlations and N of the analysed variables from the
// files "CORR." and "MSN." + suffix into the sums (used = considered = weight sum = N).
// Returns 1, or -1 after a report.
int regression_files_read(regression_state* state);

// Saves residuals and predicted values of the single regressand's fit into the fields marked
// R and P, over every observation of the range, and writes the Durbin-Watson line when every
// residual is present. Returns 1 (also when there is no such field), or -1 after a report.
int regression_residuals_save(regression_state* state);

// Saves the constant and the coefficients of the single regressand's fit as REG.M. Returns 1,
// or -1 after a report.
int regression_coefficients_save(regression_state* state);
