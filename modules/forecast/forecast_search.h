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
    int more = 0; // a further outlier was found after limit had been replaced
};

// Reads OUTLIER=k[,f] (the first specification whose name begins with OUTLIER): k capped at
// outlier_limit_max, and 0 for a negative k; f when given.
void outlier_settings(outlier_record* o);

// Replaces every missing value of y[1 .. nobs] by twice the largest absolute value of the
// others (0 when there is none).
void missing_replace(hw_series* m);

// Tests the largest one-step residual y - F of the last run; when it is an outlier and the
// limit allows, shows "\noutlier #%d value=%g deviation=%g treshold=%g", records it and puts
// its prediction in its place. Returns 1 when an observation was replaced, else 0.
int outlier_step(hw_series* m, outlier_record* o);

// Judges the period from trial fits of every period 1 .. min(nobs / 3, longest) with all
// parameters 0.1, in the family of m; a key pressed shows the relative MSE of each. Shows
// "\nperiod=%d (judged from data)" and returns the period; m's period is left at the last
// trial. Needs longest <= hw_period_max.
int period_judge(hw_series* m, int longest);
