// STAT's tables and sums without a host: simple numbers, distinct values and classes,
// fractiles, the texts of string variables, the shifted power sums, the lag-one analysis,
// the means of order r and the number texts.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kit/data/data_file.h"
#include "modules/basicstat/stat_classes.h"
#include "modules/basicstat/stat_means.h"
#include "modules/basicstat/stat_number.h"
#include "modules/basicstat/stat_sums.h"
#include "modules/basicstat/stat_texts.h"

namespace {

// A frequency table with its own storage.
struct table_fixture {
    std::vector<double> values;
    std::vector<int32_t> counts, scratch;
    stat_table t;
    double min = 1e306, max = -1e306;
    int32_t entered = 0;

    explicit table_fixture(int size) : values(size), counts(size), scratch(size) {
        stat_table_clear(&t, size, values.data(), counts.data(), scratch.data());
    }
    // Enters x as the pass does: extremes first.
    void enter(double x) {
        min = std::min(min, x);
        max = std::max(max, x);
        stat_table_enter(&t, x, min, max);
        ++entered;
    }
    int32_t total() const { return std::accumulate(counts.begin(), counts.end(), 0); }
};

TEST(simple_number, AnchorsAndWidths) {
    struct simple_case {
        double a, b, expected;
    };
    const simple_case cases[] = {
        {0.3, 0.7, 0.5},
        {1, 3, 2},
        {0.05, 0.12, 0.1},
        {1.5, 3, 2},
        {-3, -1, -2},
        {-1, 4, 0},
        {3, 1, 2},
        {5, 5, 5},
        {1, 31, 20},
        {12, 19, 15},
        {81, 99, 90},
        {6, 7, 6},
        {7, 9, 8},
        {3.2, 4.1, 4},
        {0.1, 0.15, 0.1},
        {1e-12, 5, 1},
        {1.5, 3.0, 2},
        {0.75, 1.5, 1},
        {4, 4.9, 4},
        {-0.7, -0.3, -0.5},
        {2e-11, 4e-11, 0},     // both 0 in ten decimals
        {9.2e9, 9.6e9, 9.5e9}, // still 21 characters
        {1e10, 2e10, 2e10},    // beyond the 21-character texts: the upper bound
    };
    for (const simple_case& c : cases)
        EXPECT_DOUBLE_EQ(simple_number(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(stat_table, DistinctValuesStaySortedUpToTheSize) {
    table_fixture f(30);
    for (int v = 30; v >= 1; --v)
        f.enter(v);
    f.enter(7);
    f.enter(7);
    EXPECT_EQ(f.t.count, 30);
    EXPECT_EQ(f.t.width, 0);
    for (int c = 0; c < 30; ++c) {
        EXPECT_EQ(f.values[c], c + 1);
        EXPECT_EQ(f.counts[c], c + 1 == 7 ? 3 : 1);
    }
}

TEST(stat_table, ClassesFormAndWiden) {
    table_fixture f(30);
    for (int v = 1; v <= 31; ++v)
        f.enter(v);
    // Anchor 20 between 1 and 31, width 2 between 1.5 and 3; 17 classes below the anchor.
    EXPECT_EQ(f.t.anchor, 20);
    EXPECT_EQ(f.t.width, 2);
    EXPECT_EQ(f.t.start, -14);
    // Class 7 is (0, 2]: values on an upper limit belong to the class below it.
    EXPECT_EQ(f.counts[7], 2);
    EXPECT_EQ(f.counts[8], 2);
    EXPECT_EQ(f.counts[22], 1); // 31 in (30, 32]
    EXPECT_EQ(f.total(), 31);

    // 100 doubles the width; the old start stays below the new one.
    f.enter(100);
    EXPECT_EQ(f.t.width, 4);
    EXPECT_EQ(f.t.start, -14);
    EXPECT_EQ(f.total(), 32);
    // -20 doubles it again with a new start about the anchor.
    f.enter(-20);
    EXPECT_EQ(f.t.width, 8);
    EXPECT_EQ(f.t.start, -76);
    EXPECT_EQ(f.t.anchor, 20);
    EXPECT_EQ(f.counts[6], 1);  // -20 in (-28, -20]
    EXPECT_EQ(f.counts[21], 1); // 100 in (92, 100]
    EXPECT_EQ(f.total(), 33);
}

TEST(stat_table, NoCountLandsOutsideTheTable) {
    // Small tables cannot cover min .. max with their first classes; wide spreads widen them.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int size : {2, 3, 4, 5, 7, 30}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("size " + std::to_string(size) + ", round " + std::to_string(round));
            table_fixture f(size);
            const double scale = std::pow(10.0, round % 9 - 4);
            for (int k = 0; k < 400; ++k) {
                double x = (unit(random) - 0.3) * scale * (k % 50 == 49 ? 1000 : 1);
                if (round % 4 == 0) x = std::round(x * 100) / 100;
                f.enter(x);
            }
            ASSERT_NE(f.t.count, stat_unclassified);
            EXPECT_EQ(f.total(), f.entered);
        }
    }
}

TEST(stat_table, ClassOfAValueIsTheDividedOne) {
    // Values on and near the class limits land where ceil((x - start) / width - 1) puts them,
    // for widths that are not exact binary fractions too.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    for (double width : {0.1, 0.2, 0.5, 2.5, 0.3, 7e-5}) {
        for (double start : {-0.3, 0.0, 1.7, -1234.5}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", start " + std::to_string(start));
            table_fixture f(30);
            f.t.width = width;
            f.t.inverse = 1 / width;
            f.t.start = start;
            f.t.count = 30;
            std::vector<double> xs;
            for (int k = 0; k <= 30; ++k) {
                const double limit = start + k * width;
                xs.insert(xs.end(), {limit, std::nextafter(limit, 1e300),
                                     std::nextafter(limit, -1e300), limit + width / 2});
            }
            for (int k = 0; k < 200; ++k)
                xs.push_back(start + unit(random) * 30 * width);
            for (double x : xs) {
                const double c = std::ceil((x - start) / width - 1);
                if (!(c >= 0 && c <= 29)) continue;
                std::vector<int32_t> before = f.counts;
                stat_table_enter(&f.t, x, start, start + 30 * width);
                ASSERT_EQ(f.t.width, width) << x; // no widening for a value inside
                before[static_cast<size_t>(c)] += 1;
                ASSERT_EQ(f.counts, before) << x;
            }
        }
    }
}

TEST(stat_table, RecurringValuesCountAsTheFullLookupCountsThem) {
    // Rounded and whole-number values recur; the table remembers where they were counted.
    // Whatever the table's changes in between (a distinct value inserted before others,
    // classes formed, widened), each value must count where the full lookup counts it.
    std::mt19937 random(11);
    for (double step : {1.0, 0.25, 0.1, 5.0}) {
        SCOPED_TRACE("step " + std::to_string(step));
        table_fixture quick(30), full(30);
        std::normal_distribution<double> noise(0, 6);
        for (int k = 0; k < 3000; ++k) {
            // The spread grows, so the classes form and then widen.
            const double x = std::round(noise(random) * (1 + k / 1000)) * step;
            quick.enter(x);
            full.min = quick.min;
            full.max = quick.max;
            stat_table_enter_other(&full.t, x, full.min, full.max);
            ASSERT_EQ(quick.t.count, full.t.count) << k;
            ASSERT_EQ(quick.t.width, full.t.width) << k;
            ASSERT_EQ(quick.t.start, full.t.start) << k;
            ASSERT_EQ(quick.counts, full.counts) << k;
            if (quick.t.width == 0) {
                ASSERT_EQ(quick.values, full.values) << k;
            }
        }
        EXPECT_GT(quick.t.width, 0);
    }
}

TEST(stat_table, UnclassifiableVariables) {
    struct unclassified_case {
        const char* label;
        std::vector<double> values;
    };
    std::vector<double> large, narrow;
    for (int v = 1; v <= 30; ++v) {
        large.push_back(v);
        narrow.push_back(1 + v * 1e-13);
    }
    large.push_back(1.5e8); // the new value beyond 1e8
    narrow.push_back(1 + 31e-13);
    const unclassified_case cases[] = {
        {"a value beyond 1e8 when classes are formed", large},
        {"a range too narrow for a width of ten decimals", narrow},
    };
    for (const unclassified_case& c : cases) {
        SCOPED_TRACE(c.label);
        table_fixture f(30);
        for (double x : c.values)
            f.enter(x);
        EXPECT_EQ(f.t.count, stat_unclassified);
        EXPECT_EQ(stat_table_entries(&f.t), 0);
    }
    // In class mode a value beyond 1e8 gives up the classes too.
    table_fixture f(5);
    for (int v = 1; v <= 6; ++v)
        f.enter(v);
    ASSERT_GT(f.t.width, 0);
    f.enter(-2e8);
    EXPECT_EQ(f.t.count, stat_unclassified);
}

TEST(stat_table, AnEarlierValueBeyond1e8TakesPartInTheClasses) {
    // Only the value that arrives is bounded: 2e8 came first, 31 forms the classes about the
    // anchor 2e8 (between 2 and 2e8) with the width 1e7, starting at -4e7.
    table_fixture f(30);
    f.enter(2e8);
    for (int v = 2; v <= 31; ++v)
        f.enter(v);
    ASSERT_NE(f.t.count, stat_unclassified);
    EXPECT_EQ(f.t.anchor, 2e8);
    EXPECT_EQ(f.t.width, 1e7);
    EXPECT_EQ(f.t.start, -4e7);
    EXPECT_EQ(f.counts[4], 30); // 2 .. 31 in (0, 1e7]
    EXPECT_EQ(f.counts[23], 1); // 2e8 in (1.9e8, 2e8]
    EXPECT_EQ(f.total(), 31);
}

TEST(stat_fractile, DistinctValuesAndInterpolatedClasses) {
    table_fixture distinct(30);
    for (double x : {1, 2, 3, 4})
        distinct.enter(x);
    EXPECT_EQ(stat_fractile(&distinct.t, 0.5, 4), 3);  // the running count reaches 2.5 at 3
    EXPECT_EQ(stat_fractile(&distinct.t, 0.25, 4), 2); // 1.5
    EXPECT_EQ(stat_fractile(&distinct.t, 1.0, 4), 4);  // at most N
    EXPECT_EQ(stat_fractile(&distinct.t, 0.0, 4), 1);

    // Classes (0, 10], (10, 20], (20, 30] with counts 2, 6, 2.
    table_fixture classes(3);
    classes.t.width = 10;
    classes.t.start = 0;
    classes.t.count = 3;
    classes.counts[0] = 2;
    classes.counts[1] = 6;
    classes.counts[2] = 2;
    stat_table_limits(&classes.t);
    EXPECT_EQ(classes.values, (std::vector<double>{10, 20, 30}));
    EXPECT_DOUBLE_EQ(stat_fractile(&classes.t, 0.5, 10), 10 + 10.0 / 6 * 3.5);
    EXPECT_DOUBLE_EQ(stat_fractile(&classes.t, 0.1, 10), 0 + 10.0 / 2 * 1.5);
    EXPECT_DOUBLE_EQ(stat_fractile(&classes.t, 0.9, 10), 20 + 10.0 / 2 * 1.5);
}

TEST(stat_table, Equidistance) {
    struct equidistance_case {
        std::vector<double> values;
        int expected;
    };
    const equidistance_case cases[] = {
        {{1, 2, 4}, 1}, // later gaps may be larger
        {{1, 3, 4}, 0}, {{1, 2}, 1}, {{0.1, 0.2, 0.3, 0.4}, 1}, {{10, 20, 30, 39.9}, 0},
    };
    for (const equidistance_case& c : cases) {
        table_fixture f(30);
        for (double x : c.values)
            f.enter(x);
        EXPECT_EQ(stat_values_equidistant(&f.t), c.expected) << c.values.size();
    }
}

TEST(stat_texts, SortedCountedCutAndBounded) {
    const int size = 4;
    std::vector<const char*> texts(size);
    std::vector<int32_t> counts(size);
    std::vector<char> bytes(size * (stat_string_length + 1));
    stat_text_store store{bytes.data(), bytes.size(), 0};
    stat_text_table t;
    stat_text_table_clear(&t, size, texts.data(), counts.data());
    for (const char* text : {"BOB     ", "ANN", "LONGNAME1", "ANN", "\xe4X", "LONGNAME2"})
        stat_text_enter(&t, &store, text);
    // Texts are cut at 8 characters and compared byte by byte (0xE4 after the letters).
    ASSERT_EQ(t.count, 4);
    EXPECT_STREQ(t.texts[0], "ANN");
    EXPECT_STREQ(t.texts[1], "BOB     ");
    EXPECT_STREQ(t.texts[2], "LONGNAME");
    EXPECT_STREQ(t.texts[3], "\xe4X");
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 1, 2, 1}));
    EXPECT_EQ(store.used, 9u + 4u + 9u + 3u);
    // The fifth distinct text gives the table up; it keeps nothing more.
    stat_text_enter(&t, &store, "ZZ");
    EXPECT_EQ(t.count, -1);
    stat_text_enter(&t, &store, "ANN");
    EXPECT_EQ(t.count, -1);
    EXPECT_EQ(store.used, 9u + 4u + 9u + 3u);

    // Entropy over the texts that are neither absent nor all: -sum q ln q.
    stat_text_table e;
    std::vector<const char*> e_texts(size);
    std::vector<int32_t> e_counts(size);
    stat_text_table_clear(&e, size, e_texts.data(), e_counts.data());
    store.used = 0;
    for (const char* text : {"A", "B", "B", "C"})
        stat_text_enter(&e, &store, text);
    EXPECT_DOUBLE_EQ(stat_text_entropy(&e, 4), -(0.5 * std::log(0.25) + 0.5 * std::log(0.5)));
}

// The moments by the report's formulas on raw (unshifted) sums, in long double.
stat_moments raw_moments(const std::vector<double>& x, const std::vector<double>& w) {
    long double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        long double t = w[k] * static_cast<long double>(x[k]);
        s0 += w[k];
        s1 += t;
        s2 += t * x[k];
        s3 += t * x[k] * x[k];
        s4 += t * x[k] * x[k] * x[k];
    }
    const long double n = x.size(), mean = s1 / s0;
    const long double sd = sqrtl((s2 - s1 * s1 / s0) * n / (s0 * (n - 1)));
    const long double m3 = ((s1 * mean - s2) * mean * 3 + s3) / s0 - mean * mean * mean;
    const long double m4 =
        (((6 * s2 - 4 * s1 * mean) * mean - 4 * s3) * mean + s4) / s0 + mean * mean * mean * mean;
    return {static_cast<double>(mean), static_cast<double>(sd),
            static_cast<double>(m3 * n / (n - 1) / (sd * sd * sd)),
            static_cast<double>(m4 * n / (n - 1) / (sd * sd * sd * sd) - 3)};
}

TEST(stat_sums, ShiftedMomentsEqualTheFormulasOnOrdinaryData) {
    struct moments_case {
        const char* label;
        std::vector<double> x, w;
    };
    const moments_case cases[] = {
        {"integers", {2, 4, 4, 4, 5, 5, 7, 9}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"weighted", {1.5, -2, 3.25, 10, 0.5}, {2, 0.5, 1, 3, 1.5}},
        {"zero and negative weights", {1, 2, 3, 4, 8}, {1, 0, 2, -0.5, 1}},
    };
    for (const moments_case& c : cases) {
        SCOPED_TRACE(c.label);
        stat_sums s;
        for (size_t k = 0; k < c.x.size(); ++k)
            stat_sums_add(&s, c.x[k], c.w[k]);
        const stat_moments got = stat_moments_compute(&s);
        const stat_moments want = raw_moments(c.x, c.w);
        EXPECT_NEAR(got.mean, want.mean, 1e-13);
        EXPECT_NEAR(got.std_dev, want.std_dev, 1e-13);
        EXPECT_NEAR(got.skewness, want.skewness, 1e-12);
        EXPECT_NEAR(got.kurtosis, want.kurtosis, 1e-12);
    }
    // Exact on small integers: mean 5, standard deviation sqrt(32/7).
    stat_sums s;
    for (double x : {2, 4, 4, 4, 5, 5, 7, 9})
        stat_sums_add(&s, x, 1);
    const stat_moments m = stat_moments_compute(&s);
    EXPECT_EQ(m.mean, 5);
    EXPECT_DOUBLE_EQ(m.std_dev, std::sqrt(32.0 / 7));
}

// Values of any magnitude: the moments of x * 2^k are those of x, the mean and the standard
// deviation times 2^k, to the last bit, also where the fourth powers of x * 2^k overflow (k =
// 900) or its squares underflow (k = -900) as doubles, and when the first values are 0.
TEST(stat_sums, MomentsOfValuesScaledByPowersOfTwo) {
    std::mt19937_64 random(5);
    std::normal_distribution<double> value(3, 2);
    std::vector<double> x = {0, 0}, w = {1, 2};
    for (int k = 0; k < 200; ++k) {
        x.push_back(value(random));
        w.push_back(k % 3 == 0 ? 1 : 0.5 + k % 5);
    }
    for (size_t first : {size_t{0}, size_t{2}}) {
        for (bool weighted : {false, true}) {
            auto moments = [&](int k) {
                stat_sums s;
                for (size_t j = first; j < x.size(); ++j)
                    stat_sums_add(&s, std::ldexp(x[j], k), weighted ? w[j] : 1);
                return stat_moments_compute(&s);
            };
            const stat_moments base = moments(0);
            for (int k : {-900, -400, -70, 70, 400, 900}) {
                SCOPED_TRACE(std::to_string(first) + (weighted ? " weighted " : " ") +
                             std::to_string(k));
                const stat_moments m = moments(k);
                EXPECT_EQ(m.kind, stat_moments_all);
                EXPECT_EQ(m.mean, std::ldexp(base.mean, k));
                EXPECT_EQ(m.std_dev, std::ldexp(base.std_dev, k));
                EXPECT_EQ(m.skewness, base.skewness);
                EXPECT_EQ(m.kurtosis, base.kurtosis);
            }
        }
    }
}

TEST(stat_sums, LargeMeanSmallSpreadKeepsItsDigits) {
    // 1e7 + 0.1 noise: raw sums of squares in double would leave no digit of the spread.
    std::mt19937_64 random(11);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> x;
    for (int k = 0; k < 5000; ++k)
        x.push_back(1e7 + 0.1 * noise(random));
    stat_sums s;
    for (double v : x)
        stat_sums_add(&s, v, 1);
    // The reference in two passes about the first value: the deviations are exact, and even a
    // long double near 1e7 holds the mean only to some 1e-12, which would move the skewness in
    // its eleventh digit.
    long double mean = 0;
    for (double v : x)
        mean += v - x[0];
    mean /= x.size();
    long double m2 = 0, m3 = 0, m4 = 0;
    for (double v : x) {
        long double d = (v - x[0]) - mean;
        m2 += d * d;
        m3 += d * d * d;
        m4 += d * d * d * d;
    }
    mean += x[0];
    const long double n = x.size();
    const long double sd = sqrtl(m2 / (n - 1));
    const stat_moments m = stat_moments_compute(&s);
    EXPECT_NEAR(m.mean, static_cast<double>(mean), 4e-9);
    EXPECT_NEAR(m.std_dev / static_cast<double>(sd), 1.0, 1e-14);
    EXPECT_NEAR(m.skewness, static_cast<double>(m3 / n * n / (n - 1) / (sd * sd * sd)), 1e-13);
    EXPECT_NEAR(m.kurtosis, static_cast<double>(m4 / n * n / (n - 1) / (sd * sd * sd * sd) - 3),
                1e-13);
}

// Whichever way values enter (one by one, a variable's block, two variables' blocks in 128-bit
// or 256-bit vectors), the sums of both kinds come out the same to the last bit: a report
// never depends on how many variables were analysed or what the processor offers.
TEST(stat_sums, EveryWayOfAddingGivesTheSameSums) {
    std::mt19937_64 random(17);
    std::normal_distribution<double> value(50, 20);
    std::uniform_real_distribution<double> weight(0.1, 3);
    constexpr int n = 16;
    // Values beyond 2^64 have their deviations scaled.
    for (int magnitude : {0, 80})
        for (bool unit : {true, false}) {
            SCOPED_TRACE(std::string(unit ? "unit weights" : "weights") + ", values times 2^" +
                         std::to_string(magnitude));
            stat_recent one[2], block[2], narrow[2], wide[2];
            for (int round = 0; round < 20; ++round) {
                double x[2][n], w[n];
                for (int k = 0; k < n; ++k) {
                    w[k] = unit ? 1.0 : weight(random);
                    for (int v = 0; v < 2; ++v)
                        x[v][k] = std::ldexp(std::round(value(random) * 100) / 100, magnitude);
                }
                // A missing value sends the block of both variables one by one.
                if (round == 7) x[1][3] = MISSING_VALUE;
                for (int v = 0; v < 2; ++v) {
                    for (int k = 0; k < n; ++k)
                        if (x[v][k] != MISSING_VALUE) stat_recent_add(&one[v], x[v][k], w[k]);
                    stat_recent_block_add(&block[v], x[v], w, n, MISSING_VALUE);
                }
                for (bool use_wide : {false, true}) {
                    stat_recent* r = use_wide ? wide : narrow;
                    stat_wide_vectors = use_wide;
                    if (!stat_recent_pair_add(&r[0], &r[1], x[0], x[1], w, n, unit, MISSING_VALUE))
                        for (int v = 0; v < 2; ++v)
                            stat_recent_block_add(&r[v], x[v], w, n, MISSING_VALUE);
                }
                stat_wide_vectors = true;
            }
            auto bits = [](const stat_recent& r) {
                std::vector<double> all = {r.latest[0], r.latest[1], r.shift,
                                           r.scale,     r.first,     r.second};
                for (const double* p : {r.weight, r.s1, r.s2, r.s3, r.s4, r.lag})
                    all.insert(all.end(), p, p + 2);
                std::vector<uint64_t> b(all.size());
                memcpy(b.data(), all.data(), all.size() * sizeof(double));
                return b;
            };
            for (int v = 0; v < 2; ++v) {
                EXPECT_EQ(one[v].n, 20 * n - v);
                EXPECT_EQ(one[v].scale != 1, magnitude != 0);
                EXPECT_EQ(bits(block[v]), bits(one[v]));
                EXPECT_EQ(bits(narrow[v]), bits(one[v]));
                EXPECT_EQ(bits(wide[v]), bits(one[v]));
            }
        }
}

TEST(stat_sums, LagOneAnalysis) {
    struct lag_case {
        const char* label;
        std::vector<double> x;
        int32_t considered, l1, l2;
        stat_lag_kind kind;
        double r; // for an autocorrelation
    };
    const lag_case cases[] = {
        {"values 1 .. n change linearly", {1, 2, 3, 4, 5, 6}, 6, 1, 6, stat_lag_linear, 1},
        {"a linear run with a large offset",
         {1e7 + 0.5, 1e7 + 1, 1e7 + 1.5, 1e7 + 2},
         4,
         3,
         6,
         stat_lag_linear,
         1},
        {"a value missing in the range", {1, 2, 3, 4, 5}, 6, 1, 6, stat_lag_none, 0},
        {"too weak for 4/n", {2, 4.5, 5, 9, 9.5}, 5, 1, 5, stat_lag_none, 0},
        {"a correlated series",
         {1, 2, 3, 4, 5, 4, 3, 2, 1, 2, 3, 4},
         12,
         1,
         12,
         stat_lag_autocorrelate,
         0},
        {"a constant beginning", {5, 5, 5, 5, 7}, 5, 1, 5, stat_lag_none, 0},
    };
    // Weights leave the analysis as it is: it is about consecutive values.
    for (const lag_case& c : cases) {
        for (bool weighted : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (weighted ? ", weighted" : ""));
            stat_sums s;
            for (size_t k = 0; k < c.x.size(); ++k)
                stat_sums_add(&s, c.x[k], weighted ? 0.5 + static_cast<double>(k % 3) : 1);
            double r = -9;
            EXPECT_EQ(stat_lag_analyse(&s, c.considered, c.l1, c.l2, &r), c.kind);
            if (c.kind == stat_lag_linear) {
                EXPECT_NEAR(r, c.r, 1e-9);
            }
            if (c.kind == stat_lag_autocorrelate) {
                // The correlation of x1 .. x(n-1) with x2 .. xn.
                const size_t n = c.x.size();
                double a = 0, b = 0;
                for (size_t k = 0; k + 1 < n; ++k) {
                    a += c.x[k];
                    b += c.x[k + 1];
                }
                a /= n - 1;
                b /= n - 1;
                double q1 = 0, q2 = 0, p = 0;
                for (size_t k = 0; k + 1 < n; ++k) {
                    q1 += (c.x[k] - a) * (c.x[k] - a);
                    q2 += (c.x[k + 1] - b) * (c.x[k + 1] - b);
                    p += (c.x[k] - a) * (c.x[k + 1] - b);
                }
                EXPECT_NEAR(r, p / std::sqrt(q1 * q2), 1e-12);
            }
        }
    }
}

TEST(stat_means, OrdersAndValues) {
    stat_means means;
    EXPECT_EQ(stat_means_read(&means, "G,a Harmonic q 3 0.5 -2 xyz"), 8);
    EXPECT_EQ(std::vector<double>(means.orders, means.orders + 8),
              (std::vector<double>{0, 1, -1, 2, 3, 0.5, -2, 0}));
    EXPECT_EQ(stat_means_read(&means, " , "), 0);

    ASSERT_EQ(stat_means_read(&means, "G A H Q 3"), 5);
    ASSERT_EQ(stat_means_create(&means, 2), 1);
    for (double x : {1, 2, 4}) {
        EXPECT_EQ(stat_means_add(&means, 0, x, 1), 1);
        EXPECT_EQ(stat_means_add(&means, 1, x, x), 1); // weighted by itself
    }
    const char* name = nullptr;
    struct mean_case {
        int k;
        const char* name;
        double unweighted, weighted;
    };
    const mean_case cases[] = {
        {0, "Geometric mean", 2, std::exp((2 * std::log(2.0) + 4 * std::log(4.0)) / 7)},
        {1, "Arithmetic mean", 7.0 / 3, 21.0 / 7},
        {2, "Harmonic mean", 12.0 / 7, 7.0 / 3},
        {3, "Quadratic mean", std::sqrt(7.0), std::sqrt(73.0 / 7)},
        {4, "Power mean", std::cbrt(73.0 / 3), std::cbrt((1 + 16 + 256) / 7.0)},
    };
    for (const mean_case& c : cases) {
        double low = 0;
        EXPECT_NEAR(stat_means_value(&means, 0, c.k, 3, &name, &low), c.unweighted, 1e-14);
        EXPECT_STREQ(name, c.name);
        EXPECT_NEAR(stat_means_value(&means, 1, c.k, 7, &name, &low), c.weighted, 1e-14);
    }
    char line[256];
    stat_means_line(&means, 2, "Harmonic mean", "1.714286", line, sizeof line);
    EXPECT_STREQ(line, "Harmonic mean      M[-1]=1.714286");
    EXPECT_EQ(stat_means_add(&means, 0, 0, 1), -1);
    EXPECT_EQ(stat_means_add(&means, 0, -1, 1), -1);
    stat_means_release(&means);
}

TEST(stat_number, NumberTexts) {
    struct number_case {
        double x;
        int accuracy;
        const char* expected;
    };
    const number_case cases[] = {
        {3, 7, " 3       "},
        {2.5, 7, " 2.5     "},
        {10, 7, " 10      "},
        {120, 7, " 120     "},
        {-0.5, 7, "-0.5     "},
        {0, 7, " 0       "},
        {1234567.5, 7, "  1234568"},
        {1e10, 7, "1e+10"},
        {100, 1, "100"},
        {0.1, 15, " 0.1             "},
        {3.0276503540974917, 7, " 3.02765 "},
    };
    for (const number_case& c : cases) {
        char text[64];
        stat_number_text(c.x, c.accuracy, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << c.x;
    }
    char text[] = "  12.50  ";
    text_untrail(text);
    EXPECT_STREQ(text, "  12.50");
    EXPECT_STREQ(text_unlead(text), "12.50");
}

} // namespace
