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
#include "tests/support/memory_host.h"

namespace {

using ld = long double;

// ---- The second implementation, in long double ------------------------------------------

ld ref_spow(ld x, ld p) {
    if (x == 0) return 0;
    return x > 0 ? powl(x, p) : -powl(-x, p);
}
ld ref_g(ld x, ld c) {
    return c + (ref_spow(x, c) - 1) / c;
}
ld ref_h(ld u, ld c) {
    return ref_spow(c * (u - c) + 1, 1 / c);
}

// The state of a reference run: level, slope, seasonal (offset by 64) and predictions.
struct ref_run {
    std::vector<ld> F, L, T, S, y;
    ld& s_at(int i) { return S[static_cast<size_t>(i + 64)]; }
};

// Runs the recursion of the family over 1 .. nobs + extra from the start state of m, with
// forecasts standing in for the observations after nobs. Returns the penalised mean squared
// one-step error over 1 .. nobs.
ld ref_model(const hw_series& m, ld alpha, ld gamma, ld beta, int extra, ref_run* out) {
    const int s = m.period;
    const int end = m.nobs + extra;
    ref_run& r = *out;
    r.F.assign(end + 1, 0);
    r.L.assign(end + 1, 0);
    r.T.assign(end + 1, 0);
    r.S.assign(end + 1 + 64, 0);
    r.y.assign(end + 1, 0);
    r.L[0] = m.L[0];
    r.T[0] = m.T[0];
    for (int j = 1 - s; j <= 0; ++j)
        r.s_at(j) = m.S[j];
    const ld c = m.c;
    ld sum = 0;
    for (int i = 1; i <= end; ++i) {
        const ld base = r.L[i - 1] + r.T[i - 1];
        const ld season = r.s_at(i - s);
        switch (m.family) {
        case hw_additive:
            r.F[i] = base + season;
            break;
        case hw_multiplicative:
            r.F[i] = base * season;
            break;
        case hw_power:
            r.F[i] = ref_h(ref_g(base, c) + ref_g(season, c), c);
            break;
        }
        r.y[i] = i <= m.nobs ? static_cast<ld>(m.y[i]) : r.F[i];
        const ld y = r.y[i];
        switch (m.family) {
        case hw_additive:
            r.L[i] = (1 - alpha) * base + alpha * (y - season);
            r.s_at(i) = gamma * (y - r.L[i]) + (1 - gamma) * season;
            break;
        case hw_multiplicative:
            r.L[i] = (1 - alpha) * base + alpha * y / season;
            r.s_at(i) = gamma * y / r.L[i] + (1 - gamma) * season;
            break;
        case hw_power:
            r.L[i] = (1 - alpha) * base + alpha * ref_h(ref_g(y, c) - ref_g(season, c), c);
            r.s_at(i) = gamma * ref_h(ref_g(y, c) - ref_g(r.L[i], c), c) + (1 - gamma) * season;
            break;
        }
        r.T[i] = beta * (r.L[i] - r.L[i - 1]) + (1 - beta) * r.T[i - 1];
        if (i <= m.nobs) sum += (r.F[i] - y) * (r.F[i] - y);
    }
    for (ld a : {alpha, gamma, beta}) {
        if (a < 0) sum *= 1 - 10 * a;
        if (a > 1) sum *= 1 + 10 * (a - 1);
    }
    return sum / m.nobs;
}

// The three-period start of the family on the first three periods of m.y.
void ref_start(const hw_series& m, ld* L0, ld* T0, std::vector<ld>* S) {
    const int s = m.period;
    const ld c = m.c;
    ld M[3];
    for (int q = 0; q < 3; ++q) {
        M[q] = 0;
        for (int j = 1; j <= s; ++j)
            M[q] += m.y[q * s + j];
        M[q] /= s;
    }
    *T0 = (M[2] - M[0]) / (2 * s);
    *L0 = M[0] - s * *T0 / 2;
    S->assign(s, 0);
    for (int j = 1; j <= s; ++j) {
        ld mean = 0;
        for (int q = 0; q < 3; ++q) {
            const ld x = m.y[q * s + j];
            if (m.family == hw_additive) mean += (x - M[q]) / 3;
            if (m.family == hw_multiplicative) mean += x / (M[q] - ((s + 1) / 2.0L - j) * *T0) / 3;
            if (m.family == hw_power) mean += (ref_g(x, c) - ref_g(M[q], c)) / 3;
        }
        (*S)[j - 1] = m.family == hw_power ? ref_h(mean, c) : mean;
    }
    if (m.family == hw_multiplicative) {
        ld total = 0;
        for (ld v : *S)
            total += v;
        for (ld& v : *S)
            v /= total / s;
    }
}

// ---- Series for the tests ------------------------------------------------------------------

// A deterministic uniform number in [-0.5, 0.5) from a 64-bit LCG.
double noise(uint64_t* state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(*state >> 11) / 9007199254740992.0 - 0.5;
}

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
        ld L0, T0;
        std::vector<ld> S;
        ref_start(f.m, &L0, &T0, &S);
        EXPECT_LT(relative(f.m.L[0], L0), 1e-13);
        EXPECT_LT(relative(f.m.T[0], T0), 1e-13);
        for (int j = 1; j <= k.period; ++j)
            EXPECT_LT(relative(f.m.S[j - k.period], S[j - 1]), 1e-12) << "j=" << j;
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
        ref_run r;
        const ld mse = ref_model(f.m, k.alpha, k.gamma, k.beta, k.extra, &r);
        EXPECT_LT(relative(hw_criterion(&f.m, p), mse), 1e-11);
        for (int i = 1; i <= nobs; ++i) {
            ASSERT_LT(relative(f.m.F[i], r.F[i]), 1e-11) << "F i=" << i;
            ASSERT_LT(relative(f.m.L[i], r.L[i]), 1e-11) << "L i=" << i;
            ASSERT_LT(relative(f.m.T[i], r.T[i]), 1e-11) << "T i=" << i;
            ASSERT_LT(relative(f.m.S[i], r.s_at(i)), 1e-11) << "S i=" << i;
        }
        // The run goes on past nobs with the forecasts as observations.
        hw_run(&f.m, p, k.extra);
        for (int i = 1; i <= nobs + k.extra; ++i) {
            ASSERT_LT(relative(f.m.F[i], r.F[i]), 1e-11) << "run F i=" << i;
            ASSERT_LT(relative(f.m.y[i], r.y[i]), 1e-11) << "run y i=" << i;
            ASSERT_LT(relative(f.m.L[i], r.L[i]), 1e-11) << "run L i=" << i;
            ASSERT_LT(relative(f.m.T[i], r.T[i]), 1e-11) << "run T i=" << i;
            ASSERT_LT(relative(f.m.S[i], r.s_at(i)), 1e-11) << "run S i=" << i;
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
        ref_run r;
        ref_model(f.m, k.p.alpha, k.p.gamma, k.p.beta, 0, &r);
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

    // The rows of the message area that hold text.
    std::vector<std::string> message_rows() const {
        std::vector<std::string> rows;
        for (int row = 16; row <= 25; ++row) {
            std::string text = memory_host_row(&h, row);
            text.erase(text.find_last_not_of(' ') + 1);
            if (!text.empty()) rows.push_back(text);
        }
        return rows;
    }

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
    const int evaluations = simplex_minimise(x, &fmin, 3, counted_call, &f, o);
    EXPECT_EQ(evaluations, f.evaluations);
    EXPECT_NEAR(x[0], 0.3, 1e-4);
    EXPECT_NEAR(x[1], 0.7, 1e-4);
    EXPECT_NEAR(x[2], 0.2, 1e-4);
    EXPECT_EQ(fmin, bowl_shape(x));
}

// "." ends the search at once with the best of the start vertices.
TEST_F(simplex_test, dot_ends_the_search_at_once) {
    open(".");
    counted_function f;
    f.shape = bowl_shape;
    double x[3] = {0.5, 0.5, 0.5};
    double fmin = 0;
    EXPECT_EQ(simplex_minimise(x, &fmin, 3, counted_call, &f, forecast_options()), 4);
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
            for (double h : {-0.05, -0.02, -0.01, 0.01, 0.02, 0.05}) {
                double moved[3] = {x[0], x[1], x[2]};
                moved[j] += h;
                const double value =
                    hw_criterion(&f.m, hw_parameters{moved[0], moved[1], moved[2]});
                EXPECT_GE(value, fmin * (1 - 0.005)) << "parameter " << j << " step " << h;
            }
    }
}

} // namespace
