// The period judged from the data, the outlier step and the replacement of missing values.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "kit/data/data_file.h"
#include "modules/forecast/forecast_search.h"
#include "tests/forecast/forecast_reference.h"
#include "tests/support/memory_host.h"

namespace {

using forecast_reference::noise;
using forecast_reference::seasonal;

// A series record over values y[1 ..] in the family of c, with room for a judged period.
struct series_fixture {
    hw_series m;
    series_fixture(const std::vector<double>& y, double c = 1) {
        m.nobs = static_cast<int32_t>(y.size()) - 1;
        m.c = c;
        m.family = hw_family_of(c);
        EXPECT_EQ(hw_series_allocate(&m, m.nobs + hw_period_max + 1), 1);
        for (int i = 1; i <= m.nobs; ++i)
            m.y[i] = y[i];
    }
    ~series_fixture() { hw_series_release(&m); }
};

// A host in memory for the screen and the keyboard.
class search_test : public ::testing::Test {
  protected:
    void SetUp() override { open(""); }
    void TearDown() override { memory_host_close(&h); }
    void open(const std::string& keys) {
        host_settings settings;
        settings.keys = keys;
        settings.keys_scripted = 1;
        memory_host_open(&h, settings, {" x"});
    }
    std::vector<std::string> message_rows() const { return memory_host_message_rows(&h); }
    memory_host h;
};

TEST_F(search_test, period_judged_from_seasonal_series) {
    struct period_case {
        int period;
        int nobs;
        double c;
    };
    const period_case cases[] = {
        {4, 60, 1}, {7, 84, 1}, {12, 144, 1}, {24, 192, 1}, {12, 120, 0}, {7, 70, 0.5}, {4, 40, 1},
    };
    for (const period_case& k : cases) {
        SCOPED_TRACE(std::to_string(k.period) + " in " + std::to_string(k.nobs));
        series_fixture f(seasonal(k.nobs, k.period, 2, 13 + k.period), k.c);
        EXPECT_EQ(period_judge(&f.m, hw_period_max), k.period);
        EXPECT_EQ(message_rows().back(),
                  "period=" + std::to_string(k.period) + " (judged from data)");
    }
}

// No clear period: the answer is 1, and no period is announced on the screen.
TEST_F(search_test, white_noise_and_short_series_have_period_1) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        std::vector<double> y(121, 0);
        uint64_t state = seed;
        for (int i = 1; i <= 120; ++i)
            y[i] = 20 + noise(&state);
        series_fixture f(y);
        EXPECT_EQ(period_judge(&f.m, hw_period_max), 1) << seed;
    }
    // With 8 observations only periods 1 and 2 are tried: no ratio can be formed.
    series_fixture f(seasonal(8, 2, 0, 1));
    EXPECT_EQ(period_judge(&f.m, hw_period_max), 1);
    EXPECT_EQ(message_rows(), std::vector<std::string>{});
}

// The choice from the trial MSEs, on tables made for each rule. Every value is 10 but those
// listed; the penalised value of period k + 1 is mse[k] (1 + 0.03 k).
TEST(period_choice, penalty_depth_and_shorter_period) {
    struct choice_case {
        const char* label;
        int count;
        std::vector<std::pair<int, double>> set; // index, trial MSE
        int period;
    };
    const choice_case cases[] = {
        // Penalised 13 | 2.66 | 13.6 around index 11: depth 13 / 2.66 = 4.89.
        {"one deep minimum", 20, {{11, 2}}, 12},
        // Index 5 (11.2 | 2.53 | 11.8) is below 1.1 * 2.66 and 1.3 under both neighbours.
        {"a shorter period almost as good", 20, {{11, 2}, {5, 2.2}}, 6},
        // 2.6 * 1.15 = 2.99 is above 1.1 * 2.66 = 2.926.
        {"the shorter one not good enough", 20, {{11, 2}, {5, 2.6}}, 12},
        // 2.8 * 1.12 / (2.2 * 1.15) = 1.24: the shorter one is not 1.3 under its neighbour.
        {"the shorter one not deep enough", 20, {{11, 2}, {5, 2.2}, {4, 2.8}}, 12},
        // Indexes 2 (2.332) and 5 (2.53) both qualify: the first in increasing order wins.
        {"the first shorter one", 20, {{11, 2}, {5, 2.2}, {2, 2.2}}, 3},
        // Depth 4.88 at index 7 beats 1.95 at index 3; 5.45 is not within 10 % of 2.42.
        {"the deepest, not the first", 20, {{3, 5}, {7, 2}}, 8},
        // 10.64 against 13 and 13.6: a depth of 1.22 is no clear period.
        {"shallow minimum", 20, {{11, 8}}, 1},
        // Unpenalised 14.9 / 10 = 1.49; penalised 20.264 / 13.3 = 1.52.
        {"the penalty deepens a minimum", 20, {{10, 20}, {11, 10}, {12, 14.9}}, 12},
        {"two candidates: no ratio", 2, {{1, 1}}, 1},
    };
    for (const choice_case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<double> mse(k.count, 10);
        for (const auto& [index, value] : k.set)
            mse[index] = value;
        EXPECT_EQ(period_choose(mse.data(), k.count), k.period);
    }
}

// The longest period tried is nobs / 3, and never more than the longest asked for.
TEST_F(search_test, candidate_periods_are_bounded) {
    series_fixture f(seasonal(144, 12, 2, 5));
    EXPECT_EQ(period_judge(&f.m, 10), 1); // 12 is not tried: no clear period below 11
    EXPECT_EQ(f.m.period, 10);
    series_fixture g(seasonal(30, 12, 2, 5));
    period_judge(&g.m, hw_period_max);
    EXPECT_EQ(g.m.period, 10);
}

// A key pressed during the trial fits shows each period's MSE relative to the smallest.
TEST_F(search_test, key_shows_the_relative_trial_errors) {
    memory_host_close(&h);
    open("x");
    series_fixture f(seasonal(36, 4, 1, 3));
    EXPECT_EQ(period_judge(&f.m, hw_period_max), 4);
    // The list wraps at the 80 columns of the message area.
    std::vector<std::string> rows = message_rows();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[rows.size() - 2], "Press any key!");
    EXPECT_EQ(rows.back(), "period=4 (judged from data)");
    std::string list;
    for (size_t k = 0; k + 2 < rows.size(); ++k)
        list += rows[k].size() == 80 ? rows[k] : rows[k] + " ";
    const size_t at = list.find("MSE1=");
    ASSERT_NE(at, std::string::npos) << list;
    EXPECT_NE(list.find(" MSE4=1 ", at), std::string::npos) << list;
    EXPECT_NE(list.find(" MSE12=", at), std::string::npos) << list;
    EXPECT_EQ(list.find(" MSE13=", at), std::string::npos) << list;
}

// The outlier step: the largest residual, tested against f standard deviations, at most k.
TEST_F(search_test, outlier_step_replaces_one_observation_per_pass) {
    std::vector<double> y(41, 0);
    uint64_t state = 8;
    for (int i = 1; i <= 40; ++i)
        y[i] = 10 + noise(&state);
    y[17] = 30;
    y[29] = 25;
    series_fixture f(y);
    for (int i = 1; i <= 40; ++i)
        f.m.F[i] = 10;
    outlier_record o;
    o.limit = 1;
    EXPECT_EQ(outlier_step(&f.m, &o), 1);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.positions[0], 17);
    EXPECT_EQ(f.m.y[17], 10); // replaced by its prediction
    const std::string shown = message_rows().back();
    EXPECT_TRUE(shown.starts_with("outlier #17 value=30 deviation=")) << shown;
    EXPECT_TRUE(shown.ends_with(" treshold=2.5")) << shown;
    // The next one is found but the limit is reached.
    EXPECT_EQ(outlier_step(&f.m, &o), 0);
    EXPECT_EQ(o.more, 1);
    EXPECT_EQ(f.m.y[29], 25);

    // Below the threshold factor nothing is replaced.
    outlier_record high;
    high.factor = 20;
    EXPECT_EQ(outlier_step(&f.m, &high), 0);
    EXPECT_EQ(high.more, 0);
}

TEST_F(search_test, no_outlier_in_constant_or_exactly_fitted_series) {
    struct fit_case {
        const char* label;
        double residual_scale; // residuals y - F as a multiple of a fixed pattern
        double level;          // constant part of y
        double spread;         // varying part of y
    };
    const fit_case cases[] = {
        {"constant series", 1, 5, 0},
        {"exact fit", 0, 5, 3},
        {"fit within 1e-5 of the spread", 1e-7, 5, 3},
    };
    for (const fit_case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<double> y(31, 0);
        for (int i = 1; i <= 30; ++i)
            y[i] = k.level + k.spread * sin(i);
        series_fixture f(y);
        for (int i = 1; i <= 30; ++i)
            f.m.F[i] = y[i] - k.residual_scale * (i == 9 ? 50 : cos(3 * i));
        outlier_record o;
        EXPECT_EQ(outlier_step(&f.m, &o), 0);
        EXPECT_EQ(o.more, 0);
    }
}

TEST_F(search_test, missing_values_become_twice_the_largest) {
    const double NA = MISSING_VALUE;
    series_fixture f({0, 3, NA, -7.5, 2, NA});
    missing_replace(&f.m);
    EXPECT_EQ(std::vector<double>(f.m.y + 1, f.m.y + 6), (std::vector<double>{3, 15, -7.5, 2, 15}));
    series_fixture g({0, NA, NA});
    missing_replace(&g.m);
    EXPECT_EQ(g.m.y[1], 0);
    EXPECT_EQ(g.m.y[2], 0);
}

} // namespace
