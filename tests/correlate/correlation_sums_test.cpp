// Unit tests of the one-pass shifted sums against a two-pass computation in long double.
#include "modules/correlate/correlation_sums.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Observations row by row (m values each) with one weight per observation.
struct sample {
    const char* label;
    int m;
    std::vector<double> values;
    std::vector<double> weights; // empty: unit weights
};

// Runs the pass as CORR does: each observation is loaded and added.
int sums_run(const sample& data, correlation_sums* s) {
    const int n = static_cast<int>(data.values.size()) / data.m;
    if (correlation_sums_create(s, data.m) != 1) return -2;
    correlation_sums_clear(s);
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < data.m; ++i)
            s->current[i] = data.values[static_cast<size_t>(k) * data.m + i];
        correlation_sums_add(s, data.weights.empty() ? 1.0 : data.weights[k]);
    }
    return correlation_sums_finish(s);
}

// The reference: weighted means, then sums of products about them, in long double.
struct reference {
    std::vector<long double> means, std_devs, correlations;
};

reference reference_compute(const sample& data) {
    const int m = data.m;
    const int n = static_cast<int>(data.values.size()) / m;
    auto x = [&](int k, int i) { return static_cast<long double>(data.values[k * m + i]); };
    auto w = [&](int k) { return data.weights.empty() ? 1.0L : data.weights[k]; };
    long double total = 0;
    for (int k = 0; k < n; ++k)
        total += w(k);
    reference r;
    r.means.assign(m, 0);
    for (int i = 0; i < m; ++i) {
        for (int k = 0; k < n; ++k)
            r.means[i] += w(k) * x(k, i);
        r.means[i] /= total;
    }
    std::vector<long double> c(static_cast<size_t>(m) * m, 0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            for (int k = 0; k < n; ++k)
                c[j * m + i] += w(k) * (x(k, i) - r.means[i]) * (x(k, j) - r.means[j]);
    r.std_devs.resize(m);
    for (int i = 0; i < m; ++i)
        r.std_devs[i] = std::sqrt(c[i * m + i] * n / ((n - 1) * total));
    r.correlations.resize(static_cast<size_t>(m) * m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            long double t = std::sqrt(c[i * m + i] * c[j * m + j]);
            r.correlations[j * m + i] = t == 0 ? 0 : c[j * m + i] / t;
        }
    return r;
}

// Noisy data whose mean is large against its spread.
sample large_mean_sample() {
    sample data{"large mean", 3, {}, {}};
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.1);
    for (int k = 0; k < 5000; ++k) {
        double a = noise(random), b = noise(random);
        data.values.push_back(1e7 + a);
        data.values.push_back(-3e6 + a + b);
        data.values.push_back(5e5 + 0.5 * b - a);
    }
    return data;
}

// Eleven variables over 100 observations (several batches and a part of one), so that every
// way the rows are summed is used: blocks of eight, four and two columns and a single one.
sample wide_sample() {
    sample data{"eleven variables", 11, {}, {}};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    for (int k = 0; k < 100; ++k) {
        double common = value(random);
        for (int i = 0; i < 11; ++i)
            data.values.push_back(common * (i % 4) + value(random) + 10 * i);
    }
    return data;
}

TEST(CorrelationSums, AgreeWithTwoPassReference) {
    const sample samples[] = {
        {"two variables", 2, {1, 2, 2, 4.5, 3, 5, 4, 9, 5, 9.5}, {}},
        {"weighted", 2, {1, 10, 2, 8, 3, 9, 4, 3}, {1, 2, 0.5, 3}},
        {"zero and negative weights", 2, {1, 4, 2, 7, 3, 1, 4, 6, 5, 2}, {2, 0, 3, -0.5, 1}},
        {"single variable", 1, {3, 1, 4, 1, 5, 9, 2, 6}, {}},
        large_mean_sample(),
        wide_sample(),
    };
    for (const sample& data : samples) {
        SCOPED_TRACE(data.label);
        correlation_sums s;
        ASSERT_EQ(sums_run(data, &s), 1);
        reference r = reference_compute(data);
        for (int i = 0; i < data.m; ++i) {
            EXPECT_NEAR(s.sums[i], static_cast<double>(r.means[i]),
                        1e-15 * std::fabs(r.means[i]) + 1e-15);
            EXPECT_NEAR(s.std_devs[i], static_cast<double>(r.std_devs[i]), 1e-11 * r.std_devs[i]);
            for (int j = 0; j < data.m; ++j)
                EXPECT_NEAR(s.matrix[j * data.m + i],
                            static_cast<double>(r.correlations[j * data.m + i]), 1e-11);
        }
        correlation_sums_release(&s);
    }
}

TEST(CorrelationSums, VariableWithoutSpreadHasZeroRowAndColumn) {
    // The middle variable is constant at a value that sums of squares about 0 would not
    // cancel exactly; weights make the cancellation harder still.
    sample data{"constant", 3, {1, 0.1, 5, 2, 0.1, 3, 4, 0.1, 4, 3, 0.1, 1}, {0.3, 1.7, 2.9, 0.7}};
    correlation_sums s;
    ASSERT_EQ(sums_run(data, &s), 1);
    EXPECT_EQ(s.std_devs[1], 0.0);
    EXPECT_DOUBLE_EQ(s.sums[1], 0.1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.matrix[1 * 3 + k], 0.0) << k;
        EXPECT_EQ(s.matrix[k * 3 + 1], 0.0) << k;
    }
    EXPECT_DOUBLE_EQ(s.matrix[0], 1.0);
    EXPECT_DOUBLE_EQ(s.matrix[8], 1.0);
    correlation_sums_release(&s);
}

TEST(CorrelationSums, NegativeWeightsWithoutSpreadGiveZeros) {
    // X's weighted sum of squares is 100 - 400 + 100 < 0 (the weights sum to 1): no square
    // root of it, and its correlations are 0 rather than undefined.
    sample data{"negative sum of squares", 2, {0, 1, 10, 2, 0, 4}, {1, -1, 1}};
    correlation_sums s;
    ASSERT_EQ(sums_run(data, &s), 1);
    EXPECT_EQ(s.std_devs[0], 0.0);
    EXPECT_DOUBLE_EQ(s.sums[0], -10.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(std::isnan(s.matrix[k])) << k;
    EXPECT_EQ(s.matrix[1], 0.0);
    EXPECT_EQ(s.matrix[0], 0.0);
    correlation_sums_release(&s);
}

TEST(CorrelationSums, MeansAreCorrectlyRoundedInEveryOrder) {
    // 9.11, 5.16, 1.18, 3.78 (mean 4.8075, whose double the plain sums about the first of them
    // miss by one unit in the last place), and values of many digits with a weight, each set
    // added in several orders. The mean is the double nearest to the exact weighted mean of the
    // doubles: their sum is exact in long double (the exponents lie within 11 bits), and the
    // one division by a power of two (or the one rounding of the quotient) rounds it once.
    struct order_case {
        const char* label;
        std::vector<double> values;
        std::vector<double> weights; // empty: all 1
    };
    const order_case cases[] = {
        {"as listed", {9.11, 5.16, 1.18, 3.78}, {}},
        {"reversed", {3.78, 1.18, 5.16, 9.11}, {}},
        {"smallest first", {1.18, 3.78, 5.16, 9.11}, {}},
        {"weighted", {0.1, 0.7, 0.3, 0.9, 0.5, 0.2, 0.6, 0.8}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"weighted, turned", {0.8, 0.6, 0.2, 0.5, 0.9, 0.3, 0.7, 0.1}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"weights of 2 and 6", {1.1, 2.2, 3.3, 4.4}, {2, 6, 2, 6}},
        {"weights of 6 and 2", {4.4, 3.3, 2.2, 1.1}, {6, 2, 6, 2}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.label);
        long double sum = 0, weights = 0;
        for (size_t k = 0; k < c.values.size(); ++k) {
            const long double w = c.weights.empty() ? 1.0L : c.weights[k];
            sum += static_cast<long double>(c.values[k]) * w;
            weights += w;
        }
        const double expected = static_cast<double>(sum / weights);
        // The standard deviation, weighted, with the divisor W (n - 1) / n.
        long double squares = 0;
        for (size_t k = 0; k < c.values.size(); ++k) {
            const long double w = c.weights.empty() ? 1.0L : c.weights[k];
            const long double d = c.values[k] - sum / weights;
            squares += w * d * d;
        }
        const long double n = static_cast<long double>(c.values.size());
        const double std_dev = static_cast<double>(sqrtl(squares / (weights * (n - 1) / n)));
        correlation_sums s;
        ASSERT_EQ(correlation_sums_create(&s, 1), 1);
        correlation_sums_clear(&s);
        for (size_t k = 0; k < c.values.size(); ++k) {
            s.current[0] = c.values[k];
            correlation_sums_add(&s, c.weights.empty() ? 1.0 : c.weights[k]);
        }
        ASSERT_EQ(correlation_sums_finish(&s), 1);
        EXPECT_EQ(s.sums[0], expected);
        EXPECT_NEAR(s.std_devs[0], std_dev, 1e-15 * std_dev);
        correlation_sums_release(&s);
    }
}

TEST(CorrelationSums, RefusesTooFewObservationsOrWeights) {
    const sample samples[] = {
        {"one observation", 2, {1, 2}, {}},
        {"weights sum to zero", 2, {1, 2, 3, 5, 4, 4}, {1, -2, 1}},
        {"weights sum negative", 1, {1, 2, 3}, {1, 1, -3}},
        {"all weights zero", 1, {1, 2}, {0, 0}},
    };
    for (const sample& data : samples) {
        SCOPED_TRACE(data.label);
        correlation_sums s;
        EXPECT_EQ(sums_run(data, &s), -1);
        correlation_sums_release(&s);
    }
}

TEST(CorrelationSums, VectorAndPlainFormsGiveTheSameBits) {
    // 13 variables (blocks of eight, four and one column) of values with many digits and
    // weights, so that every product and sum has a rounding error to keep.
    std::mt19937_64 random(2027);
    std::normal_distribution<double> noise(0.0, 1.0);
    sample data{"mixed", 13, {}, {}};
    for (int k = 0; k < 999; ++k) {
        for (int i = 0; i < data.m; ++i)
            data.values.push_back(1e3 * (i + 1) + noise(random) * (1 + i % 5) / 3);
        data.weights.push_back(0.5 + std::fabs(noise(random)));
    }
    correlation_sums forms[2];
    for (int wide = 0; wide < 2; ++wide) {
        correlation_wide_vectors = wide == 1;
        ASSERT_EQ(sums_run(data, &forms[wide]), 1);
    }
    correlation_wide_vectors = true;
    const size_t m = data.m;
    EXPECT_EQ(memcmp(forms[0].matrix, forms[1].matrix, m * m * sizeof(double)), 0);
    EXPECT_EQ(memcmp(forms[0].matrix_low, forms[1].matrix_low, m * m * sizeof(double)), 0);
    EXPECT_EQ(memcmp(forms[0].sums, forms[1].sums, m * sizeof(double)), 0);
    EXPECT_EQ(memcmp(forms[0].std_devs_low, forms[1].std_devs_low, m * sizeof(double)), 0);
    // The remainders carry the correlations beyond their doubles: r + r_low of the first two
    // against the two-pass reference in long double.
    const reference r = reference_compute(data);
    EXPECT_NEAR(forms[1].matrix[1] + static_cast<long double>(forms[1].matrix_low[1]),
                r.correlations[1], 1e-17L);
    for (correlation_sums& form : forms)
        correlation_sums_release(&form);
}

TEST(CorrelationSums, StorageBounds) {
    correlation_sums s;
    EXPECT_EQ(correlation_sums_create(&s, 0), -1);
    EXPECT_EQ(correlation_sums_create(&s, correlation_variables_max + 1), -1);
    EXPECT_EQ(s.matrix, nullptr);
    correlation_sums_release(&s); // releasing nothing is harmless
    ASSERT_EQ(correlation_sums_create(&s, 2), 1);
    correlation_sums_release(&s);
    correlation_sums_release(&s);
}

} // namespace
