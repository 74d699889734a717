// The least-squares computation of LINREG on correlations.
#include "modules/regression/regression_model.h"

#include <cfloat>
#include <cmath>

#include "kit/frame/memory_block.h"

namespace {

// r(i, j) of the moments.
inline double correlation(const regression_moments* moments, int i, int j) {
    return moments->r[static_cast<size_t>(j) * moments->m + i];
}

// Element (j, i), j >= i, of the lower triangle built in place: one row below its place.
inline double& lower(regression_model* model, int j, int i) {
    return model->a[static_cast<size_t>(j + 1) * model->nx + i];
}

// The square root of a variance a * b / c (c > 0), by that formula when the variance is a
// normal double (or 0 for b = 0); otherwise, for extreme magnitudes whose variance is out of
// range while its root is not, as sqrt(a / c) * sqrt(b).
double root_of_variance(double a, double b, double c) {
    const double variance = a * b / c;
    if (b == 0 || (std::isfinite(variance) && variance >= DBL_MIN)) return std::sqrt(variance);
    return std::sqrt(a / c) * std::sqrt(b);
}

} // namespace

int regression_model_create(regression_model* model, int nx, const int16_t* regressors) {
    *model = regression_model{};
    if (nx < 1 || nx > regression_regressors_max) return -1;
    model->a = static_cast<double*>(
        memory_block_allocate_array(static_cast<size_t>(nx + 1) * nx, sizeof(double)));
    if (model->a == nullptr) return -1;
    model->nx = nx;
    model->regressors = regressors;
    return 1;
}

int regression_fit_create(regression_fit* fit, int nx) {
    *fit = regression_fit{};
    if (nx < 1) return -1;
    fit->beta = static_cast<double*>(memory_block_allocate_array(nx, sizeof(double)));
    fit->b = static_cast<double*>(memory_block_allocate_array(nx, sizeof(double)));
    fit->se = static_cast<double*>(memory_block_allocate_array(nx, sizeof(double)));
    if (fit->beta == nullptr || fit->b == nullptr || fit->se == nullptr) {
        regression_fit_release(fit);
        return -1;
    }
    return 1;
}

void regression_model_release(regression_model* model) {
    memory_block_release(model->a);
    *model = regression_model{};
}

void regression_fit_release(regression_fit* fit) {
    memory_block_release(fit->beta);
    memory_block_release(fit->b);
    memory_block_release(fit->se);
    *fit = regression_fit{};
}

int regression_model_factor(regression_model* model, const regression_moments* moments,
                            int* dependent) {
    const int nx = model->nx;
    const int16_t* x = model->regressors;
    double* a = model->a;
    // R's upper triangle in rows 0 .. nx - 1.
    for (int i = 0; i < nx; ++i)
        for (int j = i; j < nx; ++j)
            a[static_cast<size_t>(i) * nx + j] = correlation(moments, x[i], x[j]);

    // L with L * L' = R, 1 / L(i, i) kept on the diagonal. The pivot t at j = i is 1 minus the
    // squared multiple correlation of regressor i with those before it.
    for (int i = 0; i < nx; ++i) {
        for (int j = i; j < nx; ++j) {
            double t = a[static_cast<size_t>(i) * nx + j];
            for (int k = i - 1; k >= 0; --k)
                t -= lower(model, j, k) * lower(model, i, k);
            if (j == i) {
                if (t <= regression_pivot_min) {
                    *dependent = i;
                    return -1;
                }
                lower(model, i, i) = 1 / std::sqrt(t);
            } else {
                lower(model, j, i) = t * lower(model, i, i);
            }
        }
    }

    // L^-1 in place, column by column: the columns to the right still hold L.
    for (int i = 0; i < nx; ++i) {
        for (int j = i + 1; j < nx; ++j) {
            double t = 0;
            for (int k = j - 1; k >= i; --k)
                t += lower(model, j, k) * lower(model, k, i);
            lower(model, j, i) = -lower(model, j, j) * t;
        }
    }

    // Q = L^-1' * L^-1, the lower triangle in place, then mirrored onto the upper one.
    for (int i = 0; i < nx; ++i) {
        for (int j = i; j < nx; ++j) {
            double t = 0;
            for (int r = j; r < nx; ++r)
                t += lower(model, r, j) * lower(model, r, i);
            lower(model, j, i) = t;
        }
    }
    for (int i = 0; i < nx; ++i)
        for (int j = i + 1; j < nx; ++j)
            lower(model, i, j) = lower(model, j, i);

    // The constant's variance factor: 1/n + S/(n - 1) with n the observations used.
    const double* mean = moments->means;
    const double* s = moments->std_devs;
    double sum = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nx; ++j)
            sum += mean[x[j]] * mean[x[i]] * regression_q(model, j, i) / (s[x[j]] * s[x[i]]);
    const double n = moments->used;
    model->c0 = (1 + sum * n / (n - 1)) / n;
    return 1;
}

void regression_fit_compute(const regression_model* model, const regression_moments* moments, int y,
                            regression_fit* fit) {
    const int nx = model->nx;
    const int16_t* x = model->regressors;
    const double* mean = moments->means;
    const double* s = moments->std_devs;
    const double n = moments->used;

    fit->b0 = mean[y];
    for (int i = 0; i < nx; ++i) {
        double beta = 0;
        for (int j = 0; j < nx; ++j)
            beta += regression_q(model, i, j) * correlation(moments, y, x[j]);
        fit->beta[i] = beta;
        fit->b[i] = beta * s[y] / s[x[i]];
    }
    for (int i = 0; i < nx; ++i)
        fit->b0 -= fit->b[i] * mean[x[i]];

    double r2 = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nx; ++j)
            r2 += correlation(moments, x[j], x[i]) * fit->beta[j] * fit->beta[i];
    fit->r2 = r2;
    fit->var_y = s[y] * s[y];
    const double df_ratio = (n - 1) / (n - nx - 1);
    fit->resvar = df_ratio * (1 - r2) * fit->var_y;
    if (fit->resvar < 0) fit->resvar = 0;

    for (int i = 0; i < nx; ++i)
        fit->se[i] =
            root_of_variance(regression_q(model, i, i), fit->resvar, (n - 1) * (s[x[i]] * s[x[i]]));
    fit->se0 = root_of_variance(model->c0, fit->resvar, 1);

    const double total = df_ratio * fit->var_y;
    fit->r2_shown = total != 0 ? 1 - fit->resvar / total : 0;
}
