// The weighted power sums and lag-one products of one variable, gathered about a shift: the
// variable's first value. Sums of the raw values would lose every digit of the spread when the
// mean is large against it (values like 1e7 + 0.1 noise); the deviations from the first value
// are small, and the moments are shift-invariant, so the report's formulas are applied to the
// shifted sums and the shift is added back to the mean. The sums are compensated, so that the
// skewness and kurtosis, in which the sums largely cancel, keep their digits too.
#pragma once
#include <cstdint>

// A sum with compensation of the rounding of each addition (Kahan): the value less lost is
// the sum to about twice the precision of a double.
struct stat_sum {
    double value = 0;
    double lost = 0;
};

// Adds x to the sum.
inline void stat_sum_add(stat_sum* s, double x) {
    const double y = x - s->lost;
    const double t = s->value + y;
    s->lost = (t - s->value) - y;
    s->value = t;
}

// Returns the sum.
inline long double stat_sum_get(const stat_sum& s) {
    return static_cast<long double>(s.value) - s.lost;
}

struct stat_sums {
    int32_t n = 0;         // non-missing values
    stat_sum weight_sum;   // sum of the weights of those values
    double shift = 0;      // the first value
    stat_sum sum1, sum2, sum3, sum4; // weighted sums of (x - shift)^k
    double previous = 0;   // the latest value minus the shift (0 before the first)
    stat_sum lag_sum;      // sum of previous * (x - shift)
    double first = 0, second = 0, last = 0; // the first, second and latest values
};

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
    stat_sum_add(&s->sum1, t);
    stat_sum_add(&s->sum2, t2);
    stat_sum_add(&s->sum3, t3);
    stat_sum_add(&s->sum4, d * t3);
    stat_sum_add(&s->weight_sum, w);
    stat_sum_add(&s->lag_sum, s->previous * d);
    s->previous = d;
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
