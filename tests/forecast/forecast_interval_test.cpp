// FORECAST's prediction intervals: the normal quantile, the closed form of the additive
// family's forecast variance against the effect of one error followed through the recursions
// of the second implementation, and the coverage of the intervals on series simulated from
// known models of each family.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

#include "kit/data/data_file.h"
#include "modules/forecast/forecast_estimate.h"
#include "modules/forecast/forecast_interval.h"
#include "tests/forecast/forecast_reference.h"
#include "tests/support/memory_host.h"

namespace {

namespace ref = forecast_reference;
using ld = long double;

TEST(forecast_interval, normal_quantiles) {
    // Quantiles of the standard normal distribution, to 16 digits.
    struct quantile_case {
        double p, z;
    };
    const quantile_case cases[] = {
        {0.5, 0},
        {0.75, 0.6744897501960817},
        {0.9, 1.2815515655446004},
        {0.975, 1.959963984540054},
        {0.995, 2.5758293035489004},
        {0.9995, 3.2905267314918945},
        {0.1, -1.2815515655446004},
    };
    for (const quantile_case& k : cases) {
        SCOPED_TRACE(k.p);
        EXPECT_NEAR(normal_quantile(k.p), k.z, 1e-13);
    }
}

// The variance of the h-step error is the variance of one error times 1 plus the squares of
// the effects that an error j = 1 .. h - 1 steps before has on the forecast. The effect is
// followed here through the recursions: the forecast from a run that took the forecasts as
// observations up to one that took its forecast plus 1.
TEST(forecast_interval, additive_variance_against_errors_followed_through_the_recursions) {
    struct variance_case {
        int period;
        ld alpha, gamma, beta;
    };
    const variance_case cases[] = {{12, 0.3L, 0.2L, 0.05L},
                                   {4, 0.7L, 0.5L, 0.3L},
                                   {7, 0.1L, 0.9L, 0.0L},
                                   {1, 0.5L, 0.5L, 0.5L}};
    const int ahead = 30;
    const ld variance = 2.5L;
    for (const variance_case& k : cases) {
        SCOPED_TRACE(k.period);
        const int nobs = 4 * k.period + 3;
        const std::vector<double> series = ref::seasonal(nobs, k.period, 3, 11);
        std::vector<ld> y(series.begin(), series.end());
        const ref::model model{ref::additive, k.period, 1};
        const ref::run base =
            ref::fixed_parameters(y, nobs, model, k.alpha, k.gamma, k.beta, ahead);
        const ref::start_state st =
            ref::start_backcast(ref::recursion(ref::reversed(y, nobs), nobs, model,
                                               ref::start(ref::reversed(y, nobs), model), k.alpha,
                                               k.gamma, k.beta, k.period),
                                nobs, k.period);
        std::vector<double> v(ahead + 1);
        additive_error_variances(hw_parameters{double(k.alpha), double(k.gamma), double(k.beta)},
                                 k.period, double(variance), ahead, v.data());
        for (int h = 1; h <= ahead; ++h) {
            ld sum = 1;
            for (int j = 1; j < h; ++j) {
                // Observations up to nobs + j: the forecasts, the last one plus 1.
                std::vector<ld> moved(base.y.begin(), base.y.begin() + nobs + j + 1);
                moved[nobs + j] += 1;
                const ref::run r =
                    ref::recursion(moved, nobs + j, model, st, k.alpha, k.gamma, k.beta, h - j);
                const ld effect = r.F[nobs + h] - base.F[nobs + h];
                sum += effect * effect;
            }
            EXPECT_NEAR(v[h], double(variance * sum), 1e-9 * double(variance * sum)) << h;
        }
    }
}

// The errors' mean square is widened by (n + k) / (n - k), k being only what the fit
// estimated: PAR's smoothing parameters are given, and a model without a slope has neither
// a(slope) nor a start slope. The errors are those of the observations as loaded (a missing
// one has none).
TEST(forecast_interval, widening_counts_only_the_values_fitted) {
    struct widening_case {
        const char* label;
        int fixed, level_only, period;
        int k; // values fitted, counted by hand
    };
    const widening_case cases[] = {
        {"estimated", 0, 0, 4, 9},      {"PAR", 1, 0, 4, 6},
        {"no slope", 0, 1, 4, 7},       {"no slope, PAR", 1, 1, 4, 5},
        {"monthly, PAR", 1, 0, 12, 14}, {"monthly", 0, 0, 12, 17},
        {"no period, PAR", 1, 0, 1, 3},
    };
    memory_host h;
    memory_host_open(&h, {}, {" x"});
    const int nobs = 40;
    for (const widening_case& k : cases) {
        SCOPED_TRACE(k.label);
        hw_series m;
        m.nobs = nobs;
        m.period = k.period;
        m.level_only = k.level_only;
        ASSERT_EQ(hw_series_allocate(&m, nobs + 2), 1);
        std::vector<double> observed(nobs + 1);
        ld squares = 0;
        int count = 0;
        for (int i = 1; i <= nobs; ++i) {
            m.F[i] = 10 + i % 7;
            observed[i] = i == 13 ? MISSING_VALUE : m.F[i] + (i % 5) * 0.25 - 0.5;
            if (observed[i] == MISSING_VALUE) continue;
            squares += ld(observed[i] - m.F[i]) * ld(observed[i] - m.F[i]);
            ++count;
        }
        EXPECT_EQ(hw_fitted_count(&m, k.fixed), k.k);
        const ld want = squares / count * (count + k.k) / (count - k.k);
        EXPECT_NEAR(residual_variance(&m, hw_fitted_count(&m, k.fixed), observed.data()),
                    double(want), 1e-14 * double(want));
        hw_series_release(&m);
    }
    memory_host_close(&h);
}

// ---- Coverage on simulated series ----------------------------------------------------------

// A known model to simulate series from.
struct coverage_case {
    const char* label;
    ref::family_kind family;
    double c;
    double sd; // deviation of the errors on the family's scale
    int period, nobs;
};

// The share of the simulated futures (one period) inside the bounds at 80 % and 95 %,
// estimated as FORECAST estimates (start values backcast, the parameters searched, outliers
// replaced as by default), over many series of the model: within 3 points of the percentage.
void coverage_check(const coverage_case& k, int replications) {
    memory_host h;
    memory_host_open(&h, {}, {" x"});
    SCOPED_TRACE(k.label);
    const int period = k.period, nobs = k.nobs, ahead = k.period;
    uint64_t state = 99;
    const double percents[2] = {80, 95};
    int inside[2] = {0, 0};
    for (int rep = 0; rep < replications; ++rep) {
        const std::vector<double> y =
            ref::simulated(k.family, k.c, period, nobs + ahead, 0.3L, 0.2L, 0.05L, k.sd, &state);
        hw_series m;
        m.nobs = nobs;
        m.period = period;
        m.c = k.c;
        m.family = hw_family_of(k.c);
        ASSERT_EQ(hw_series_allocate(&m, nobs + ahead + 1), 1);
        for (int i = 1; i <= nobs; ++i)
            m.y[i] = y[i];
        hw_estimate e;
        outlier_record o;
        forecast_estimate(&m, &e, &o, ahead);
        for (int q = 0; q < 2; ++q) {
            std::vector<double> lower(ahead + 1), upper(ahead + 1);
            ASSERT_EQ(interval_bounds(&m, e.forward, hw_fitted_count(&m, 0), percents[q], ahead,
                                      y.data(), lower.data(), upper.data()),
                      1);
            for (int j = 1; j <= ahead; ++j)
                inside[q] += lower[j] <= y[nobs + j] && y[nobs + j] <= upper[j];
        }
        hw_series_release(&m);
    }
    for (int q = 0; q < 2; ++q) {
        const double share = 100.0 * inside[q] / (replications * ahead);
        EXPECT_NEAR(share, percents[q], 3) << percents[q];
    }
    memory_host_close(&h);
}

// Monthly series of 10 years, quarterly ones of 10 and monthly ones of 4.
TEST(forecast_interval, coverage_of_the_additive_closed_form) {
    for (const coverage_case& k : {coverage_case{"monthly", ref::additive, 1, 1.5, 12, 120},
                                   coverage_case{"quarterly", ref::additive, 1, 1.5, 4, 40},
                                   coverage_case{"short", ref::additive, 1, 1.5, 12, 48}})
        coverage_check(k, 200);
}

TEST(forecast_interval, coverage_of_the_simulated_multiplicative_family) {
    for (const coverage_case& k : {coverage_case{"monthly", ref::multiplicative, 0, 0.03, 12, 120},
                                   coverage_case{"quarterly", ref::multiplicative, 0, 0.03, 4, 40},
                                   coverage_case{"short", ref::multiplicative, 0, 0.03, 12, 48}})
        coverage_check(k, 200);
}

TEST(forecast_interval, coverage_of_the_simulated_power_family) {
    coverage_check({"quarterly", ref::power, 0.5, 0.15, 4, 60}, 200);
}

} // namespace
