// The weighted power sums and lag-one products of one variable, about its first value.
#include "modules/basicstat/stat_sums.h"

#include <cmath>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// Splits x into its double *high and what that lacks of x, *low.
void value_split(long double x, double* high, double* low) {
    *high = static_cast<double>(x);
    *low = std::isfinite(*high) ? static_cast<double>(x - *high) : 0;
}

} // namespace

stat_moments stat_moments_compute(const stat_sums* sums) {
    stat_sums folded = *sums;
    stat_sums_fold(&folded);
    const stat_sums* s = &folded;
    const long double w = stat_total_get(s->weight);
    const long double n = s->recent.n;
    // The sums are of scaled deviations; unscaled in long double, whose range holds them all,
    // they are exactly the sums of the deviations themselves.
    const long double u = 1 / static_cast<long double>(s->recent.scale);
    const long double s1 = stat_total_get(s->sum1) * u, s2 = stat_total_get(s->sum2) * u * u;
    const long double s3 = stat_total_get(s->sum3) * u * u * u;
    const long double s4 = stat_total_get(s->sum4) * u * u * u * u;
    stat_moments m;
    const long double mean = s1 / w;
    value_split(mean + s->recent.shift, &m.mean, &m.mean_low);
    if (!std::isfinite(s1)) {
        m.kind = stat_moments_overflow_all;
        return m;
    }
    if (!std::isfinite(s2)) {
        m.kind = stat_moments_overflow_2;
        return m;
    }
    const long double squares = s2 - s1 * s1 / w;
    if (squares < 0 || w < 0) {
        m.kind = squares < 0 ? stat_moments_no_squares : stat_moments_no_weights;
        return m;
    }
    const long double sd = sqrtl(squares * n / (w * (n - 1)));
    value_split(sd, &m.std_dev, &m.std_dev_low);
    if (!std::isfinite(s3) || !std::isfinite(s4)) {
        m.kind = stat_moments_overflow_3;
        return m;
    }
    const long double m3 = ((s1 * mean - s2) * mean * 3 + s3) / w - mean * mean * mean;
    const long double m4 =
        (((6 * s2 - 4 * s1 * mean) * mean - 4 * s3) * mean + s4) / w + mean * mean * mean * mean;
    value_split(m3 * n / (n - 1) / (sd * sd * sd), &m.skewness, &m.skewness_low);
    value_split(m4 * n / (n - 1) / (sd * sd * sd * sd) - 3, &m.kurtosis, &m.kurtosis_low);
    return m;
}

stat_lag_kind stat_lag_analyse(const stat_sums* sums, int32_t considered, int32_t l1, int32_t l2,
                               double* r, double* r_low) {
    stat_sums folded = *sums;
    stat_sums_fold(&folded);
    const stat_sums* s = &folded;
    *r = 0;
    if (r_low != nullptr) *r_low = 0;
    const stat_recent* q = &s->recent;
    if (static_cast<int64_t>(l2) - l1 + 1 > q->n || q->n < 2) return stat_lag_none;
    const long double n = considered;
    // The first value is the shift, so its deviation is 0.
    const long double last = static_cast<long double>(q->latest[stat_raw]) - q->shift;
    // The unweighted sums (with unit weights the weighted ones are those), unscaled.
    const long double u = 1 / static_cast<long double>(q->scale);
    const long double s1 = stat_total_get(s->weighted ? s->plain1 : s->sum1) * u;
    const long double s2 = stat_total_get(s->weighted ? s->plain2 : s->sum2) * u * u;
    const long double lag = stat_total_get(s->lag) * u * u;
    // Values too far apart for their squares: nothing to say.
    if (!std::isfinite(s2) || !std::isfinite(lag)) return stat_lag_none;
    const long double a = (s1 - last) / (n - 1);
    const long double b = s1 / (n - 1);
    const long double q1 = a * a * (1 - n) + s2 - last * last;
    const long double q2 = b * b * (1 - n) + s2;
    // Both are sums of squares; one that is not positive (a constant part, or rounding) gives
    // no correlation rather than the root of a negative number.
    long double accurate = 0;
    if (q1 > 0 && q2 > 0) accurate = ((1 - n) * b * a + lag) / sqrtl(q2 * q1);
    double rho = 0, rho_low = 0;
    value_split(accurate, &rho, &rho_low);
    if (r_low != nullptr) *r_low = rho_low;
    if (rho * rho < 4.0 / considered) return stat_lag_none;
    *r = rho;
    if (rho > 0.9999999) {
        const double step = (q->second - q->first) * (static_cast<double>(l2) - l1);
        if (std::fabs(step - q->latest[stat_raw] + q->first) < 1e-10) return stat_lag_linear;
    }
    return stat_lag_autocorrelate;
}

bool stat_wide_vectors = true;

#if defined(__SSE2__)
namespace {

// Whether the processor (and the system) offers AVX, asked once.
bool avx_present() {
    static const bool present = __builtin_cpu_supports("avx");
    return present;
}

// Returns true when one of the n values of xa or xb is the value missing, looked at without
// branches.
bool block_missing(const double* xa, const double* xb, int n, double missing) {
    const __m128d mark = _mm_set1_pd(missing);
    __m128d any = _mm_setzero_pd();
    int k = 0;
    for (; k + 2 <= n; k += 2)
        any = _mm_or_pd(any, _mm_or_pd(_mm_cmpeq_pd(_mm_loadu_pd(xa + k), mark),
                                       _mm_cmpeq_pd(_mm_loadu_pd(xb + k), mark)));
    bool some = _mm_movemask_pd(any) != 0;
    for (; k < n; ++k)
        some |= (xa[k] == missing) | (xb[k] == missing);
    return some;
}

// The values v of both kinds of a variable enter its sums by stat_kind_add's operations, lane
// by lane, the deviation (x - shift) * scale in lane 0 and the value (x - 0) * 1 in lane 1.
// With unit weights w v is v and v v is t2, so the multiplications by w go: the same results.
template <bool unit>
__attribute__((always_inline)) inline void
kinds_sse2_add(__m128d x, __m128d wk, __m128d shift, __m128d scale, __m128d& latest,
               __m128d& weight, __m128d& s1, __m128d& s2, __m128d& s3, __m128d& s4, __m128d& lag) {
    const __m128d v = _mm_mul_pd(_mm_sub_pd(x, shift), scale);
    const __m128d t = unit ? v : _mm_mul_pd(wk, v);
    s1 = _mm_add_pd(s1, t);
    const __m128d t2 = _mm_mul_pd(t, v);
    s2 = _mm_add_pd(s2, t2);
    s3 = _mm_add_pd(s3, _mm_mul_pd(v, t2));
    s4 = _mm_add_pd(s4, _mm_mul_pd(unit ? t2 : _mm_mul_pd(v, v), t2));
    weight = _mm_add_pd(weight, wk);
    lag = _mm_add_pd(lag, _mm_mul_pd(latest, v));
    latest = v;
}

// The n values x of one variable, with weights w, none missing; unit when all weights are 1.
template <bool unit>
void kinds_block_add(stat_recent* r, const double* x, const double* w, int n, double missing) {
    const __m128d shift = _mm_set_pd(0, r->shift), scale = _mm_set_pd(1, r->scale);
    __m128d latest = _mm_loadu_pd(r->latest), weight = _mm_loadu_pd(r->weight);
    __m128d s1 = _mm_loadu_pd(r->s1), s2 = _mm_loadu_pd(r->s2), s3 = _mm_loadu_pd(r->s3);
    __m128d s4 = _mm_loadu_pd(r->s4), lag = _mm_loadu_pd(r->lag);
    int32_t added = 0;
    for (int k = 0; k < n; ++k) {
        if (x[k] == missing) continue;
        kinds_sse2_add<unit>(_mm_set1_pd(x[k]), _mm_set1_pd(w[k]), shift, scale, latest, weight, s1,
                             s2, s3, s4, lag);
        ++added;
    }
    _mm_storeu_pd(r->latest, latest);
    _mm_storeu_pd(r->weight, weight);
    _mm_storeu_pd(r->s1, s1);
    _mm_storeu_pd(r->s2, s2);
    _mm_storeu_pd(r->s3, s3);
    _mm_storeu_pd(r->s4, s4);
    _mm_storeu_pd(r->lag, lag);
    r->n += added;
    r->unfolded += added;
}

// The two kinds of a sum of a and of b in one 256-bit vector.
__attribute__((target("avx"), always_inline)) inline __m256d both(const double* pa,
                                                                  const double* pb) {
    return _mm256_set_m128d(_mm_loadu_pd(pb), _mm_loadu_pd(pa));
}
__attribute__((target("avx"), always_inline)) inline void give(__m256d v, double* pa, double* pb) {
    _mm_storeu_pd(pa, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(pb, _mm256_extractf128_pd(v, 1));
}

// Both kinds of a and b (lanes 0, 1 and 2, 3) in one 256-bit vector, by the same operations.
// With unit weights the weights, whole numbers, count on by n at the end; unscaled when both
// scales are 1: the same results as adding 1 n times and multiplying by 1.
template <bool unit, bool scaled>
__attribute__((target("avx"))) void pair_avx_add(stat_recent* a, stat_recent* b, const double* xa,
                                                 const double* xb, const double* w, int n) {
    const __m256d shift = _mm256_set_pd(0, b->shift, 0, a->shift);
    const __m256d scale = _mm256_set_pd(1, b->scale, 1, a->scale);
    __m256d latest = both(a->latest, b->latest), weight = both(a->weight, b->weight);
    __m256d s1 = both(a->s1, b->s1), s2 = both(a->s2, b->s2), s3 = both(a->s3, b->s3);
    __m256d s4 = both(a->s4, b->s4), lag = both(a->lag, b->lag);
    for (int k = 0; k < n; ++k) {
        const __m256d x = _mm256_set_m128d(_mm_set1_pd(xb[k]), _mm_set1_pd(xa[k]));
        const __m256d d = _mm256_sub_pd(x, shift);
        const __m256d v = scaled ? _mm256_mul_pd(d, scale) : d;
        if constexpr (unit) {
            s1 = _mm256_add_pd(s1, v);
            const __m256d t2 = _mm256_mul_pd(v, v);
            s2 = _mm256_add_pd(s2, t2);
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(v, t2));
            s4 = _mm256_add_pd(s4, _mm256_mul_pd(t2, t2));
        } else {
            const __m256d wk = _mm256_set1_pd(w[k]);
            const __m256d t = _mm256_mul_pd(wk, v);
            s1 = _mm256_add_pd(s1, t);
            const __m256d t2 = _mm256_mul_pd(t, v);
            s2 = _mm256_add_pd(s2, t2);
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(v, t2));
            s4 = _mm256_add_pd(s4, _mm256_mul_pd(_mm256_mul_pd(v, v), t2));
            weight = _mm256_add_pd(weight, wk);
        }
        lag = _mm256_add_pd(lag, _mm256_mul_pd(latest, v));
        latest = v;
    }
    if (unit) weight = _mm256_add_pd(weight, _mm256_set1_pd(n));
    give(latest, a->latest, b->latest);
    give(weight, a->weight, b->weight);
    give(s1, a->s1, b->s1);
    give(s2, a->s2, b->s2);
    give(s3, a->s3, b->s3);
    give(s4, a->s4, b->s4);
    give(lag, a->lag, b->lag);
    a->n += n;
    b->n += n;
    a->unfolded += n;
    b->unfolded += n;
}

} // namespace
#endif

void stat_recent_block_add(stat_recent* r, const double* x, const double* w, int n,
                           double missing) {
    int k = 0;
    for (; k < n && (r->n < 2 || r->scale_open); ++k)
        if (x[k] != missing) stat_recent_add(r, x[k], w[k]);
    if (k == n) return;
#if defined(__SSE2__)
    kinds_block_add<false>(r, x + k, w + k, n - k, missing);
#else
    for (; k < n; ++k)
        if (x[k] != missing) stat_recent_add(r, x[k], w[k]);
#endif
}

bool stat_recent_pair_add(stat_recent* a, stat_recent* b, const double* xa, const double* xb,
                          const double* w, int n, bool unit, double missing) {
#if defined(__SSE2__)
    if (a->n < 2 || b->n < 2 || a->scale_open || b->scale_open) return false;
    if (block_missing(xa, xb, n, missing)) return false;
    if (stat_wide_vectors && avx_present()) {
        const bool scaled = a->scale != 1 || b->scale != 1;
        if (unit && !scaled)
            pair_avx_add<true, false>(a, b, xa, xb, w, n);
        else if (unit)
            pair_avx_add<true, true>(a, b, xa, xb, w, n);
        else if (!scaled)
            pair_avx_add<false, false>(a, b, xa, xb, w, n);
        else
            pair_avx_add<false, true>(a, b, xa, xb, w, n);
    } else if (unit) {
        kinds_block_add<true>(a, xa, w, n, missing);
        kinds_block_add<true>(b, xb, w, n, missing);
    } else {
        kinds_block_add<false>(a, xa, w, n, missing);
        kinds_block_add<false>(b, xb, w, n, missing);
    }
    return true;
#else
    (void)a, (void)b, (void)xa, (void)xb, (void)w, (void)n, (void)unit, (void)missing;
    return false;
#endif
}
