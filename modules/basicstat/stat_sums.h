// The weighted power sums and lag-one products of one variable, gathered about a shift: the
// variable's first value. Sums of the raw values would lose every digit of the spread when the
// mean is large against it (values like 1e7 + 0.1 noise); the deviations from the first value
// are small, and the moments are shift-invariant, so the report's formulas are applied to the
// shifted sums and the shift is added back to the mean. The lag-one analysis takes unweighted
// sums: the correlation of consecutive values does not depend on the weights (weighted sums
// beside the unweighted lag products would give values beyond -1 .. 1).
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

// The running state of the sums of one variable and the plain double sums of its latest
// values (part), which are folded into the compensated totals of stat_sums every few values:
// a plain sum of all values would lose the last digits of the skewness and kurtosis, in which
// the sums largely cancel.
struct stat_recent {
    int32_t n = 0;                          // non-missing values
    int32_t unfolded = 0;                   // values in the parts
    double shift = 0;                       // the first value
    double previous = 0;                    // the latest value minus the shift (0 before the first)
    double first = 0, second = 0, last = 0; // the first, second and latest values
    double part_weight = 0, part1 = 0, part2 = 0, part3 = 0, part4 = 0, part_lag = 0;
};

// Adds the value x with weight w to the parts.
inline void stat_recent_add(stat_recent* r, double x, double w) {
    if (r->n == 0)
        r->shift = r->first = x;
    else if (r->n == 1)
        r->second = x;
    r->last = x;
    ++r->n;
    ++r->unfolded;
    const double d = x - r->shift;
    const double t = w * d;
    const double t2 = t * d;
    const double t3 = d * t2;
    r->part1 += t;
    r->part2 += t2;
    r->part3 += t3;
    r->part4 += d * t3;
    r->part_weight += w;
    r->part_lag += r->previous * d;
    r->previous = d;
}

// The sums of one variable.
struct stat_sums {
    stat_recent recent;
    stat_total weight;                 // sum of the weights of the values
    stat_total sum1, sum2, sum3, sum4; // weighted sums of (x - shift)^k
    stat_total lag;                    // sum of previous * (x - shift)
    // With weighted 1 the weights may differ from 1, and plain1 and plain2 hold the
    // unweighted sums of (x - shift) and its square; otherwise sum1 and sum2 are those.
    int weighted = 0;
    stat_total plain1, plain2;
};

// Adds unweighted sums of (x - shift) and of its square.
inline void stat_sums_plain_add(stat_sums* s, double sum1, double sum2) {
    stat_total_add(&s->plain1, sum1);
    stat_total_add(&s->plain2, sum2);
}

// The parts hold at most this many values before they are folded.
constexpr int stat_fold_count = 16;

// Folds the parts into the totals.
inline void stat_sums_fold(stat_sums* s) {
    stat_recent* r = &s->recent;
    stat_total_add(&s->weight, r->part_weight);
    stat_total_add(&s->sum1, r->part1);
    stat_total_add(&s->sum2, r->part2);
    stat_total_add(&s->sum3, r->part3);
    stat_total_add(&s->sum4, r->part4);
    stat_total_add(&s->lag, r->part_lag);
    r->part_weight = r->part1 = r->part2 = r->part3 = r->part4 = r->part_lag = 0;
    r->unfolded = 0;
}

// Adds the value x with weight w (to the unweighted sums too), folding when the parts are full.
inline void stat_sums_add(stat_sums* s, double x, double w) {
    stat_recent_add(&s->recent, x, w);
    const double d = x - s->recent.shift;
    stat_sums_plain_add(s, d, d * d);
    if (w != 1) s->weighted = 1;
    if (s->recent.unfolded == stat_fold_count) stat_sums_fold(s);
}

// Returns the sum of the weights.
inline long double stat_sums_weight(const stat_sums* s) {
    return stat_total_get(s->weight) + s->recent.part_weight;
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
// it needs a value in every observation of the range. r is the correlation of the values
// x1 .. x(n-1) with x2 .. xn, whatever the weights. Gives the kind and, for an
// autocorrelation, r in *r.
stat_lag_kind stat_lag_analyse(const stat_sums* s, int32_t considered, int32_t l1, int32_t l2,
                               double* r);
