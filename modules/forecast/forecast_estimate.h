// FORECAST's estimation: passes of start values backcast on the reversed series and forward
// parameters, repeated while the outlier step replaces observations, then the run with the
// forecasts and the autocorrelations of the residuals.
#pragma once
#include <cstdint>

#include "modules/forecast/forecast_search.h"
#include "modules/forecast/holt_winters.h"

// Names of the parameters in the report and the minimiser's display, in their order.
extern const char* const hw_parameter_names[hw_parameter_count];

// The parameters of a run: fixed (PAR) or estimated, backward and forward.
struct hw_estimate {
    int fixed = 0;           // the parameters are given: no search
    hw_parameters backward;  // start of the next backward search, or the fixed values
    hw_parameters forward;   // the forward parameters of the last pass
    double mse = 0;          // criterion of the forward parameters
    int64_t evaluations = 0; // criterion evaluations of every search so far
    int interrupted = 0;     // "." ended a search: its parameters are where it stopped
};

// One estimation pass over y[1 .. nobs]: the three-period start and the backward parameters
// on the reversed series, the start state taken from its run s positions on, then the
// forward parameters (in the first pass starting from the backward ones). The arrays then
// hold the forward run of the forward parameters over 1 .. nobs.
void estimation_pass(hw_series* m, hw_estimate* e, int first_pass);

// Estimation passes until the outlier step replaces no observation, then the run over
// 1 .. nobs + ahead with the final parameters and the autocorrelations of lags 1 .. period.
void forecast_estimate(hw_series* m, hw_estimate* e, outlier_record* o, int32_t ahead);
