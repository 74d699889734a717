// The least-squares computation of LINREG on correlations.
#include "modules/regression/regression_model.h"

#include <cfloat>
#include <cmath>

#include "kit/frame/memory_block.h"

namespace {

// r(i, j) of the moments, with its remainder.
inline wide_real correlation(const regression_moments* moments, int i, int j) {
    const size_t at = static_cast<size_t>(j) * moments->m + i;
    return wide_pair(moments->r[at], moments->r_low != nullptr ? moments->r_low[at] : 0);
}

// The mean and the standard deviation of variable i, with their remainders.
inline wide_real mean_of(const regression_moments* moments, int i) {
    return wide_pair(moments->means[i], moments->means_low != nullptr ? moments->means_low[i] : 0);
}
inline wide_real std_dev_of(const regression_moments* moments, int i) {
    return wide_pair(moments->std_devs[i],
                     moments->std_devs_low != nullptr ? moments->std_devs_low[i] : 0);
}

// Element (j, i), j >= i, of the lower triangle built in place: one row below its place.
inline wide_real& lower(regression_model* model, int j, int i) {
    return model->a[static_cast<size_t>(j + 1) * model->nx + i];
}

// Q(i, j) of a factored model.
inline wide_real q_of(const regression_model* model, int i, int j) {
    return model->a[static_cast<size_t>(i + 1) * model->nx + j];
}

// The square root of a variance a * b / c (c > 0), or 0 for b = 0.
wide_real root_of_variance(wide_real a, wide_real b, wide_real c) {
    if (b == 0) return 0;
    return wide_sqrt(a * b / c);
}

// Sets *hi to the double of x and *lo to its remainder.
void wide_split(wide_real x, double* hi, double* lo) {
    *hi = wide_double(x);
    *lo = wide_finite(x) ? wide_remainder(x, *hi) : 0;
}

} // namespace

int regression_model_create(regression_model* model, int nx, const int16_t* regressors) {
    *model = regression_model{};
    if (nx < 1 || nx > regression_regressors_max) return -1;
    model->a = static_cast<wide_real*>(
        memory_block_allocate_array(static_cast<size_t>(nx + 1) * nx, sizeof(wide_real)));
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
    fit->b_low = static_cast<double*>(memory_block_allocate_array(nx, sizeof(double)));
    fit->se_low = static_cast<double*>(memory_block_allocate_array(nx, sizeof(double)));
    if (fit->beta == nullptr || fit->b == nullptr || fit->se == nullptr || fit->b_low == nullptr ||
        fit->se_low == nullptr) {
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
    memory_block_release(fit->b_low);
    memory_block_release(fit->se_low);
    *fit = regression_fit{};
}

int regression_model_factor(regression_model* model, const regression_moments* moments,
                            int* dependent) {
    const int nx = model->nx;
    const int16_t* x = model->regressors;
    wide_real* a = model->a;
    // R's upper triangle in rows 0 .. nx - 1.
    for (int i = 0; i < nx; ++i)
        for (int j = i; j < nx; ++j)
            a[static_cast<size_t>(i) * nx + j] = correlation(moments, x[i], x[j]);

    // L with L * L' = R, 1 / L(i, i) kept on the diagonal. The pivot t at j = i is 1 minus the
    // squared multiple correlation of regressor i with those before it.
    const wide_real pivot_min = regression_pivot_min;
    for (int i = 0; i < nx; ++i) {
        for (int j = i; j < nx; ++j) {
            wide_real t = a[static_cast<size_t>(i) * nx + j];
            for (int k = i - 1; k >= 0; --k)
                t -= lower(model, j, k) * lower(model, i, k);
            if (j == i) {
                if (!(t > pivot_min)) {
                    *dependent = i;
                    return -1;
                }
                lower(model, i, i) = 1 / wide_sqrt(t);
            } else {
                lower(model, j, i) = t * lower(model, i, i);
            }
        }
    }

    // L^-1 in place, column by column: the columns to the right still hold L.
    for (int i = 0; i < nx; ++i) {
        for (int j = i + 1; j < nx; ++j) {
            wide_real t = 0;
            for (int k = j - 1; k >= i; --k)
                t += lower(model, j, k) * lower(model, k, i);
            lower(model, j, i) = -lower(model, j, j) * t;
        }
    }

    // Q = L^-1' * L^-1, the lower triangle in place, then mirrored onto the upper one.
    for (int i = 0; i < nx; ++i) {
        for (int j = i; j < nx; ++j) {
            wide_real t = 0;
            for (int r = j; r < nx; ++r)
                t += lower(model, r, j) * lower(model, r, i);
            lower(model, j, i) = t;
        }
    }
    for (int i = 0; i < nx; ++i)
        for (int j = i + 1; j < nx; ++j)
            lower(model, i, j) = lower(model, j, i);

    // The constant's variance factor: 1/n + S/(n - 1) with n the observations used.
    wide_real sum = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nx; ++j)
            sum += mean_of(moments, x[j]) * mean_of(moments, x[i]) * q_of(model, j, i) /
                   (std_dev_of(moments, x[j]) * std_dev_of(moments, x[i]));
    const wide_real n = moments->used;
    model->c0 = (1 + sum * n / (n - 1)) / n;
    return 1;
}

// How far, in units of the last place of doubles, the data's own rounding can leave an exact
// relation between them.
constexpr double data_rounding = 64 * DBL_EPSILON;

void regression_fit_compute(const regression_model* model, const regression_moments* moments, int y,
                            regression_fit* fit) {
    const int nx = model->nx;
    const int16_t* x = model->regressors;
    const wide_real n = moments->used;
    const wide_real s_y = std_dev_of(moments, y);

    wide_real b0 = mean_of(moments, y);
    wide_real beta[regression_regressors_max];
    for (int i = 0; i < nx; ++i) {
        wide_real t = 0;
        for (int j = 0; j < nx; ++j)
            t += q_of(model, i, j) * correlation(moments, y, x[j]);
        beta[i] = t;
        const wide_real b = t * s_y / std_dev_of(moments, x[i]);
        b0 -= b * mean_of(moments, x[i]);
        fit->beta[i] = wide_double(t);
        wide_split(b, &fit->b[i], &fit->b_low[i]);
    }
    wide_split(b0, &fit->b0, &fit->b0_low);

    wide_real r2 = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nx; ++j)
            r2 += correlation(moments, x[j], x[i]) * beta[j] * beta[i];
    fit->r2 = wide_double(r2);
    const wide_real var_y = s_y * s_y;
    wide_split(var_y, &fit->var_y, &fit->var_y_low);
    const wide_real df_ratio = (n - 1) / (n - nx - 1);
    // What the rounding of the regressand's values leaves unexplained in an exact relation.
    const double mean_y = std::fabs(moments->means[y]);
    const double relative = data_rounding * (1 + mean_y / moments->std_devs[y]);
    const wide_real unexplained = 1 - r2;
    fit->exact = !(unexplained > static_cast<wide_real>(relative) * relative);
    const wide_real resvar = fit->exact ? 0 : df_ratio * unexplained * var_y;
    wide_split(resvar, &fit->resvar, &fit->resvar_low);

    for (int i = 0; i < nx; ++i) {
        const wide_real s_x = std_dev_of(moments, x[i]);
        wide_split(root_of_variance(q_of(model, i, i), resvar, (n - 1) * (s_x * s_x)), &fit->se[i],
                   &fit->se_low[i]);
    }
    wide_split(root_of_variance(model->c0, resvar, 1), &fit->se0, &fit->se0_low);

    const wide_real total = df_ratio * var_y;
    fit->r2_shown = total != 0 ? wide_double(1 - resvar / total) : 0;
}
