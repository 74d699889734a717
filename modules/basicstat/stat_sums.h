// The weighted power sums and lag-one products of one variable, gathered about a shift: the
// variable's first value. Sums of the raw values would lose every digit of the spread when the
// mean is large against it (values like 1e7 + 0.1 noise); the deviations from the first value
// are small, and the moments are shift-invariant, so the report's formulas are applied to the
// shifted sums and the shift is added back to the mean. The lag-one analysis takes unweighted
// sums: the correlation of consecutive values does not depend on the weights (weighted sums
// beside the unweighted lag products would give values beyond -1 .. 1).
//
// The deviations are also scaled by a power of two, chosen from the variable's first value (its
// first value other than 0 when that is 0) so that values of any magnitude have deviations of
// a size whose fourth powers stay inside the range of doubles. Scaling by a power of two is
// exact, so the moments are the same to the last bit; values of ordinary magnitude are not
// scaled at all.
//
// The report prints the values these compensated sums give: they are the same, to far below the
// printed digits, whatever the order in which the observations were added, so that a pass may
// take the observations in parts and combine the parts' sums. Beside them the plain sums of the
// values themselves are kept, in the lanes of the vectors beside the deviations; of them the
// report reads the last value only.
#pragma once
#include <cmath>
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

// Values whose magnitude lies within 2^-stat_scale_free .. 2^stat_scale_free are not scaled.
constexpr int stat_scale_free = 64;

// The power of two that the deviations of a variable whose first value (other than 0) is x are
// multiplied by: 2^-e for x = f * 2^e (0.5 <= |f| < 1), or 1 for x of ordinary magnitude.
inline double stat_scale_choose(double x) {
    int e = 0;
    std::frexp(x, &e);
    if (!std::isfinite(x) || (e >= -stat_scale_free && e <= stat_scale_free)) return 1;
    return std::ldexp(1.0, -e);
}

// A variable keeps two kinds of sums side by side, at index stat_part those of its scaled
// deviations from its shift (since the last fold) and at index stat_raw those of its values
// themselves (over the whole pass): the sum of the weights, of w v^k for k = 1 .. 4 and of the
// latest value times v, for v the deviation or the value. The raw sums are plain doubles added
// one by one; the latest value of that kind is the variable's last value.
constexpr int stat_part = 0, stat_raw = 1;

// The running state of the sums of one variable; the part sums, plain doubles of its latest
// values, are folded into the compensated totals of stat_sums every few values: a plain sum of
// all values would lose the last digits of the skewness and kurtosis, in which the sums
// largely cancel.
struct stat_recent {
    int32_t n = 0;                // non-missing values
    int32_t unfolded = 0;         // values in the parts
    double shift = 0;             // the first value
    double scale = 1;             // the deviations x - shift are multiplied by it
    bool scale_open = false;      // the values so far are 0: the scale is not chosen
    double first = 0, second = 0; // the first and second values
    double latest[2] = {0, 0};    // the latest deviation and the latest value (0 before)
    double weight[2] = {0, 0};    // by kind, the sums
    double s1[2] = {0, 0}, s2[2] = {0, 0}, s3[2] = {0, 0}, s4[2] = {0, 0};
    double lag[2] = {0, 0};
};

// Adds the value v of kind k with weight w by the operations of the report's formulas:
// t = w v, t2 = t v, then v t2 and v v t2, and the latest value times v. Deviations and values
// take the same operations, so that one vector can carry both.
__attribute__((always_inline)) inline void stat_kind_add(stat_recent* r, int k, double v,
                                                         double w) {
    const double t = w * v;
    r->s1[k] += t;
    const double t2 = t * v;
    r->s2[k] += t2;
    r->s3[k] += v * t2;
    r->s4[k] += v * v * t2;
    r->weight[k] += w;
    r->lag[k] += r->latest[k] * v;
    r->latest[k] = v;
}

// Adds the value x with weight w to the parts and the raw sums.
inline void stat_recent_add(stat_recent* r, double x, double w) {
    if (r->n == 0) {
        r->shift = r->first = x;
        r->scale_open = true;
    } else if (r->n == 1) {
        r->second = x;
    }
    // Until a value other than 0 comes, every deviation is 0 whatever the scale.
    if (r->scale_open && x != 0) {
        r->scale = stat_scale_choose(x);
        r->scale_open = false;
    }
    ++r->n;
    ++r->unfolded;
    stat_kind_add(r, stat_part, (x - r->shift) * r->scale, w);
    stat_kind_add(r, stat_raw, x, w);
}

// Adds the n values x[0 .. n - 1] that are not the value missing, with weights w, in their
// order, as stat_recent_add adds them one by one: the same operations on each value, so the
// same sums. The first two values, and the values up to the one that chooses the scale, go by
// stat_recent_add; the rest with both kinds in one 128-bit vector where the processor has
// SSE2.
void stat_recent_block_add(stat_recent* r, const double* x, const double* w, int n, double missing);

// As stat_recent_block_add for two variables a and b over the same n observations (values xa
// and xb, weights w, all 1 when unit): the deviations and the values of both in the four lanes
// of one 256-bit vector where the processor has AVX, else in two 128-bit vectors; each lane
// does the one variable's operations in its order. Only when both already have two values and
// their scales, and no value of the block is missing; returns true when the values were added,
// false (nothing done) otherwise.
bool stat_recent_pair_add(stat_recent* a, stat_recent* b, const double* xa, const double* xb,
                          const double* w, int n, bool unit, double missing);

// Whether stat_recent_pair_add may use 256-bit vectors where the processor has them (on at
// start; tests turn it off to compare the two forms).
extern bool stat_wide_vectors;

// The sums of one variable.
struct stat_sums {
    stat_recent recent;
    stat_total weight;                 // sum of the weights of the values
    stat_total sum1, sum2, sum3, sum4; // weighted sums of d^k, d = (x - shift) * scale
    stat_total lag;                    // sum of previous * d
    // With weighted 1 the weights may differ from 1, and plain1 and plain2 hold the
    // unweighted sums of d and its square; otherwise sum1 and sum2 are those.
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
    stat_total_add(&s->weight, r->weight[stat_part]);
    stat_total_add(&s->sum1, r->s1[stat_part]);
    stat_total_add(&s->sum2, r->s2[stat_part]);
    stat_total_add(&s->sum3, r->s3[stat_part]);
    stat_total_add(&s->sum4, r->s4[stat_part]);
    stat_total_add(&s->lag, r->lag[stat_part]);
    r->weight[stat_part] = r->s1[stat_part] = r->s2[stat_part] = r->s3[stat_part] = 0;
    r->s4[stat_part] = r->lag[stat_part] = 0;
    r->unfolded = 0;
}

// Adds the value x with weight w (to the unweighted sums too), folding when the parts are full.
inline void stat_sums_add(stat_sums* s, double x, double w) {
    stat_recent_add(&s->recent, x, w);
    const double d = (x - s->recent.shift) * s->recent.scale;
    stat_sums_plain_add(s, d, d * d);
    if (w != 1) s->weighted = 1;
    if (s->recent.unfolded == stat_fold_count) stat_sums_fold(s);
}

// Returns the sum of the weights.
inline long double stat_sums_weight(const stat_sums* s) {
    return stat_total_get(s->weight) + s->recent.weight[stat_part];
}

// What of the moments of a variable could be computed.
enum stat_moments_kind {
    stat_moments_all,          // every moment
    stat_moments_no_squares,   // the weighted sum of squares about the mean is below 0
    stat_moments_no_weights,   // the sum of weights is below 0 (the sum of squares is not)
    stat_moments_overflow_3,   // the sums of third or fourth powers overflow: mean and std_dev
    stat_moments_overflow_2,   // the sums of squares overflow: the mean only
    stat_moments_overflow_all, // the sums of the values overflow: none
};

// The weighted moments of a variable with at least 2 values and a sum of weights not 0.
struct stat_moments {
    double mean = 0;
    double std_dev = 0;
    double skewness = 0;
    double kurtosis = 0;
    // What each of them lacks of the value the sums give (a double each), so that the printed
    // digits can be those of that value rounded once.
    double mean_low = 0, std_dev_low = 0, skewness_low = 0, kurtosis_low = 0;
    stat_moments_kind kind = stat_moments_all;
};

// Computes the mean, the standard deviation (with the factor N / (N - 1)), the skewness and
// the kurtosis (less 3) from the sums, as far as kind says: with negative weights the spread
// may not be defined, and values too far apart overflow the sums of their powers.
stat_moments stat_moments_compute(const stat_sums* s);

// What the lag-one analysis of a variable found.
enum stat_lag_kind {
    stat_lag_none,          // nothing to write
    stat_lag_autocorrelate, // the autocorrelation r
    stat_lag_linear,        // the values change linearly
};

// The lag-one analysis over the observations l1 .. l2, of which considered were considered:
// it needs a value in every observation of the range. r is the correlation of the values
// x1 .. x(n-1) with x2 .. xn, whatever the weights, from the compensated sums; the thresholds
// are judged on it. Gives the kind and, for an autocorrelation, r in *r and, when r_low is not
// nullptr, what r lacks of the value the sums give in *r_low.
stat_lag_kind stat_lag_analyse(const stat_sums* s, int32_t considered, int32_t l1, int32_t l2,
                               double* r, double* r_low = nullptr);
