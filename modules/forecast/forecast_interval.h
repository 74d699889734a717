// Prediction intervals of FORECAST's forecasts (INTERVAL=p): the central p % interval of each
// forecast, from the closed form of the forecast variance for the additive family and from
// future paths simulated with resampled one-step residuals for the other families.
#pragma once
#include <cstdint>

#include "modules/forecast/holt_winters.h"

// Limits of the percentage: at least interval_percent_least, below 100.
constexpr double interval_percent_least = 50;

// Paths simulated for the families without a closed form, and the seed of their generator
// (the same paths at every run).
constexpr int interval_paths = 2000;
constexpr uint64_t interval_seed = 0x5eed2027f04ecaULL;

// How the bounds are found.
enum interval_method : int8_t {
    interval_closed_form, // normal errors, the variance in the smoothing parameters
    interval_simulated,   // quantiles of simulated paths
};

// Returns the method for the family of m: the closed form for the additive family, the
// simulation for the multiplicative and power-transformed families.
interval_method interval_method_of(const hw_series* m);

// Returns z with P(Z <= z) = p for a standard normal Z, 0 < p < 1.
double normal_quantile(double p);

// Fills v[1 .. ahead] with the variance of the h-step forecast error of the additive family
// with parameters p and period: variance (1 + sum over j < h of c_j^2), where
// c_j = alpha (1 + j beta) + gamma (1 - alpha) when j is a multiple of the period, without the
// last term otherwise (the effect of one error on the forecast j steps later).
void additive_error_variances(const hw_parameters& p, int period, double variance, int32_t ahead,
                              double* v);

// The errors that the intervals are made of are those of the fit against the observations as
// loaded, observed[1 .. nobs]: an outlier the fit replaced keeps its error (errors to come
// hold outliers as well), a missing value (MISSING_VALUE) has none.

// Returns the variance of a one-step error to come from the errors observed - F over
// 1 .. nobs: their mean square times (count + k) / (count - k), k = fitted being the count of
// values the fit estimated (hw_fitted_count: the smoothing parameters unless PAR gave them,
// the start level, slope and a period of seasonal components), count - k at least 1. The
// fit's own errors are smaller than the true ones, and a forecast from fitted values errs
// more than one from the true values.
double residual_variance(const hw_series* m, int fitted, const double* observed);

// Fills lower[1 .. ahead] and upper[1 .. ahead] with the bounds of the central percent %
// interval of the forecasts F[nobs + 1 .. nobs + ahead] of the run with parameters p (the
// arrays hold that run), fitted values having been estimated. The simulated paths take their
// errors from those of the fit on the family's scale (the ratio observed / F, or the
// difference of the transforms), widened about their mean by the square root of the factor
// of residual_variance. Returns 1; -1 when the simulation's storage cannot be had (the
// bounds are left alone then).
int interval_bounds(const hw_series* m, const hw_parameters& p, int fitted, double percent,
                    int32_t ahead, const double* observed, double* lower, double* upper);
