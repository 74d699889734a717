// The automatic choice of FORECAST's model (C=AUTO): the family, whether outliers are replaced,
// whether the model has a slope, and the period when none is given. Each candidate is fitted
// on the estimation range as FORECAST fits, and judged by the corrected Akaike criterion of
// its fit, AICc = n ln(MSE) + 2 k + 2 k (k + 1) / (n - k - 1), with k the values fitted: the
// smoothing parameters (unless PAR gives them), the start state (level, slope, a period of
// seasonal components) and one for each outlier replaced. The MSE is that of the one-step
// errors against the observations as loaded, n their count: an outlier replaced still counts
// with its own error (replacing it lowers the criterion only by fitting the rest better), and
// a missing value with none.
#pragma once
#include <cstdint>

#include "modules/forecast/holt_winters.h"

// Most candidates of one choice: families, outliers, slope, periods.
constexpr int auto_candidates_max = 36;

// A longer range is judged on its last observations only: the period search on the last
// auto_search_most, the candidates on the last auto_periods_judged periods of the longest
// period tried, and at least auto_judged_least.
constexpr int32_t auto_search_most = 2000;
constexpr int32_t auto_periods_judged = 30;
constexpr int32_t auto_judged_least = 500;

// One candidate model and its criterion.
struct auto_candidate {
    double c = 1;         // family value
    int period = 1;       // s
    int outliers = 1;     // 1: outliers replaced (not in the last period), 0: none
    int level_only = 0;   // 1: no slope (start slope and a(slope) 0)
    int fitted = 0;       // k: values fitted
    double criterion = 0; // AICc of its fit
    char label[40] = {};  // "C=0.5", with ",PERIOD=4", ",OUTLIER=0", ",no slope"
};

// What the choice is made from besides the series: the settings that are not chosen.
struct auto_settings {
    int period = -1;       // the period given; -1: chosen as well
    int outlier_limit = 3; // OUTLIER's k for the candidates that replace outliers
    double outlier_factor = 2.5;
    int missing = 0; // missing values were replaced: no candidate goes without outliers
    const double* observed = nullptr; // the series as loaded (MISSING_VALUE where missing);
                                      // null: y itself
    int fixed = 0;                    // PAR: the parameters are given, not searched
    hw_parameters parameters;         // PAR's values
};

// The candidates, their criteria and the one chosen.
struct auto_choice {
    auto_candidate candidates[auto_candidates_max];
    int count = 0;
    int chosen = -1;
    int interrupted = 0;      // "." ended a search of a candidate's fit
    int32_t judged_first = 1; // the candidates were fitted on positions judged_first .. nobs
};

// Returns the corrected Akaike criterion of a fit of n values with mean squared error mse and
// k values fitted; without the correction when n - k - 1 is not above 0.
double auto_criterion(int32_t n, double mse, int k);

// Chooses the model for y[1 .. nobs] among the families 1, 0.5 and 0 that the values allow
// (the multiplicative needs values above 0, the power family at least 0), each with outliers
// replaced as OUTLIER says (never in the last period) and, unless values were missing or
// OUTLIER's k is 0, without, each with and without a slope, and each period that the period
// search judges in those families (or the period given). The first of the lowest criterion
// wins. A long range is judged on its last observations, as set out above. Returns 1; -1 when the
// trial storage cannot be had.
int auto_choose(const double* y, int32_t nobs, const auto_settings& settings, auto_choice* out);
