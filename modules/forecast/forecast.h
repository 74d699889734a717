// The FORECAST command: a Holt-Winters seasonal model of one variable, observation after
// observation in stored order, with its three smoothing parameters estimated by minimising
// the mean squared one-step error, outliers replaced, the period judged from the data when
// not given, forecasts after the last observation, and the fitted and predicted values and
// the model's components saved into the data set.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"
#include "modules/forecast/forecast_auto.h"
#include "modules/forecast/forecast_estimate.h"
#include "modules/forecast/forecast_interval.h"
#include "modules/forecast/forecast_search.h"
#include "modules/forecast/holt_winters.h"

// The state of one FORECAST run.
struct forecast_state {
    char data_name[data_name_size] = {}; // the data set as the command names it
    data_set data;
    int data_open = 0;
    int result_line = 0; // edit-field line of the next report line; 0: none
    int variable = -1;   // field of the series
    int predictor = -1;  // field of the fitted and predicted values, -1 none
    int32_t first = 0;   // first and last observation of the estimation range
    int32_t last = 0;
    int period_judged = 0; // the period was judged from the data
    int32_t ahead = 0;     // forecasts after the last observation
    hw_series series;
    hw_estimate estimate; // the parameters, fixed by PAR or estimated
    outlier_record outliers;
    const char* family_text = nullptr; // the value text of the specification C, or null
    double interval = 0;               // INTERVAL's percentage; 0: no intervals
    double* lower = nullptr; // bounds by position, missing up to nobs; one block with upper
    double* upper = nullptr;
    double* observed = nullptr; // the series as loaded (intervals only), in the same block
    int missing = 0;            // missing values replaced
    int automatic = 0;          // C=AUTO: the model is chosen
    auto_choice choice;         // its candidates and the one chosen
};

// Runs the command on the bound command line. Returns 0 after a complete run,
// module_status_failed after a reported failure.
int forecast_run(forecast_state* state);
