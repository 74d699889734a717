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
#pragma once
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The running state of the sums of one variable and the plain double sums of its latest
// values (part), which are folded into the compensated totals of stat_sums every few values:
// a plain sum of all values would lose the last digits of the skewness and kurtosis, in which
// the sums largely cancel.
struct stat_recent {
    int32_t n = 0;                          // non-missing values
    int32_t unfolded = 0;                   // values in the parts
    double shift = 0;                       // the first value
    double scale = 1;                       // the deviations x - shift are multiplied by it
    bool scale_open = false;                // the values so far are 0: the scale is not chosen
    double previous = 0;                    // the latest scaled deviation (0 before the first)
    double first = 0, second = 0, last = 0; // the first, second and latest values
    double part_weight = 0, part1 = 0, part2 = 0, part3 = 0, part4 = 0, part_lag = 0;
};

// Adds the value x with weight w to the parts.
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
    r->last = x;
    ++r->n;
    ++r->unfolded;
    const double d = (x - r->shift) * r->scale;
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

// Adds the n values x[0 .. n - 1] that are not the value missing, with weights w (unit: all weights
// are 1), in their order, as stat_recent_add adds them one by one: the same operations on each
// value, so the same sums. The first two values, and the values up to the one that chooses the
// scale, go by stat_recent_add; the rest in registers.
__attribute__((always_inline)) inline void stat_recent_block_add(stat_recent* r, const double* x,
                                                                 const double* w, int n, bool unit,
                                                                 double missing) {
    int k = 0;
    for (; k < n && (r->n < 2 || r->scale_open); ++k)
        if (x[k] != missing) stat_recent_add(r, x[k], w[k]);
    if (k == n) return;
    const double shift = r->shift, scale = r->scale;
    double previous = r->previous, last = r->last;
    double pw = r->part_weight, p1 = r->part1, p2 = r->part2, p3 = r->part3, p4 = r->part4;
    double lag = r->part_lag;
    int32_t added = 0;
    if (unit) {
        // With a weight of 1, w * d is d itself.
        for (; k < n; ++k) {
            if (x[k] == missing) continue;
            const double d = (x[k] - shift) * scale;
            const double t2 = d * d;
            const double t3 = d * t2;
            p1 += d;
            p2 += t2;
            p3 += t3;
            p4 += d * t3;
            pw += 1.0;
            lag += previous * d;
            previous = d;
            last = x[k];
            ++added;
        }
    } else {
        for (; k < n; ++k) {
            if (x[k] == missing) continue;
            const double d = (x[k] - shift) * scale;
            const double t = w[k] * d;
            const double t2 = t * d;
            const double t3 = d * t2;
            p1 += t;
            p2 += t2;
            p3 += t3;
            p4 += d * t3;
            pw += w[k];
            lag += previous * d;
            previous = d;
            last = x[k];
            ++added;
        }
    }
    r->n += added;
    r->unfolded += added;
    r->previous = previous;
    r->last = last;
    r->part_weight = pw;
    r->part1 = p1;
    r->part2 = p2;
    r->part3 = p3;
    r->part4 = p4;
    r->part_lag = lag;
}

// As stat_recent_block_add for two variables a and b over the same n observations (values xa
// and xb, weights w), both at once where the processor has SSE2: each lane does the same
// operations in the same order as the one variable's loop. Only when both already have two
// values and their scales, and no value of the block is missing; returns true when the values
// were added, false (nothing done) otherwise.
inline bool stat_recent_pair_add(stat_recent* a, stat_recent* b, const double* xa, const double* xb,
                                 const double* w, int n, bool unit, double missing) {
#if defined(__SSE2__)
    if (a->n < 2 || b->n < 2 || a->scale_open || b->scale_open) return false;
    // A look at all values without branches for a missing one.
    const __m128d mark = _mm_set1_pd(missing);
    __m128d any = _mm_setzero_pd();
    int k = 0;
    for (; k + 2 <= n; k += 2)
        any = _mm_or_pd(any, _mm_or_pd(_mm_cmpeq_pd(_mm_loadu_pd(xa + k), mark),
                                       _mm_cmpeq_pd(_mm_loadu_pd(xb + k), mark)));
    bool some = _mm_movemask_pd(any) != 0;
    for (; k < n; ++k)
        some |= (xa[k] == missing) | (xb[k] == missing);
    if (some) return false;
    if (n == 0) return true;
    const __m128d shift = _mm_set_pd(b->shift, a->shift);
    const __m128d scale = _mm_set_pd(b->scale, a->scale);
    __m128d previous = _mm_set_pd(b->previous, a->previous);
    __m128d pw = _mm_set_pd(b->part_weight, a->part_weight);
    __m128d p1 = _mm_set_pd(b->part1, a->part1), p2 = _mm_set_pd(b->part2, a->part2);
    __m128d p3 = _mm_set_pd(b->part3, a->part3), p4 = _mm_set_pd(b->part4, a->part4);
    __m128d lag = _mm_set_pd(b->part_lag, a->part_lag);
    if (unit) {
        // With a weight of 1, w * d is d itself.
        const __m128d one = _mm_set1_pd(1.0);
        for (k = 0; k < n; ++k) {
            const __m128d d = _mm_mul_pd(_mm_sub_pd(_mm_set_pd(xb[k], xa[k]), shift), scale);
            const __m128d t2 = _mm_mul_pd(d, d);
            const __m128d t3 = _mm_mul_pd(d, t2);
            p1 = _mm_add_pd(p1, d);
            p2 = _mm_add_pd(p2, t2);
            p3 = _mm_add_pd(p3, t3);
            p4 = _mm_add_pd(p4, _mm_mul_pd(d, t3));
            pw = _mm_add_pd(pw, one);
            lag = _mm_add_pd(lag, _mm_mul_pd(previous, d));
            previous = d;
        }
    } else {
        for (k = 0; k < n; ++k) {
            const __m128d wk = _mm_set1_pd(w[k]);
            const __m128d d = _mm_mul_pd(_mm_sub_pd(_mm_set_pd(xb[k], xa[k]), shift), scale);
            const __m128d t = _mm_mul_pd(wk, d);
            const __m128d t2 = _mm_mul_pd(t, d);
            const __m128d t3 = _mm_mul_pd(d, t2);
            p1 = _mm_add_pd(p1, t);
            p2 = _mm_add_pd(p2, t2);
            p3 = _mm_add_pd(p3, t3);
            p4 = _mm_add_pd(p4, _mm_mul_pd(d, t3));
            pw = _mm_add_pd(pw, wk);
            lag = _mm_add_pd(lag, _mm_mul_pd(previous, d));
            previous = d;
        }
    }
    double lanes[2];
    const auto store = [&](__m128d v, double* to_a, double* to_b) {
        _mm_storeu_pd(lanes, v);
        *to_a = lanes[0];
        *to_b = lanes[1];
    };
    store(previous, &a->previous, &b->previous);
    store(pw, &a->part_weight, &b->part_weight);
    store(p1, &a->part1, &b->part1);
    store(p2, &a->part2, &b->part2);
    store(p3, &a->part3, &b->part3);
    store(p4, &a->part4, &b->part4);
    store(lag, &a->part_lag, &b->part_lag);
    a->last = xa[n - 1];
    b->last = xb[n - 1];
    a->n += n;
    b->n += n;
    a->unfolded += n;
    b->unfolded += n;
    return true;
#else
    (void)a, (void)b, (void)xa, (void)xb, (void)w, (void)n, (void)unit, (void)missing;
    return false;
#endif
}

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
    const double d = (x - s->recent.shift) * s->recent.scale;
    stat_sums_plain_add(s, d, d * d);
    if (w != 1) s->weighted = 1;
    if (s->recent.unfolded == stat_fold_count) stat_sums_fold(s);
}

// Returns the sum of the weights.
inline long double stat_sums_weight(const stat_sums* s) {
    return stat_total_get(s->weight) + s->recent.part_weight;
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
// x1 .. x(n-1) with x2 .. xn, whatever the weights. Gives the kind and, for an
// autocorrelation, r in *r.
stat_lag_kind stat_lag_analyse(const stat_sums* s, int32_t considered, int32_t l1, int32_t l2,
                               double* r);
