// The least-squares computation of LINREG on correlations: Cholesky's factorisation of the
// regressors' correlation matrix with the test for a regressor that depends linearly on those
// before it, its inverse, and for each regressand the standardized and raw coefficients, the
// constant, their standard errors, the residual variance and the squared multiple correlation.
#pragma once
#include <cstdint>

#include "modules/correlate/wide_real.h"

// Most regressors of one regression.
constexpr int regression_regressors_max = 90;

// A pivot at or below this makes a regressor dependent on the regressors before it.
constexpr double regression_pivot_min = 1e-15;

// The moments the regression starts from: m variables with the correlation matrix r (element
// (i, j) at j * m + i), means and standard deviations, the counts used (n) and considered (nc).
// Each may come with its remainders (r + r_low is the correlation to about 106 bits); nullptr
// gives none.
struct regression_moments {
    int m = 0;
    const double* r = nullptr;
    const double* means = nullptr;
    const double* std_devs = nullptr;
    const double* r_low = nullptr;
    const double* means_low = nullptr;
    const double* std_devs_low = nullptr;
    int32_t used = 0;
    int32_t considered = 0;
};

// The factorisation and inverse of one set of regressors, shared by every regressand, in
// 113-bit arithmetic: with correlations accurate to about 1e-30 the coefficients keep their
// digits at condition numbers far beyond those that doubles allow.
struct regression_model {
    int nx = 0;
    const int16_t* regressors = nullptr; // nx indexes among the moments' variables
    wide_real* a = nullptr; // (nx + 1) x nx: R's upper triangle in rows 0 .. nx - 1, the lower
                            // triangle of L, its inverse and Q = R^-1 at (j + 1) * nx + i
    wide_real c0 = 0;       // the constant's variance factor
};

// The regression of one regressand.
struct regression_fit {
    double* beta = nullptr;   // nx standardized coefficients
    double* b = nullptr;      // nx raw coefficients
    double* se = nullptr;     // nx standard errors of b
    double* b_low = nullptr;  // nx remainders of b (b + b_low is the coefficient to ~106 bits)
    double* se_low = nullptr; // nx remainders of se
    double b0 = 0;            // the constant
    double se0 = 0;           // its standard error
    double b0_low = 0, se0_low = 0, var_y_low = 0, resvar_low = 0; // remainders
    double r2 = 0;                                                 // R^2 from the coefficients
    double var_y = 0;                                              // variance of the regressand
    double resvar = 0;                                             // residual variance
    double r2_shown = 0; // R^2 recomputed from the residual variance, as printed
    int exact = 0;       // 1: the residual variance cannot be told from the rounding of the data
                         // (resvar, the standard errors and t are then 0 and not shown)
};

// Obtains the storage of a model of nx regressors (nx >= 1) and of a fit. Returns 1, or -1
// (nothing held).
int regression_model_create(regression_model* model, int nx, const int16_t* regressors);
int regression_fit_create(regression_fit* fit, int nx);

// Releases the storage (once; a released or never created record is left alone).
void regression_model_release(regression_model* model);
void regression_fit_release(regression_fit* fit);

// Returns Q(i, j) = R^-1 of a factored model, rounded to a double.
inline double regression_q(const regression_model* model, int i, int j) {
    return static_cast<double>(model->a[(i + 1) * model->nx + j]);
}

// Factors the regressors' correlation matrix by Cholesky's method and builds Q = R^-1 and the
// constant factor c0. Returns 1, or -1 with *dependent set to the first regressor (0 .. nx - 1)
// whose pivot is at most regression_pivot_min.
int regression_model_factor(regression_model* model, const regression_moments* moments,
                            int* dependent);

// Computes the regression of variable y on the model's regressors. A fit whose unexplained
// part 1 - R^2 lies within what the rounding of the data to doubles leaves (at most
// (64 eps (1 + |mean| / s))^2 of the regressand, or below 0) is exact: exact is set and the
// residual variance is 0.
void regression_fit_compute(const regression_model* model, const regression_moments* moments, int y,
                            regression_fit* fit);
