// Unit tests of LINREG's computation on correlations: cases worked by hand, the test for a
// dependent regressor at its threshold, and weighted data against a least-squares solution by
// QR in long double.
#include "modules/regression/regression_model.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "modules/correlate/correlation_sums.h"
#include "tests/regression/least_squares.h"

namespace {

// Moments of m variables held for regression_moments.
struct moments_data {
    int m = 0;
    std::vector<double> r, means, std_devs;
    int32_t used = 0, considered = 0;
    regression_moments view() const {
        regression_moments v;
        v.m = m;
        v.r = r.data();
        v.means = means.data();
        v.std_devs = std_devs.data();
        v.used = used;
        v.considered = considered;
        return v;
    }
};

// The moments of observations (rows of m values, weights or none), computed in long double by
// two passes.
moments_data moments_of(const std::vector<std::vector<long double>>& rows,
                        const std::vector<long double>& weights = {}) {
    moments_data d;
    d.m = static_cast<int>(rows[0].size());
    const int m = d.m;
    const size_t n = rows.size();
    d.used = d.considered = static_cast<int32_t>(n);
    long double total = 0;
    std::vector<long double> mean(m, 0);
    for (size_t k = 0; k < n; ++k) {
        const long double w = weights.empty() ? 1.0L : weights[k];
        total += w;
        for (int i = 0; i < m; ++i)
            mean[i] += w * rows[k][i];
    }
    for (int i = 0; i < m; ++i)
        mean[i] /= total;
    std::vector<long double> c(static_cast<size_t>(m) * m, 0);
    for (size_t k = 0; k < n; ++k) {
        const long double w = weights.empty() ? 1.0L : weights[k];
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j)
                c[j * m + i] += w * (rows[k][i] - mean[i]) * (rows[k][j] - mean[j]);
    }
    for (int i = 0; i < m; ++i) {
        d.means.push_back(static_cast<double>(mean[i]));
        d.std_devs.push_back(
            static_cast<double>(std::sqrt(c[i * m + i] * n / ((n - 1.0L) * total))));
    }
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i)
            d.r.push_back(
                static_cast<double>(c[j * m + i] / std::sqrt(c[i * m + i] * c[j * m + j])));
    return d;
}

// A model and a fit of the regressors 0 .. nx - 1 on variable y.
struct solved {
    int factored = 0;
    int dependent = -1;
    regression_fit fit;
    std::vector<int16_t> regressors;
    regression_model model;
};

void solve(const moments_data& d, int nx, int y, solved* out) {
    for (int i = 0; i < nx; ++i)
        out->regressors.push_back(static_cast<int16_t>(i));
    ASSERT_EQ(regression_model_create(&out->model, nx, out->regressors.data()), 1);
    ASSERT_EQ(regression_fit_create(&out->fit, nx), 1);
    regression_moments v = d.view();
    out->factored = regression_model_factor(&out->model, &v, &out->dependent);
    if (out->factored == 1) regression_fit_compute(&out->model, &v, y, &out->fit);
}

void release(solved* s) {
    regression_fit_release(&s->fit);
    regression_model_release(&s->model);
}

// Expects x within a relative tolerance of the reference.
void near_expect(double x, long double reference, double relative, const char* what) {
    EXPECT_NEAR(x, static_cast<double>(reference),
                relative * std::fabs(static_cast<double>(reference)) + 1e-300)
        << what;
}

TEST(RegressionModel, CasesWorkedByHand) {
    struct hand_case {
        const char* label;
        std::vector<std::vector<long double>> rows; // regressors, then y
        std::vector<double> b, se;                  // constant first
        double resvar, var_y, r2;
    };
    const hand_case cases[] = {
        // Sxx 10, Sxy 19.5, Syy 40.5; residuals -0.1 0.45 -1 1.05 -0.4, their squares 2.475.
        {"one regressor",
         {{1, 2}, {2, 4.5}, {3, 5}, {4, 9}, {5, 9.5}},
         {0.15, 1.95},
         {std::sqrt(0.825 * (1 / 5.0 + 9 / 10.0)), std::sqrt(0.825 / 10)},
         0.825,
         10.125,
         169.0 / 180},
        // Orthogonal regressors of squares 4: b = (4, 1.5, 2), residuals +-0.5, 1 degree of
        // freedom, so the residual variance is 1 and every standard error 1/2.
        {"two orthogonal regressors",
         {{-1, -1, 1}, {1, -1, 3}, {-1, 1, 4}, {1, 1, 8}},
         {4, 1.5, 2},
         {0.5, 0.5, 0.5},
         1,
         26.0 / 3,
         25.0 / 26},
    };
    for (const hand_case& c : cases) {
        SCOPED_TRACE(c.label);
        const moments_data d = moments_of(c.rows);
        const int nx = d.m - 1;
        solved s;
        solve(d, nx, nx, &s);
        ASSERT_EQ(s.factored, 1);
        near_expect(s.fit.b0, c.b[0], 1e-14, "b0");
        near_expect(s.fit.se0, c.se[0], 1e-14, "se0");
        for (int i = 0; i < nx; ++i) {
            near_expect(s.fit.b[i], c.b[i + 1], 1e-14, "b");
            near_expect(s.fit.se[i], c.se[i + 1], 1e-14, "se");
        }
        near_expect(s.fit.resvar, c.resvar, 1e-14, "resvar");
        near_expect(s.fit.var_y, c.var_y, 1e-14, "var_y");
        near_expect(s.fit.r2, c.r2, 1e-14, "R^2");
        near_expect(s.fit.r2_shown, c.r2, 1e-14, "R^2 shown");
        release(&s);
    }
}

TEST(RegressionModel, DependentRegressorAtThePivotThreshold) {
    // Correlation matrices of three regressors (and no regressand): the pivot of regressor i is
    // 1 minus its squared multiple correlation with those before it.
    const double half = std::sqrt(0.5);
    const double r16 = std::sqrt(1 - 1e-16); // rounds to 1 - 2^-53 or 1: a pivot of 1e-16 or 0
    const double r14 = std::sqrt(1 - 1e-14);
    struct pivot_case {
        const char* label;
        double r01, r02, r12;
        double d0;     // the first diagonal element: the first regressor's own pivot
        int dependent; // -1: none
    };
    const pivot_case cases[] = {
        {"independent", 0.3, -0.2, 0.5, 1, -1},
        {"correlation exactly 1", 1, 0.2, 0.2, 1, 1},
        {"third is the sum of the first two", 0, half, half, 1, 2},
        {"pivot near 1e-16", r16, 0, 0, 1, 1},
        {"pivot near 1e-14", r14, 0, 0, 1, -1},
        {"pivot 1e-16", 0, 0, 0, 1e-16, 0},
        {"pivot 1e-15 itself", 0, 0, 0, 1e-15, 0},
        {"pivot 2e-15", 0, 0, 0, 2e-15, -1},
        {"pivot 1e-14", 0, 0, 0, 1e-14, -1},
    };
    for (const pivot_case& c : cases) {
        SCOPED_TRACE(c.label);
        moments_data d;
        d.m = 3;
        d.r = {c.d0, c.r01, c.r02, c.r01, 1, c.r12, c.r02, c.r12, 1};
        d.means = {1, 2, 3};
        d.std_devs = {1, 1, 1};
        d.used = d.considered = 10;
        solved s;
        for (int i = 0; i < 3; ++i)
            s.regressors.push_back(static_cast<int16_t>(i));
        ASSERT_EQ(regression_model_create(&s.model, 3, s.regressors.data()), 1);
        regression_moments v = d.view();
        const int result = regression_model_factor(&s.model, &v, &s.dependent);
        if (c.dependent < 0) {
            EXPECT_EQ(result, 1);
            // Q is the inverse: Q R = I.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double t = 0;
                    for (int k = 0; k < 3; ++k)
                        t += regression_q(&s.model, i, k) * d.r[j * 3 + k];
                    EXPECT_NEAR(t, i == j ? 1.0 : 0.0, 1e-6) << i << " " << j;
                }
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(s.dependent, c.dependent);
        }
        release(&s);
    }
}

TEST(RegressionModel, WeightedFitAgreesWithLeastSquaresByQR) {
    // Three correlated regressors with means far from 0 and very different sizes, weights.
    std::mt19937_64 random(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> weight(0.2, 3.0);
    std::vector<std::vector<long double>> rows;
    std::vector<std::vector<long double>> x;
    std::vector<long double> y, w;
    for (int k = 0; k < 400; ++k) {
        // X1 and X2 correlate at 0.99995: R's condition number is about 10^4.
        const double u = noise(random), v = noise(random);
        const double x1 = 1e6 + 3 * u;
        const double x2 = 1e-3 * (u + 0.01 * v);
        const double x3 = -250 + 40 * noise(random);
        const double yy = 7 + 2 * x1 - 3000 * x2 + 0.5 * x3 + noise(random);
        rows.push_back({x1, x2, x3, yy});
        x.push_back({x1, x2, x3});
        y.push_back(yy);
        w.push_back(weight(random));
    }
    // The moments as LINREG's pass forms them, by the shared sums in double.
    correlation_sums sums;
    ASSERT_EQ(correlation_sums_create(&sums, 4), 1);
    correlation_sums_clear(&sums);
    for (size_t k = 0; k < rows.size(); ++k) {
        for (int i = 0; i < 4; ++i)
            sums.current[i] = static_cast<double>(rows[k][i]);
        correlation_sums_add(&sums, static_cast<double>(w[k]));
    }
    ASSERT_EQ(correlation_sums_finish(&sums), 1);
    moments_data d;
    d.m = 4;
    d.r.assign(sums.matrix, sums.matrix + 16);
    d.means.assign(sums.sums, sums.sums + 4);
    d.std_devs.assign(sums.std_devs, sums.std_devs + 4);
    d.used = d.considered = sums.used;
    correlation_sums_release(&sums);

    solved s;
    solve(d, 3, 3, &s);
    ASSERT_EQ(s.factored, 1);
    const least_squares ls = least_squares_solve(x, y, w);
    near_expect(s.fit.b0, ls.b[0], 1e-10, "b0");
    near_expect(s.fit.se0, ls.se[0], 1e-10, "se0");
    for (int i = 0; i < 3; ++i) {
        near_expect(s.fit.b[i], ls.b[i + 1], 1e-10, "b");
        near_expect(s.fit.se[i], ls.se[i + 1], 1e-10, "se");
    }
    near_expect(s.fit.resvar, ls.resvar, 1e-10, "resvar");
    near_expect(s.fit.var_y, ls.var_y, 1e-10, "var_y");
    near_expect(s.fit.r2, ls.r2, 1e-12, "R^2");
    release(&s);
}

} // namespace
