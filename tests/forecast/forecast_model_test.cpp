// FORECAST's model and minimiser: the recursions of the three families, the start values and
// the criterion against a second implementation in long double, the autocorrelations, and the
// simplex search with its tolerance schedule, keys and progress lines.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "modules/forecast/holt_winters.h"
#include "modules/forecast/simplex.h"
#include "platform/console.h"
#include "tests/forecast/forecast_reference.h"
#include "tests/support/memory_host.h"

namespace {

using ld = long double;

namespace ref = forecast_reference;

// The reference model of a series record.
ref::model ref_model_of(const hw_series& m) {
    return {ref::family_of(m.c), m.period, m.c};
}

// The observations of a series record in long double.
std::vector<ld> ref_values(const hw_series& m) {
    return std::vector<ld>(m.y, m.y + m.nobs + 1);
}

// The start state held by a series record.
ref::start_state start_held(const hw_series& m) {
    ref::start_state st;
    st.L0 = m.L[0];
    st.T0 = m.T[0];
    for (int j = 1; j <= m.period; ++j)
        st.S0.push_back(m.S[j - m.period]);
    return st;
}

// ---- Series for the tests ------------------------------------------------------------------

using forecast_reference::noise;

// A series of nobs values: a level of 50 rising by trend, a sine season of the period with
// amplitude, and noise of the given size.
std::vector<double> seasonal_series(int nobs, int period, double trend, double amplitude,
                                    double noise_size, uint64_t seed) {
    std::vector<double> y(nobs + 1, 0);
    uint64_t state = seed;
    for (int i = 1; i <= nobs; ++i)
        y[i] = 50 + trend * i + amplitude * sin(2 * M_PI * i / period) + noise_size * noise(&state);
    return y;
}

// A series record over the values, with room for extra forecasts.
struct series_fixture {
    hw_series m;
    series_fixture(const std::vector<double>& y, int period, double c, int extra = 0) {
        m.nobs = static_cast<int32_t>(y.size()) - 1;
        m.period = period;
        m.c = c;
        m.family = hw_family_of(c);
        EXPECT_EQ(hw_series_allocate(&m, m.nobs + std::max(extra, period) + 1), 1);
        for (int i = 1; i <= m.nobs; ++i)
            m.y[i] = y[i];
    }
    ~series_fixture() { hw_series_release(&m); }
};

// Relative difference, with a floor of 1 for values near 0.
double relative(double got, ld want) {
    return static_cast<double>(fabsl(static_cast<ld>(got) - want) / fmaxl(1, fabsl(want)));
}

// ---- Start values --------------------------------------------------------------------------

TEST(hw_model, start_values_of_each_family) {
    struct start_case {
        const char* label;
        double c;
        int period;
    };
    const start_case cases[] = {
        {"additive", 1, 12},      {"multiplicative", 0, 12}, {"power 0.5", 0.5, 7},
        {"power 2", 2, 4},        {"period 1", 1, 1},        {"multiplicative 64", 0, 64},
        {"power 1.5, 5", 1.5, 5},
    };
    for (const start_case& k : cases) {
        SCOPED_TRACE(k.label);
        series_fixture f(seasonal_series(3 * k.period + 5, k.period, 0.4, 6, 2, 7), k.period, k.c);
        hw_start(&f.m);
        const ref::start_state want = ref::start(ref_values(f.m), ref_model_of(f.m));
        EXPECT_LT(relative(f.m.L[0], want.L0), 1e-13);
        EXPECT_LT(relative(f.m.T[0], want.T0), 1e-13);
        for (int j = 1; j <= k.period; ++j)
            EXPECT_LT(relative(f.m.S[j - k.period], want.S0[j - 1]), 1e-12) << "j=" << j;
    }
}

// ---- The recursions and the criterion ----------------------------------------------------

TEST(hw_model, recursions_of_each_family_follow_the_second_implementation) {
    struct model_case {
        const char* label;
        double c;
        int period;
        double alpha, gamma, beta;
        int extra;
    };
    const model_case cases[] = {
        {"additive", 1, 12, 0.3, 0.2, 0.1, 12},
        {"additive, period 1", 1, 1, 0.6, 0.4, 0.2, 3},
        {"multiplicative", 0, 12, 0.2, 0.1, 0.05, 18},
        {"multiplicative, period 4", 0, 4, 0.9, 0.7, 0.5, 4},
        {"power 0.5", 0.5, 7, 0.4, 0.3, 0.1, 7},
        {"power 2", 2, 6, 0.25, 0.5, 0.15, 6},
        {"parameters outside [0, 1]", 1, 12, -0.1, 1.2, 0.5, 0},
        {"all outside", 0, 5, 1.5, -0.3, -0.05, 5},
        {"parameters at the bounds", 1, 3, 1, 0, 1, 3},
    };
    for (const model_case& k : cases) {
        SCOPED_TRACE(k.label);
        const int nobs = 8 * k.period + 11;
        series_fixture f(seasonal_series(nobs, k.period, 0.3, 5, 3, 11), k.period, k.c, k.extra);
        hw_start(&f.m);
        const hw_parameters p{k.alpha, k.gamma, k.beta};
        const ref::run r = ref::recursion(ref_values(f.m), nobs, ref_model_of(f.m), start_held(f.m),
                                          k.alpha, k.gamma, k.beta, k.extra);
        EXPECT_LT(relative(hw_criterion(&f.m, p), r.mse), 1e-11);
        for (int i = 1; i <= nobs; ++i) {
            ASSERT_LT(relative(f.m.F[i], r.F[i]), 1e-11) << "F i=" << i;
            ASSERT_LT(relative(f.m.L[i], r.L[i]), 1e-11) << "L i=" << i;
            ASSERT_LT(relative(f.m.T[i], r.T[i]), 1e-11) << "T i=" << i;
            ASSERT_LT(relative(f.m.S[i], r.season(i)), 1e-11) << "S i=" << i;
        }
        // The run goes on past nobs with the forecasts as observations.
        hw_run(&f.m, p, k.extra);
        for (int i = 1; i <= nobs + k.extra; ++i) {
            ASSERT_LT(relative(f.m.F[i], r.F[i]), 1e-11) << "run F i=" << i;
            ASSERT_LT(relative(f.m.y[i], r.y[i]), 1e-11) << "run y i=" << i;
            ASSERT_LT(relative(f.m.L[i], r.L[i]), 1e-11) << "run L i=" << i;
            ASSERT_LT(relative(f.m.T[i], r.T[i]), 1e-11) << "run T i=" << i;
            ASSERT_LT(relative(f.m.S[i], r.season(i)), 1e-11) << "run S i=" << i;
        }
    }
}

// With every parameter 0 the additive model keeps its start: a straight line plus the start
// pattern.
TEST(hw_model, zero_parameters_keep_the_start_pattern) {
    series_fixture f(seasonal_series(40, 6, 0.5, 4, 2, 3), 6, 1, 6);
    hw_start(&f.m);
    hw_run(&f.m, hw_parameters{0, 0, 0}, 6);
    for (int i = 1; i <= 46; ++i) {
        const int j = (i - 1) % 6 + 1;
        const ld want = static_cast<ld>(f.m.L[0]) + static_cast<ld>(i) * f.m.T[0] + f.m.S[j - 6];
        EXPECT_LT(relative(f.m.F[i], want), 1e-12) << "i=" << i;
    }
}

// The penalty multiplies the sum by 2 for a parameter of -0.1 and by 3 for one of 1.2; only
// the parameter that is outside counts.
TEST(hw_model, penalty_factors_outside_the_unit_interval) {
    const std::vector<double> y = seasonal_series(30, 5, 0, 3, 1, 5);
    series_fixture f(y, 5, 1);
    hw_start(&f.m);
    struct penalty_case {
        hw_parameters p;
        double factor;
    };
    const penalty_case cases[] = {
        {{-0.1, 0.5, 0.5}, 2}, {{0.5, 1.2, 0.5}, 3}, {{0.5, 0.5, -0.1}, 2},
        {{-0.1, 1.2, 0.5}, 6}, {{0, 1, 0.5}, 1},
    };
    for (const penalty_case& k : cases) {
        const ref::run r = ref::recursion(ref_values(f.m), 30, ref_model_of(f.m), start_held(f.m),
                                          k.p.alpha, k.p.gamma, k.p.beta, 0);
        ld squares = 0;
        for (int i = 1; i <= 30; ++i)
            squares += (r.F[i] - r.y[i]) * (r.F[i] - r.y[i]);
        // A level parameter below 0 amplifies rounding a little at every step.
        EXPECT_LT(relative(hw_criterion(&f.m, k.p), squares * k.factor / 30), 1e-10) << k.factor;
    }
}

// With c = 1 the transform family is the additive one (g and h are the identity).
TEST(hw_model, power_family_at_one_is_additive) {
    const std::vector<double> y = seasonal_series(60, 12, 0.2, 5, 2, 9);
    series_fixture a(y, 12, 1);
    series_fixture b(y, 12, 1);
    b.m.family = hw_power;
    hw_start(&a.m);
    hw_start(&b.m);
    const hw_parameters p{0.3, 0.2, 0.1};
    EXPECT_NEAR(hw_criterion(&a.m, p), hw_criterion(&b.m, p), 1e-9 * hw_criterion(&a.m, p));
    for (int i = 1; i <= 60; ++i)
        EXPECT_NEAR(a.m.F[i], b.m.F[i], 1e-9) << i;
}

TEST(hw_model, signed_power_and_transform_pair) {
    EXPECT_EQ(hw_spow(0, 0.5), 0);
    EXPECT_DOUBLE_EQ(hw_spow(4, 0.5), 2);
    EXPECT_DOUBLE_EQ(hw_spow(-4, 0.5), -2);
    for (double c : {0.25, 0.5, 2.0, 3.0})
        for (double x : {0.5, 1.0, 7.0, 120.0})
            EXPECT_NEAR(hw_transform_inverse(hw_transform(x, c), c), x, 1e-12 * x) << c << " " << x;
}

TEST(hw_model, series_reverse_in_place) {
    double y[] = {99, 1, 2, 3, 4, 5};
    series_reverse(y, 5);
    EXPECT_EQ(std::vector<double>(y, y + 6), (std::vector<double>{99, 5, 4, 3, 2, 1}));
    series_reverse(y, 4);
    EXPECT_EQ(std::vector<double>(y, y + 6), (std::vector<double>{99, 2, 3, 4, 5, 1}));
}

// ---- Autocorrelations ----------------------------------------------------------------------

TEST(hw_model, residual_autocorrelations_about_the_mean) {
    const std::vector<double> y = seasonal_series(50, 10, 0.1, 4, 3, 21);
    series_fixture f(y, 10, 1);
    uint64_t state = 99;
    for (int i = 1; i <= 50; ++i)
        f.m.F[i] = y[i] + 2 * noise(&state) + 0.5 * sin(i);
    residual_autocorrelations(&f.m, 10);
    ld mean = 0, squares = 0;
    for (int i = 1; i <= 50; ++i) {
        const ld e = static_cast<ld>(y[i]) - f.m.F[i];
        mean += e / 50;
        squares += e * e;
    }
    const ld v = squares / 50 - mean * mean;
    for (int k = 1; k <= 10; ++k) {
        ld products = 0;
        for (int i = 1; i <= 50 - k; ++i)
            products += ((static_cast<ld>(y[i + k]) - f.m.F[i + k]) - mean) *
                        ((static_cast<ld>(y[i]) - f.m.F[i]) - mean);
        EXPECT_NEAR(f.m.r[k], static_cast<double>(products / (50 - k) / v), 1e-12) << k;
    }
    // Residuals without variance give 0 at every lag.
    for (int i = 1; i <= 50; ++i)
        f.m.F[i] = y[i] - 3;
    residual_autocorrelations(&f.m, 10);
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(f.m.r[k], 0) << k;
}

// ---- The simplex minimiser -----------------------------------------------------------------

// A host in memory for the keyboard and the screen, with scripted keys.
class simplex_test : public ::testing::Test {
  protected:
    void open(const std::string& keys) {
        host_settings settings;
        settings.keys = keys;
        settings.keys_scripted = 1;
        memory_host_open(&h, settings, {" x"});
    }
    void TearDown() override { memory_host_close(&h); }

    std::vector<std::string> message_rows() const { return memory_host_message_rows(&h); }

    memory_host h;
};

const double unit_steps[] = {0.1, 0.1, 0.1};
const char* const parameter_names[] = {"a(level)", "a(seasonal)", "a(slope)"};

simplex_options forecast_options() {
    simplex_options o;
    o.steps = unit_steps;
    o.names = parameter_names;
    o.criterion_name = "MSE";
    return o;
}

// A function that counts its evaluations and pushes a key after a given number of them.
struct counted_function {
    int evaluations = 0;
    int key_after = -1; // push '.' after this many evaluations; -1 never
    double (*shape)(const double* x) = nullptr;
};

double counted_call(const double* x, void* context) {
    auto* f = static_cast<counted_function*>(context);
    if (++f->evaluations == f->key_after) key_push('.');
    return f->shape(x);
}

double constant_shape(const double*) {
    return 4.0;
}

// A bowl with its minimum at (0.3, 0.7, 0.2), stretched and turned.
double bowl_shape(const double* x) {
    const double a = x[0] - 0.3, b = x[1] - 0.7, c = x[2] - 0.2;
    return 1 + 3 * a * a + b * b + 0.5 * c * c + a * b;
}

// A narrow curved valley that takes hundreds of evaluations at a tolerance of 0.
double valley_shape(const double* x) {
    const double a = x[1] - x[0] * x[0];
    return 100 * a * a + (1 - x[0]) * (1 - x[0]) + x[2] * x[2] + 1e-3;
}

// The tolerance test first runs at iteration 20 against 1e100, so even a flat function is
// searched for 40 iterations: 4 start evaluations and one per iteration before the 40th.
TEST_F(simplex_test, tolerance_test_every_20th_iteration) {
    open("");
    counted_function f;
    f.shape = constant_shape;
    double x[3] = {0.5, 0.5, 0.5};
    double fmin = 0;
    EXPECT_EQ(simplex_minimise(x, &fmin, 3, counted_call, &f, forecast_options()), 43);
    EXPECT_EQ(f.evaluations, 43);
    EXPECT_EQ(fmin, 4.0);
}

TEST_F(simplex_test, finds_the_minimum_of_a_bowl) {
    open("");
    counted_function f;
    f.shape = bowl_shape;
    double x[3] = {0.5, 0.5, 0.5};
    double fmin = 0;
    simplex_options o = forecast_options();
    o.tolerance = 1e-12;
    int interrupted = 0;
    o.interrupted = &interrupted;
    const int evaluations = simplex_minimise(x, &fmin, 3, counted_call, &f, o);
    EXPECT_EQ(evaluations, f.evaluations);
    EXPECT_EQ(interrupted, 0);
    EXPECT_NEAR(x[0], 0.3, 1e-4);
    EXPECT_NEAR(x[1], 0.7, 1e-4);
    EXPECT_NEAR(x[2], 0.2, 1e-4);
    EXPECT_EQ(fmin, bowl_shape(x));
}

// The bowl where a parameter is above 0.55, and not a number (or an overflow) there.
double bowl_fenced_shape(const double* x) {
    if (x[1] > 0.55) return x[0] > 0.5 ? HUGE_VAL : NAN;
    return bowl_shape(x);
}

// The minimum of the bowl with x[1] at most 0.55: b = 0.55, a = 0.3 - (0.55 - 0.7) / 6.
TEST_F(simplex_test, values_that_are_not_finite_rank_worst) {
    open("");
    counted_function f;
    f.shape = bowl_fenced_shape;
    double x[3] = {0.5, 0.5, 0.5}; // the start vertex of x[1] + 0.1 is fenced off
    double fmin = 0;
    simplex_options o = forecast_options();
    o.tolerance = 1e-12;
    simplex_minimise(x, &fmin, 3, counted_call, &f, o);
    EXPECT_NEAR(x[0], 0.3 + 0.15 / 6, 1e-3);
    EXPECT_NEAR(x[1], 0.55, 1e-3);
    EXPECT_NEAR(x[2], 0.2, 1e-3);
    EXPECT_EQ(fmin, bowl_shape(x));
}

// "." ends the search at once with the best of the start vertices, and says so.
TEST_F(simplex_test, dot_ends_the_search_at_once) {
    open(".");
    counted_function f;
    f.shape = bowl_shape;
    double x[3] = {0.5, 0.5, 0.5};
    double fmin = 0;
    int interrupted = 0;
    simplex_options o = forecast_options();
    o.interrupted = &interrupted;
    EXPECT_EQ(simplex_minimise(x, &fmin, 3, counted_call, &f, o), 4);
    EXPECT_EQ(interrupted, 1);
    // The start vertices: (0.5,0.5,0.5) and one step of 0.1 along each coordinate.
    double best[3] = {0.5, 0.5, 0.5};
    double best_value = bowl_shape(best);
    for (int k = 0; k < 3; ++k) {
        double v[3] = {0.5, 0.5, 0.5};
        v[k] += 0.1;
        if (bowl_shape(v) < best_value) {
            best_value = bowl_shape(v);
            for (int j = 0; j < 3; ++j)
                best[j] = v[j];
        }
    }
    EXPECT_EQ(fmin, best_value);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(x[j], best[j]);
}

// Another key shows the best vertex at every iteration; a second one hides it again.
TEST_F(simplex_test, other_keys_switch_the_display) {
    open("a");
    counted_function f;
    f.shape = constant_shape;
    double x[3] = {0.5, 0.5, 0.5};
    double fmin = 0;
    simplex_minimise(x, &fmin, 3, counted_call, &f, forecast_options());
    // 40 iterations each show a line; the last shows the 43 evaluations. Of equal values the
    // second vertex ranks best.
    std::vector<std::string> rows = message_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "MSE=4 a(level)=0.6 a(seasonal)=0.5 a(slope)=0.5 nf=43");
    EXPECT_EQ(rows.size(), 10u); // the message area is full of them

    memory_host_close(&h);
    open("ab");
    // The key "a" comes at iteration 1, "b" at iteration 2: one line only.
    f.evaluations = 0;
    cursor_set(25, 1);
    simplex_minimise(x, &fmin, 3, counted_call, &f, forecast_options());
    rows = message_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(0, 6), "MSE=4 ");
    EXPECT_EQ(rows[0].substr(rows[0].size() - 5), " nf=4");
}

// A progress line every 200 evaluations until the search is ended.
TEST_F(simplex_test, progress_line_every_200_evaluations) {
    open("");
    counted_function f;
    f.shape = valley_shape;
    f.key_after = 450;
    double x[3] = {-1.2, 1, 0.5};
    double fmin = 0;
    simplex_options o = forecast_options();
    o.tolerance = 0;
    const int evaluations = simplex_minimise(x, &fmin, 3, counted_call, &f, o);
    EXPECT_GE(evaluations, 450);
    EXPECT_LT(evaluations, 460);
    std::vector<std::string> rows = message_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].starts_with(" nf=20")) << rows[0];
    EXPECT_TRUE(rows[0].ends_with("  To interrupt, press '.'")) << rows[0];
    EXPECT_TRUE(rows[1].starts_with(" nf=40")) << rows[1];
}

TEST_F(simplex_test, dimension_out_of_range) {
    open("");
    double x[1] = {0};
    double fmin = 0;
    EXPECT_EQ(simplex_minimise(x, &fmin, 0, counted_call, nullptr, forecast_options()), -1);
    EXPECT_EQ(simplex_minimise(x, &fmin, simplex_dimension_max + 1, counted_call, nullptr,
                               forecast_options()),
              -1);
}

// ---- The estimate is a local minimum -------------------------------------------------------

struct criterion_context {
    hw_series* m;
};

double criterion_call(const double* x, void* context) {
    return hw_criterion(static_cast<criterion_context*>(context)->m,
                        hw_parameters{x[0], x[1], x[2]});
}

// After the search no small step of any parameter lowers the MSE by more than the tolerance
// allows (0.5 %), in each family.
TEST_F(simplex_test, estimate_is_a_local_minimum) {
    open("");
    struct minimum_case {
        const char* label;
        double c;
        int period;
    };
    const minimum_case cases[] = {{"additive", 1, 12}, {"multiplicative", 0, 4}, {"power", 0.5, 7}};
    for (const minimum_case& k : cases) {
        SCOPED_TRACE(k.label);
        series_fixture f(seasonal_series(10 * k.period, k.period, 0.2, 8, 4, 17), k.period, k.c);
        hw_start(&f.m);
        criterion_context context{&f.m};
        double x[3] = {0.5, 0.5, 0.5};
        double fmin = 0;
        simplex_minimise(x, &fmin, 3, criterion_call, &context, forecast_options());
        EXPECT_EQ(fmin, hw_criterion(&f.m, hw_parameters{x[0], x[1], x[2]}));
        for (int j = 0; j < 3; ++j)
            for (double step : {-0.05, -0.02, -0.01, 0.01, 0.02, 0.05}) {
                double moved[3] = {x[0], x[1], x[2]};
                moved[j] += step;
                const double value =
                    hw_criterion(&f.m, hw_parameters{moved[0], moved[1], moved[2]});
                EXPECT_GE(value, fmin * (1 - 0.005)) << "parameter " << j << " step " << step;
            }
    }
}

} // namespace
