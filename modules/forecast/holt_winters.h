// The Holt-Winters seasonal model of FORECAST: the series arrays, the three model families,
// the three-period start, the mean squared one-step error with its penalty outside [0, 1],
// the run with forecasts, and the autocorrelations of the residuals.
//
// Arrays are indexed by the position i of an observation in the estimation range, 1 .. nobs,
// and beyond it for forecasts; the seasonal array also has hw_period_max entries in front of
// position 0, so that S[i - s] exists for every step of a period up to hw_period_max.
#pragma once
#include <cstdint>

// Longest period the seasonal array has room for before the first observation.
constexpr int hw_period_max = 64;

// Model families, chosen by the family value c: 1 additive, 0 multiplicative, else the
// power-transformed family with parameter c.
enum hw_family : int8_t {
    hw_additive,
    hw_multiplicative,
    hw_power,
};

// The parameter vector, in this order everywhere: level, seasonal, slope.
constexpr int hw_parameter_count = 3;
struct hw_parameters {
    double alpha = 0.5; // level, "a(level)"
    double gamma = 0.5; // seasonal, "a(seasonal)"
    double beta = 0.5;  // slope, "a(slope)"
};

// The series of one FORECAST run and the model applied to them. The arrays live in one block
// of nbuf entries each (the seasonal one hw_period_max more) from hw_series_allocate to
// hw_series_release.
struct hw_series {
    int32_t nobs = 0; // observations in the estimation range
    int32_t nbuf = 0; // entries of each array
    int period = 1;   // s, 1 .. hw_period_max
    hw_family family = hw_additive;
    double c = 1;            // family value (the power family's parameter)
    int level_only = 0;      // no slope: the start slope and a(slope) are taken as 0
    double* y = nullptr;     // the series; beyond nobs the forecasts
    double* F = nullptr;     // one-step predictions; beyond nobs the forecasts
    double* L = nullptr;     // level
    double* T = nullptr;     // slope
    double* S = nullptr;     // seasonal components; S[-hw_period_max] is the first entry
    double* e = nullptr;     // residuals y - F
    double* r = nullptr;     // autocorrelations of the residuals, lags 1 .. period
    double* block = nullptr; // the one allocation behind the arrays
};

// Chooses the family of the value c: 1 additive, 0 multiplicative, anything else the
// power-transformed family.
hw_family hw_family_of(double c);

// Allocates the arrays for nbuf entries each, zero-filled, as one block of the kit's bounded
// allocation. Returns 1; -1 when nbuf is below 2, the block would be larger than
// memory_block_max, or it cannot be had (nothing is held then).
int hw_series_allocate(hw_series* m, int64_t nbuf);

// Releases the arrays; m may be released again.
void hw_series_release(hw_series* m);

// Signed power: 0 for x = 0, x^p for x > 0, -((-x)^p) for x < 0.
double hw_spow(double x, double p);

// The power family's forward transform c + (spow(x, c) - 1) / c and its inverse
// spow(c (u - c) + 1, 1 / c).
double hw_transform(double x, double c);
double hw_transform_inverse(double u, double c);

// Sets the start state L[0], T[0], S[1 - s .. 0] from the means of the first three periods of
// y. Needs 3 s <= nobs.
void hw_start(hw_series* m);

// Runs the model over 1 .. nobs from the start state, filling F, L, T and S there, and returns
// the mean squared one-step error, multiplied by 1 - 10 a for each parameter a below 0 and by
// 1 + 10 (a - 1) for each above 1. A model of level_only sets T[0] := 0 and runs with
// a(slope) 0, whatever p says.
double hw_criterion(hw_series* m, const hw_parameters& p);

// Runs the model over 1 .. nobs + extra; after nobs each position takes its forecast as its
// observation (y[i] := F[i]) before the update. Needs nobs + extra < nbuf.
void hw_run(hw_series* m, const hw_parameters& p, int32_t extra);

// The state one step of the model starts from: the level and slope of the position before
// and the seasonal components of the last period, season[at] being the one of the position
// one period before the next.
struct hw_state {
    double level = 0;
    double slope = 0;
    double season[hw_period_max] = {};
    int at = 0;
};

// Sets the state after position i of the arrays (period <= i <= nbuf - 1).
void hw_state_at(const hw_series* m, int32_t i, hw_state* state);

// Returns the prediction of the next position from the state.
double hw_state_predict(const hw_series* m, const hw_parameters& p, const hw_state& state);

// Steps the state over the next position with its observation y.
void hw_state_update(const hw_series* m, const hw_parameters& p, hw_state* state, double y);

// Returns the count of values a fit of m estimates: the smoothing parameters unless given
// (parameters_fixed nonzero; two without a slope), the start level and slope (the level only
// without a slope) and the period's seasonal components.
int hw_fitted_count(const hw_series* m, int parameters_fixed);

// Reverses y[1 .. count] in place.
void series_reverse(double* y, int32_t count);

// Fills e[1 .. nobs] with y - F and r[1 .. lags] with the autocorrelations of e about its
// mean; all 0 when the residuals have no variance. Needs lags < nobs.
void residual_autocorrelations(hw_series* m, int lags);
