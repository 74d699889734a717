// The automatic choice of the model.
#include "modules/forecast/forecast_auto.h"

#include <cmath>

#include "kit/data/data_file.h"
#include "modules/forecast/forecast_estimate.h"
#include "modules/forecast/forecast_search.h"
#include "platform/text.h"

namespace {

// The families tried, in this order (the first of equal criteria wins).
const double auto_families[] = {1, 0.5, 0};

// Whether the values allow the family of c.
int family_allowed(const double* y, int32_t nobs, double c) {
    const hw_family family = hw_family_of(c);
    for (int32_t i = 1; i <= nobs; ++i) {
        if (family == hw_multiplicative && !(y[i] > 0)) return 0;
        if (family == hw_power && !(y[i] >= 0)) return 0;
    }
    return 1;
}

// Sets the trial series to the candidate's model over y[1 .. nobs].
void trial_set(hw_series* trial, const double* y, int32_t nobs, double c, int period,
               int level_only) {
    trial->nobs = nobs;
    trial->period = period;
    trial->c = c;
    trial->family = hw_family_of(c);
    trial->level_only = level_only;
    for (int32_t i = 1; i <= nobs; ++i)
        trial->y[i] = y[i];
}

// The periods to try: the one given, or those the period search judges in each family the
// values allow. Returns their count.
int periods_of(hw_series* trial, const double* y, int32_t nobs, const auto_settings& settings,
               int* periods) {
    if (settings.period > 0 || nobs < 6) {
        periods[0] = settings.period > 0 ? settings.period : 1;
        return 1;
    }
    int count = 0;
    for (double c : auto_families) {
        if (!family_allowed(y, nobs, c)) continue;
        trial_set(trial, y, nobs, c, 1, 0);
        const int p = period_judge(trial, hw_period_max);
        int seen = 0;
        for (int q = 0; q < count; ++q)
            seen |= periods[q] == p;
        if (!seen) periods[count++] = p;
    }
    return count;
}

// Fits the candidate on the whole range as FORECAST fits and sets its criterion.
void candidate_judge(hw_series* trial, const double* y, const double* observed, int32_t nobs,
                     const auto_settings& settings, auto_candidate* k, int* interrupted) {
    trial_set(trial, y, nobs, k->c, k->period, k->level_only);
    hw_estimate e;
    e.fixed = settings.fixed;
    if (settings.fixed) e.backward = e.forward = settings.parameters;
    outlier_record outliers;
    outliers.limit = k->outliers ? settings.outlier_limit : 0;
    outliers.factor = settings.outlier_factor;
    outliers.last = nobs - k->period;
    forecast_estimate(trial, &e, &outliers, 0);
    *interrupted |= e.interrupted;
    // The smoothing parameters (unless given), the start level, slope and seasonal components,
    // the outliers.
    k->fitted = hw_fitted_count(trial, settings.fixed) + outliers.count;
    double squares = 0;
    int32_t count = 0;
    for (int32_t i = 1; i <= nobs; ++i) {
        if (observed[i] == MISSING_VALUE) continue;
        const double error = observed[i] - trial->F[i];
        squares += error * error;
        ++count;
    }
    k->criterion = count > 0 ? auto_criterion(count, squares / count, k->fitted) : HUGE_VAL;
    // A criterion that is not a number loses to every one that is.
    if (!std::isfinite(k->criterion)) k->criterion = HUGE_VAL;
}

} // namespace

double auto_criterion(int32_t n, double mse, int k) {
    const double aic = n * log(mse) + 2.0 * k;
    if (n - k - 1 <= 0) return aic;
    return aic + 2.0 * k * (k + 1) / (n - k - 1);
}

int auto_choose(const double* y, int32_t nobs, const auto_settings& settings, auto_choice* out) {
    *out = auto_choice{};
    hw_series trial;
    if (hw_series_allocate(&trial, static_cast<int64_t>(nobs) + hw_period_max + 1) != 1) return -1;
    // On a long range the choice is made on its last observations (the families are those
    // that the whole range allows): the fits of its candidates take time in proportion.
    const int32_t search = nobs < auto_search_most ? nobs : auto_search_most;
    int periods[3] = {};
    const int period_count = periods_of(&trial, y + (nobs - search), search, settings, periods);
    int longest = 1;
    for (int q = 0; q < period_count; ++q)
        longest = periods[q] > longest ? periods[q] : longest;
    const int32_t least = auto_periods_judged * longest;
    const int32_t judged = nobs < auto_judged_least    ? nobs
                           : least > auto_judged_least ? (least < nobs ? least : nobs)
                                                       : auto_judged_least;
    out->judged_first = nobs - judged + 1;
    const double* observed = settings.observed != nullptr ? settings.observed : y;
    const int without_outliers = !settings.missing && settings.outlier_limit > 0;
    for (int q = 0; q < period_count; ++q) {
        for (double c : auto_families) {
            if (!family_allowed(y, nobs, c)) continue;
            for (int shape = 0; shape < 4; ++shape) {
                const int outliers = shape % 2 == 0, level_only = shape >= 2;
                if (!outliers && !without_outliers) continue;
                auto_candidate& k = out->candidates[out->count++];
                k.c = c;
                k.period = periods[q];
                k.outliers = outliers;
                k.level_only = level_only;
                text_format(k.label, sizeof k.label, "C=%g", c);
                if (period_count > 1)
                    text_append_format(k.label, sizeof k.label, ",PERIOD=%d", k.period);
                if (!outliers) text_append_format(k.label, sizeof k.label, ",OUTLIER=0");
                if (level_only) text_append_format(k.label, sizeof k.label, ",no slope");
            }
        }
    }
    for (int n = 0; n < out->count; ++n) {
        auto_candidate& k = out->candidates[n];
        candidate_judge(&trial, y + (nobs - judged), observed + (nobs - judged), judged, settings,
                        &k, &out->interrupted);
        if (out->chosen < 0 || k.criterion < out->candidates[out->chosen].criterion)
            out->chosen = n;
    }
    hw_series_release(&trial);
    return 1;
}
