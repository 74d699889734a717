// The data-driven steps around FORECAST's model: the OUTLIER settings, missing values replaced
// before the estimation, the outlier step after each estimation pass, and the period judged
// from the data when no PERIOD is given.
#pragma once
#include <cstdint>

#include "modules/forecast/holt_winters.h"

// Most outliers replaced (and missing values accepted) in one run.
constexpr int outlier_limit_max = 10;

// The outlier settings of a run and the outliers found so far.
struct outlier_record {
    int limit = 3;       // k: most outliers replaced, most missing values accepted
    double factor = 2.5; // f: threshold in standard deviations of the residuals
    int count = 0;       // outliers replaced
    int32_t positions[outlier_limit_max] = {}; // their positions, in the order found
    int more = 0;             // a further outlier was found after limit had been replaced
    int32_t last = INT32_MAX; // positions after it are never replaced (the newest observations)
};

// Reads OUTLIER=k[,f] (the first specification whose name begins with OUTLIER): k capped at
// outlier_limit_max, and 0 for a negative k; f when given.
void outlier_settings(outlier_record* o);

// Replaces every missing value of y[1 .. nobs] by twice the largest absolute value of the
// others (0 when there is none).
void missing_replace(hw_series* m);

// Tests the largest one-step residual y - F of the last run among the positions up to o->last
// (the deviation is that of all residuals); when it is an outlier and the
// limit allows, shows "\noutlier #%d value=%g deviation=%g treshold=%g", records it and puts
// its prediction in its place. Returns 1 when an observation was replaced, else 0.
int outlier_step(hw_series* m, outlier_record* o);

// Chooses the period from the trial MSEs mse[0 .. count - 1] of the periods 1 .. count: each
// is first penalised by 1 + 0.03 k (in place); the deepest local minimum wins when it is at
// least 1.5 times below both neighbours, unless a shorter period is within 10 % of it and 1.3
// times below both of its own. Returns the period, 1 when the series shows no clear period.
int period_choose(double* mse, int count);

// Judges the period from trial fits of every period 1 .. min(nobs / 3, longest) with all
// parameters 0.1, in the family of m; a key pressed shows the relative MSE of each. Shows
// "\nperiod=%d (judged from data)" when a clear period was found and returns the period (1
// when none); m's period is left at the last trial. Needs longest <= hw_period_max.
int period_judge(hw_series* m, int longest);
