// FORECAST's automatic choice of the model: the criterion, and the choice on series simulated
// from models whose family, slope and period are known.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "modules/forecast/forecast_auto.h"
#include "tests/forecast/forecast_reference.h"
#include "tests/support/memory_host.h"

namespace {

namespace ref = forecast_reference;

// The corrected Akaike criterion, by hand: n ln(MSE) + 2 k + 2 k (k + 1) / (n - k - 1).
TEST(forecast_auto, criterion) {
    struct criterion_case {
        int n;
        double mse;
        int k;
        double want;
    };
    const criterion_case cases[] = {
        {100, 2.718281828459045, 4, 100 + 8 + 40.0 / 95}, // ln(MSE) = 1
        {12, 1, 5, 0 + 10 + 60.0 / 6},
        {48, 100, 17, 48 * 4.605170185988092 + 34 + 612.0 / 30},
        {10, 1, 9, 18}, // n - k - 1 = 0: without the correction
        {8, 0.5, 9, 8 * -0.6931471805599453 + 18},
    };
    for (const criterion_case& k : cases) {
        SCOPED_TRACE(k.n);
        EXPECT_NEAR(auto_criterion(k.n, k.mse, k.k), k.want, 1e-9);
    }
}

class forecast_auto_choice : public ::testing::Test {
  protected:
    void SetUp() override { memory_host_open(&h, {}, {" x"}); }
    void TearDown() override { memory_host_close(&h); }
    memory_host h;
};

// A model to simulate, and what the choice should find.
struct known_case {
    const char* label;
    ref::family_kind family;
    double c;
    double sd;
    long double level, slope, beta, amplitude;
    int period, nobs;
    int given;       // the period is given
    double want_c;   // the family value to be chosen
    int want_slope;  // 1: with a slope, 0: without
    int want_period; // the period to be chosen
    int least;       // right choices wanted of ten
};

// Over ten series of each model the right family, slope and period are chosen at least nine
// times; a slope that is not there, at least seven (the criterion then prefers the model
// without it unless the two values more fitted lower n ln(MSE) by 4 or more, which a chi-square
// of two degrees of freedom exceeds with probability 0.135).
TEST_F(forecast_auto_choice, finds_the_model_the_series_came_from) {
    const known_case cases[] = {
        {"additive, level near 0: only C=1 allowed", ref::additive, 1, 1.5, 0, 0.3L, 0.05L, 2, 12,
         96, 1, 1, 1, 12, 9},
        {"multiplicative, growing", ref::multiplicative, 0, 0.02, 100, 2, 0.05L, 3, 12, 120, 1, 0,
         1, 12, 9},
        {"additive, rising", ref::additive, 1, 1.5, 500, 0.5L, 0.05L, 2, 12, 120, 1, 1, 1, 12, 9},
        {"additive without slope", ref::additive, 1, 1.5, 0, 0, 0, 2, 12, 120, 1, 1, 0, 12, 7},
        {"quarterly, period judged", ref::multiplicative, 0, 0.02, 100, 2, 0.05L, 3, 4, 60, 0, 0, 1,
         4, 9},
    };
    for (const known_case& k : cases) {
        SCOPED_TRACE(k.label);
        uint64_t state = 5;
        int right = 0;
        std::string chosen;
        for (int rep = 0; rep < 10; ++rep) {
            const std::vector<double> y =
                ref::simulated(k.family, k.c, k.period, k.nobs, 0.3L, 0.2L, k.beta, k.sd, &state,
                               k.level, k.slope, k.amplitude);
            auto_settings settings;
            settings.period = k.given ? k.period : -1;
            auto_choice choice;
            ASSERT_EQ(auto_choose(y.data(), k.nobs, settings, &choice), 1);
            ASSERT_GE(choice.chosen, 0);
            const auto_candidate& a = choice.candidates[choice.chosen];
            chosen += std::string(" ") + a.label;
            right += a.c == k.want_c && a.level_only == !k.want_slope && a.period == k.want_period;
        }
        EXPECT_GE(right, k.least) << chosen;
    }
}

} // namespace
