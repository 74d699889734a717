// The weighted power sums and lag-one products of one variable, gathered about a shift: the
// variable's first value. Sums of the raw values would lose every digit of the spread when the
// mean is large against it (values like 1e7 + 0.1 noise); the deviations from the first value
// are small, and the moments are shift-invariant, so the report's formulas are applied to the
// shifted sums and the shift is added back to the mean.
#pragma once
#include <cstdint>

// A sum of many parts, with the rounding of each addition compensated (Kahan): value less
// lost is the sum to about twice the precision of a double.
struct stat_total {
    double value = 0;
    double lost = 0;
};

// Adds x to the total.
inline void stat_total_add(stat_total* t, double x) {
    const double y = x - t->lost;
    const double sum = t->value + y;
    t->lost = (sum - t->value) - y;
    t->value = sum;
}

// Returns the total.
inline long double stat_total_get(const stat_total& t) {
    return static_cast<long double>(t.value) - t.lost;
}

// The sums of one variable. Each value goes into plain double sums of the latest values
// (part), which are folded into compensated totals every stat_fold_count values: a plain sum
// of all values would lose the last digits of the skewness and kurtosis, in which the sums
// largely cancel.
struct stat_sums {
    int32_t n = 0;       // non-missing values
    double shift = 0;    // the first value
    double previous = 0; // the latest value minus the shift (0 before the first)
    double first = 0, second = 0, last = 0; // the first, second and latest values
    double part_weight = 0, part1 = 0, part2 = 0, part3 = 0, part4 = 0, part_lag = 0;
    stat_total weight;             // sum of the weights of the values
    stat_total sum1, sum2, sum3, sum4; // weighted sums of (x - shift)^k
    stat_total lag;                // sum of previous * (x - shift)
};

// The latest values are folded into the totals after this many (a power of 2).
constexpr int stat_fold_count = 16;

// Folds the latest sums into the totals.
inline void stat_sums_fold(stat_sums* s) {
    stat_total_add(&s->weight, s->part_weight);
    stat_total_add(&s->sum1, s->part1);
    stat_total_add(&s->sum2, s->part2);
    stat_total_add(&s->sum3, s->part3);
    stat_total_add(&s->sum4, s->part4);
    stat_total_add(&s->lag, s->part_lag);
    s->part_weight = s->part1 = s->part2 = s->part3 = s->part4 = s->part_lag = 0;
}

// Adds the value x with weight w.
inline void stat_sums_add(stat_sums* s, double x, double w) {
    if (s->n == 0)
        s->shift = s->first = x;
    else if (s->n == 1)
        s->second = x;
    s->last = x;
    ++s->n;
    const double d = x - s->shift;
    const double t = w * d;
    const double t2 = t * d;
    const double t3 = d * t2;
    s->part1 += t;
    s->part2 += t2;
    s->part3 += t3;
    s->part4 += d * t3;
    s->part_weight += w;
    s->part_lag += s->previous * d;
    s->previous = d;
    if ((s->n & (stat_fold_count - 1)) == 0) stat_sums_fold(s);
}

// Returns the sum of the weights.
inline long double stat_sums_weight(const stat_sums* s) {
    return stat_total_get(s->weight) + s->part_weight;
}

// The weighted moments of a variable with at least 2 values and a sum of weights not 0.
struct stat_moments {
    double mean = 0;
    double std_dev = 0;
    double skewness = 0;
    double kurtosis = 0;
};

// Computes the mean, the standard deviation (with the factor N / (N - 1)), the skewness and
// the kurtosis (less 3) from the sums.
stat_moments stat_moments_compute(const stat_sums* s);

// What the lag-one analysis of a variable found.
enum stat_lag_kind {
    stat_lag_none,          // nothing to write
    stat_lag_autocorrelate, // the autocorrelation r
    stat_lag_linear,        // the values change linearly
};

// The lag-one analysis over the observations l1 .. l2, of which considered were considered:
// it needs a value in every observation of the range. Gives the kind and, for an
// autocorrelation, r in *r.
stat_lag_kind stat_lag_analyse(const stat_sums* s, int32_t considered, int32_t l1, int32_t l2,
                               double* r);
