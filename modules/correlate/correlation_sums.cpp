// Weighted means, standard deviations and correlations from one pass of sums about a shift.
#include "modules/correlate/correlation_sums.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

#include "kit/frame/memory_block.h"
#include "modules/correlate/wide_real.h"

bool correlation_wide_vectors = true;

int correlation_sums_create(correlation_sums* s, int m) {
    *s = correlation_sums{};
    if (m < 1 || m > correlation_variables_max) return -1;
    size_t count = static_cast<size_t>(m);
    size_t cells = count * count > 3 * count ? count * count : 3 * count;
    s->shift = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->current = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->scale = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->scale_open = static_cast<unsigned char*>(memory_block_allocate_array(count, 1));
    s->scale_seen = static_cast<unsigned char*>(memory_block_allocate_array(count, 1));
    s->spread = static_cast<correlation_spread*>(
        memory_block_allocate_array(count, sizeof(correlation_spread)));
    s->sums = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->sums_low = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->sum_errors = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->std_devs = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->std_devs_low = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->matrix = static_cast<double*>(memory_block_allocate_array(cells, sizeof(double)));
    s->matrix_low =
        static_cast<double*>(memory_block_allocate_array(count * count, sizeof(double)));
    s->work = memory_block_allocate_array(2 * count, sizeof(wide_real));
    s->deviations = static_cast<double*>(
        memory_block_allocate_array(count * correlation_batch, sizeof(double)));
    s->products = static_cast<double*>(
        memory_block_allocate_array(count * correlation_batch, sizeof(double)));
    s->batch_largest = static_cast<double*>(memory_block_allocate_array(2 * count, sizeof(double)));
    s->m = m;
    if (!s->shift || !s->current || !s->scale || !s->scale_open || !s->scale_seen || !s->spread ||
        !s->sums || !s->sums_low || !s->sum_errors || !s->std_devs || !s->std_devs_low ||
        !s->matrix || !s->matrix_low || !s->work || !s->deviations || !s->products ||
        !s->batch_largest) {
        correlation_sums_release(s);
        return -1;
    }
    return 1;
}

void correlation_sums_release(correlation_sums* s) {
    memory_block_release(s->shift);
    memory_block_release(s->current);
    memory_block_release(s->scale);
    memory_block_release(s->scale_open);
    memory_block_release(s->scale_seen);
    memory_block_release(s->spread);
    memory_block_release(s->sums);
    memory_block_release(s->sums_low);
    memory_block_release(s->sum_errors);
    memory_block_release(s->std_devs);
    memory_block_release(s->std_devs_low);
    memory_block_release(s->matrix);
    memory_block_release(s->matrix_low);
    memory_block_release(s->work);
    memory_block_release(s->deviations);
    memory_block_release(s->products);
    memory_block_release(s->batch_largest);
    *s = correlation_sums{};
}

void correlation_sums_clear(correlation_sums* s) {
    const int m = s->m;
    for (int i = 0; i < m; ++i) {
        s->shift[i] = 0;
        s->scale[i] = 1;
        s->scale_open[i] = 0;
        s->scale_seen[i] = 0;
        s->spread[i] = correlation_spread_defined;
        s->sums[i] = 0;
        s->sums_low[i] = 0;
        s->sum_errors[i] = 0;
        for (int j = 0; j <= i; ++j) {
            s->matrix[static_cast<size_t>(i) * m + j] = 0;
            s->matrix_low[static_cast<size_t>(i) * m + j] = 0;
        }
    }
    s->scale_open_count = 0;
    s->batch_count = 0;
    s->considered = 0;
    s->used = 0;
    s->weight_sum = 0;
    s->weight_low = 0;
}

namespace {

// Adds to the sum hi + lo the product whose double is p and whose rounding error is e (p + e
// is the product exactly): the rounding error of hi + p goes to lo with e (Knuth's two-sum).
__attribute__((always_inline)) inline void pair_add(double* hi, double* lo, double p, double e) {
    const double s = *hi + p;
    const double b = s - *hi;
    const double error = (*hi - (s - b)) + (p - b);
    *lo += error + e;
    *hi = s;
}

// Moves what the double of hi + lo holds from lo into hi (|lo| is below |hi| or hi is 0), so
// that lo stays small against hi.
__attribute__((always_inline)) inline void pair_gather(double* hi, double* lo) {
    const double s = *hi + *lo;
    *lo -= s - *hi;
    *hi = s;
}

// Returns the rounding error of the product p of x and t by Dekker's splitting: exact where
// no partial product leaves the range of doubles, as the scaled deviations never do.
inline double product_error(double x, double t, double p) {
    constexpr double split = 134217729.0; // 2^27 + 1
    const double cx = split * x;
    const double xh = cx - (cx - x);
    const double xl = x - xh;
    const double ct = split * t;
    const double th = ct - (ct - t);
    const double tl = t - th;
    return ((xh * th - p) + xh * tl + xl * th) + xl * tl;
}

// The low bits of a double that a value of at most 26 significant bits leaves 0.
constexpr uint64_t short_mask = (uint64_t{1} << 27) - 1;

// Adds each variable's values of the batch (products[b][i], in order) to its sum; the doubles
// of the sums are the plain sums. Any processor.
void sums_flush_plain(correlation_sums* s) {
    const int m = s->m;
    for (int i = 0; i < m; ++i)
        for (int b = 0; b < s->batch_count; ++b)
            pair_add(&s->sums[i], &s->sums_low[i], s->products[static_cast<size_t>(b) * m + i], 0);
}

// Adds the cross products of the batch to the matrix and its remainders: for row i and each
// column j <= i, the products deviations[b][j] * products[b][i] of the observations b in
// order, then gathers each sum. Any processor.
void batch_flush_plain(correlation_sums* s) {
    const int m = s->m;
    const int count = s->batch_count;
    const double* x = s->deviations;
    const double* t = s->products;
    sums_flush_plain(s);
    for (int i = 0; i < m; ++i) {
        double* row = s->matrix + static_cast<size_t>(i) * m;
        double* low = s->matrix_low + static_cast<size_t>(i) * m;
        for (int j = 0; j <= i; ++j) {
            double hi = row[j], lo = low[j];
            for (int b = 0; b < count; ++b) {
                const double xb = x[static_cast<size_t>(b) * m + j];
                const double tb = t[static_cast<size_t>(b) * m + i];
                const double p = xb * tb;
                pair_add(&hi, &lo, p, product_error(xb, tb, p));
            }
            pair_gather(&hi, &lo);
            row[j] = hi;
            low[j] = lo;
        }
    }
}

// pair_add of a double v (no rounding error of its own) on four lanes at once, each lane as
// the scalar operations would.
__attribute__((target("avx2,fma"), always_inline)) inline void quad_sum(__m256d* hi, __m256d* lo,
                                                                        __m256d v) {
    const __m256d s = _mm256_add_pd(*hi, v);
    const __m256d b = _mm256_sub_pd(s, *hi);
    const __m256d error =
        _mm256_add_pd(_mm256_sub_pd(*hi, _mm256_sub_pd(s, b)), _mm256_sub_pd(v, b));
    *lo = _mm256_add_pd(*lo, error);
    *hi = s;
}

// pair_add of the product of x and t on four lanes: the rounding error of the product comes
// from a fused multiply-subtract, exact as Dekker's; with exact products (every value of the
// batch of at most 26 significant bits) it is 0 and left out, which changes no bit. Where the
// sum is known to stay at least as large as every product (ordered), the rounding error of
// the addition takes Dekker's three operations in place of Knuth's six: the same error.
template <bool exact, bool ordered>
__attribute__((target("avx2,fma"), always_inline)) inline void quad_add(__m256d* hi, __m256d* lo,
                                                                        __m256d x, __m256d t) {
    // a - b as a fused multiply-subtract a * 1 - b: rounded once, the same bits as a - b, but
    // on the units that multiply, where the processor keeps adding and multiplying apart.
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d p = _mm256_mul_pd(x, t);
    const __m256d s = _mm256_add_pd(*hi, p);
    __m256d error;
    if (ordered) {
        error = _mm256_fmsub_pd(p, one, _mm256_fmsub_pd(s, one, *hi));
    } else {
        const __m256d b = _mm256_fmsub_pd(s, one, *hi);
        error = _mm256_add_pd(_mm256_fmsub_pd(*hi, one, _mm256_sub_pd(s, b)),
                              _mm256_fmsub_pd(p, one, b));
    }
    if (exact)
        *lo = _mm256_add_pd(*lo, error);
    else
        *lo = _mm256_add_pd(*lo, _mm256_add_pd(error, _mm256_fmsub_pd(x, t, p)));
    *hi = s;
}

__attribute__((target("avx2,fma"), always_inline)) inline void quad_gather(__m256d* hi,
                                                                           __m256d* lo) {
    const __m256d s = _mm256_add_pd(*hi, *lo);
    *lo = _mm256_sub_pd(*lo, _mm256_sub_pd(s, *hi));
    *hi = s;
}

// As sums_flush_plain, four variables at a time.
__attribute__((target("avx2,fma"))) void sums_flush_wide(correlation_sums* s) {
    const int m = s->m;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        __m256d hi = _mm256_loadu_pd(s->sums + i), lo = _mm256_loadu_pd(s->sums_low + i);
        for (int b = 0; b < s->batch_count; ++b)
            quad_sum(&hi, &lo, _mm256_loadu_pd(s->products + static_cast<size_t>(b) * m + i));
        _mm256_storeu_pd(s->sums + i, hi);
        _mm256_storeu_pd(s->sums_low + i, lo);
    }
    for (; i < m; ++i)
        for (int b = 0; b < s->batch_count; ++b)
            pair_add(&s->sums[i], &s->sums_low[i], s->products[static_cast<size_t>(b) * m + i], 0);
}

// Loads block q of four doubles at p, the last one (q = k - 1) only in the lanes of mask when
// masked (the others 0, not read).
template <int k, bool masked>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d quad_load(const double* p, int q,
                                                                            __m256i mask) {
    if (masked && q == k - 1) return _mm256_maskload_pd(p + 4 * q, mask);
    return _mm256_loadu_pd(p + 4 * q);
}

template <int k, bool masked>
__attribute__((target("avx2,fma"), always_inline)) inline void quad_store(double* p, int q,
                                                                          __m256i mask, __m256d v) {
    if (masked && q == k - 1)
        _mm256_maskstore_pd(p + 4 * q, mask, v);
    else
        _mm256_storeu_pd(p + 4 * q, v);
}

// The pass of the batch over k chains (blocks) of a row, in registers.
template <bool exact, bool ordered, int k, bool masked>
__attribute__((target("avx2,fma"), always_inline)) inline void
quad_chains(__m256d* h0, __m256d* l0, __m256d* h1, __m256d* l1, __m256d* h2, __m256d* l2,
            __m256d* h3, __m256d* l3, const double* x, const double* t, int m, int count, int i,
            int j, __m256i mask) {
    __m256d a0 = *h0, b0 = *l0, a1 = *h1, b1 = *l1, a2 = *h2, b2 = *l2, a3 = *h3, b3 = *l3;
    for (int b = 0; b < count; ++b) {
        const double* xb = x + static_cast<size_t>(b) * m + j;
        const __m256d tb = _mm256_set1_pd(t[static_cast<size_t>(b) * m + i]);
        quad_add<exact, ordered>(&a0, &b0, quad_load<k, masked>(xb, 0, mask), tb);
        if constexpr (k > 1)
            quad_add<exact, ordered>(&a1, &b1, quad_load<k, masked>(xb, 1, mask), tb);
        if constexpr (k > 2)
            quad_add<exact, ordered>(&a2, &b2, quad_load<k, masked>(xb, 2, mask), tb);
        if constexpr (k > 3)
            quad_add<exact, ordered>(&a3, &b3, quad_load<k, masked>(xb, 3, mask), tb);
    }
    *h0 = a0, *l0 = b0, *h1 = a1, *l1 = b1, *h2 = a2, *l2 = b2, *h3 = a3, *l3 = b3;
}

// Adds the batch's products to the sums of row i in k blocks of four columns from column j,
// the last block only in the lanes of mask when masked (the others are neither read nor
// written), each sum and its remainder in registers through the batch and the k chains of
// additions in flight together. largest[j] is the largest magnitude of column j in the batch,
// t_largest that of products column i: when every sum is at least twice the batch's largest
// product times its length, it stays at least as large as each product, and the ordered form
// serves.
template <bool exact, int k, bool masked>
__attribute__((target("avx2,fma"))) void
quad_blocks(double* row, double* low, const double* x, const double* t, int m, int count, int i,
            int j, __m256i mask, const double* largest, double t_largest) {
    __m256d h[4], l[4];
    h[3] = l[3] = h[2] = l[2] = h[1] = l[1] = _mm256_setzero_pd();
    const __m256d factor = _mm256_set1_pd(2.0 * correlation_batch * t_largest);
    const __m256d sign = _mm256_set1_pd(-0.0);
    int ordered = 1;
    for (int q = 0; q < k; ++q) {
        h[q] = quad_load<k, masked>(row + j, q, mask);
        l[q] = quad_load<k, masked>(low + j, q, mask);
        const __m256d bound = _mm256_mul_pd(quad_load<k, masked>(largest + j, q, mask), factor);
        ordered &= _mm256_movemask_pd(
                       _mm256_cmp_pd(_mm256_andnot_pd(sign, h[q]), bound, _CMP_GE_OQ)) == 0xF;
    }
    if (ordered)
        quad_chains<exact, true, k, masked>(&h[0], &l[0], &h[1], &l[1], &h[2], &l[2], &h[3], &l[3],
                                            x, t, m, count, i, j, mask);
    else
        quad_chains<exact, false, k, masked>(&h[0], &l[0], &h[1], &l[1], &h[2], &l[2], &h[3], &l[3],
                                             x, t, m, count, i, j, mask);
    for (int q = 0; q < k; ++q) {
        quad_gather(&h[q], &l[q]);
        quad_store<k, masked>(row + j, q, mask, h[q]);
        quad_store<k, masked>(low + j, q, mask, l[q]);
    }
}

// Calls quad_blocks with k (1 .. 4) as a constant.
template <bool exact, bool masked>
__attribute__((target("avx2,fma"))) void
quad_blocks_any(int k, double* row, double* low, const double* x, const double* t, int m, int count,
                int i, int j, __m256i mask, const double* largest, double tl) {
    switch (k) {
    case 1:
        quad_blocks<exact, 1, masked>(row, low, x, t, m, count, i, j, mask, largest, tl);
        break;
    case 2:
        quad_blocks<exact, 2, masked>(row, low, x, t, m, count, i, j, mask, largest, tl);
        break;
    case 3:
        quad_blocks<exact, 3, masked>(row, low, x, t, m, count, i, j, mask, largest, tl);
        break;
    default:
        quad_blocks<exact, 4, masked>(row, low, x, t, m, count, i, j, mask, largest, tl);
        break;
    }
}

// Sets the largest magnitudes of each column of the batch (deviations and products), four
// columns at a time. Returns 0 when every value of the batch has at most 26 significant bits.
__attribute__((target("avx2,fma"))) uint64_t batch_prepare_wide(correlation_sums* s) {
    const int m = s->m;
    const int count = s->batch_count;
    const double* x = s->deviations;
    const double* t = s->products;
    double* largest = s->batch_largest;
    double* t_largest = s->batch_largest + m;
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d bits = _mm256_setzero_pd();
    int c = 0;
    for (; c + 4 <= m; c += 4) {
        __m256d a = _mm256_setzero_pd(), u = _mm256_setzero_pd();
        for (int b = 0; b < count; ++b) {
            const __m256d xb = _mm256_loadu_pd(x + b * m + c);
            const __m256d tb = _mm256_loadu_pd(t + b * m + c);
            a = _mm256_max_pd(a, _mm256_andnot_pd(sign, xb));
            u = _mm256_max_pd(u, _mm256_andnot_pd(sign, tb));
            bits = _mm256_or_pd(bits, _mm256_or_pd(xb, tb));
        }
        _mm256_storeu_pd(largest + c, a);
        _mm256_storeu_pd(t_largest + c, u);
    }
    uint64_t lanes[4];
    memcpy(lanes, &bits, sizeof lanes);
    uint64_t low = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    for (; c < m; ++c) {
        double a = 0, u = 0;
        for (int b = 0; b < count; ++b) {
            const double xv = x[b * m + c], tv = t[b * m + c];
            const double xa = std::fabs(xv), ta = std::fabs(tv);
            a = xa > a ? xa : a;
            u = ta > u ? ta : u;
            uint64_t bx, bt;
            memcpy(&bx, &xv, sizeof bx);
            memcpy(&bt, &tv, sizeof bt);
            low |= bx | bt;
        }
        largest[c] = a;
        t_largest[c] = u;
    }
    return low & short_mask;
}

// As batch_flush_plain, four columns at a time in 256-bit vectors, up to four blocks of a row
// together, the last block of a row masked to the columns up to the diagonal; the same sums
// to the last bit.
template <bool exact>
__attribute__((target("avx2,fma"))) void batch_flush_wide(correlation_sums* s) {
    const int m = s->m;
    const int count = s->batch_count;
    const double* x = s->deviations;
    const double* t = s->products;
    double* largest = s->batch_largest;
    double* t_largest = s->batch_largest + m;
    sums_flush_wide(s);
    const __m256i all = _mm256_set1_epi64x(-1);
    for (int i = 0; i < m; ++i) {
        double* row = s->matrix + static_cast<size_t>(i) * m;
        double* low = s->matrix_low + static_cast<size_t>(i) * m;
        // Blocks of four columns up to the diagonal, the last one partial when i + 1 is not a
        // multiple of four.
        const int blocks = (i + 4) / 4;
        const int left = i + 1 - 4 * (blocks - 1);
        const __m256i mask =
            _mm256_set_epi64x(left > 3 ? -1 : 0, left > 2 ? -1 : 0, left > 1 ? -1 : 0, -1);
        int j = 0, rest = blocks;
        while (rest > 4) {
            quad_blocks<exact, 4, false>(row, low, x, t, m, count, i, j, all, largest,
                                         t_largest[i]);
            j += 16;
            rest -= 4;
        }
        if (left == 4)
            quad_blocks_any<exact, false>(rest, row, low, x, t, m, count, i, j, all, largest,
                                          t_largest[i]);
        else
            quad_blocks_any<exact, true>(rest, row, low, x, t, m, count, i, j, mask, largest,
                                         t_largest[i]);
    }
}

// Adds the batch to the sums and the matrix, in 256-bit vectors where the processor has them
// with fused multiply-add (and correlation_wide_vectors allows), else in doubles.
void batch_flush(correlation_sums* s) {
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (wide && correlation_wide_vectors) {
        if (batch_prepare_wide(s) == 0)
            batch_flush_wide<true>(s);
        else
            batch_flush_wide<false>(s);
    } else {
        batch_flush_plain(s);
    }
    s->batch_count = 0;
}

} // namespace

namespace {

// Values whose magnitude lies within 2^-scale_free .. 2^scale_free are not scaled.
constexpr int scale_free = 64;

// The power of two that the deviations of a variable whose first value (other than 0) is x are
// multiplied by: 2^-e for x = f * 2^e (0.5 <= |f| < 1), or 1 for x of ordinary magnitude.
double scale_choose(double x) {
    int e = 0;
    std::frexp(x, &e);
    if (!std::isfinite(x) || (e >= -scale_free && e <= scale_free)) return 1;
    return std::ldexp(1.0, -e);
}

// Chooses the scales of the first observation's values, leaving open those that are 0.
void scales_start(correlation_sums* s) {
    for (int i = 0; i < s->m; ++i) {
        s->scale_open[i] = s->shift[i] == 0;
        s->scale[i] = s->scale_open[i] ? 1 : scale_choose(s->shift[i]);
        s->scale_open_count += s->scale_open[i];
    }
}

// Chooses the scales left open for the values of current other than 0 (their shift is 0).
// Until then every deviation of such a variable was 0, whatever the scale.
void scales_close(correlation_sums* s) {
    for (int i = 0; i < s->m; ++i) {
        if (!s->scale_open[i] || s->current[i] == 0) continue;
        s->scale[i] = scale_choose(s->current[i]);
        s->scale_open[i] = 0;
        --s->scale_open_count;
    }
}

// Makes the first observation added the shift and chooses the scales.
void shift_start(correlation_sums* s) {
    for (int i = 0; i < s->m; ++i)
        s->shift[i] = s->current[i];
    scales_start(s);
}

// Stores the deviations of current about the shift of the variables from from on, scaled,
// and those times w in the batch's next row; what the subtraction and the product lose to
// rounding goes to sum_errors.
__attribute__((always_inline)) inline void row_append_plain(correlation_sums* s, double w,
                                                            int from) {
    const int m = s->m;
    // Separate blocks: the loop may take several variables at once.
    const double* __restrict current = s->current;
    const double* __restrict shift = s->shift;
    const double* __restrict scale = s->scale;
    double* __restrict errors = s->sum_errors;
    double* __restrict x = s->deviations + static_cast<size_t>(s->batch_count) * m;
    double* __restrict p = s->products + static_cast<size_t>(s->batch_count) * m;
    for (int i = from; i < m; ++i) {
        const double a = current[i], b = shift[i];
        const double difference = a - b;
        const double back = difference - a;
        const double lost = (a - (difference - back)) + (-b - back);
        const double d = difference * scale[i];
        x[i] = d;
        if (w == 1.0) {
            errors[i] += lost * scale[i];
            p[i] = d;
        } else {
            const double t = d * w;
            errors[i] += lost * scale[i] * w + product_error(d, w, t);
            p[i] = t;
        }
    }
}

// As row_append_plain for the variables from 0 on in fours, in 256-bit vectors, with the same
// bits. Returns the first variable not done.
__attribute__((target("avx2,fma"))) int row_append_wide(correlation_sums* s, double w) {
    const int m = s->m;
    double* x = s->deviations + static_cast<size_t>(s->batch_count) * m;
    double* p = s->products + static_cast<size_t>(s->batch_count) * m;
    const __m256d weight = _mm256_set1_pd(w);
    const __m256d split = _mm256_set1_pd(134217729.0); // 2^27 + 1
    const __m256d sign = _mm256_set1_pd(-0.0);
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m256d a = _mm256_loadu_pd(s->current + i), b = _mm256_loadu_pd(s->shift + i);
        const __m256d scale = _mm256_loadu_pd(s->scale + i);
        const __m256d difference = _mm256_sub_pd(a, b);
        const __m256d back = _mm256_sub_pd(difference, a);
        const __m256d lost = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(difference, back)),
                                           _mm256_sub_pd(_mm256_xor_pd(b, sign), back));
        const __m256d d = _mm256_mul_pd(difference, scale);
        _mm256_storeu_pd(x + i, d);
        __m256d errors = _mm256_loadu_pd(s->sum_errors + i);
        if (w == 1.0) {
            errors = _mm256_add_pd(errors, _mm256_mul_pd(lost, scale));
            _mm256_storeu_pd(p + i, d);
        } else {
            const __m256d t = _mm256_mul_pd(d, weight);
            // Dekker's product error, as product_error forms it.
            const __m256d cx = _mm256_mul_pd(split, d);
            const __m256d xh = _mm256_sub_pd(cx, _mm256_sub_pd(cx, d));
            const __m256d xl = _mm256_sub_pd(d, xh);
            const __m256d ct = _mm256_mul_pd(split, weight);
            const __m256d th = _mm256_sub_pd(ct, _mm256_sub_pd(ct, weight));
            const __m256d tl = _mm256_sub_pd(weight, th);
            const __m256d e =
                _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(xh, th), t),
                                                          _mm256_mul_pd(xh, tl)),
                                            _mm256_mul_pd(xl, th)),
                              _mm256_mul_pd(xl, tl));
            errors = _mm256_add_pd(
                errors, _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(lost, scale), weight), e));
            _mm256_storeu_pd(p + i, t);
        }
        _mm256_storeu_pd(s->sum_errors + i, errors);
    }
    return i;
}

// Stores the deviations of current about the shift, scaled, and those times w as the next row
// of the batch, and adds the batch when it is full. What the subtraction and the product lose
// to rounding (exact by Knuth's two-sum and Dekker's product) goes to sum_errors, so that the
// sums with those errors hold the weighted sums of the values about the shift to about 106
// bits: the means are then exact to far below their last digit, in any order.
__attribute__((always_inline)) inline void batch_append(correlation_sums* s, double w) {
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const int from = wide && correlation_wide_vectors ? row_append_wide(s, w) : 0;
    row_append_plain(s, w, from);
    if (++s->batch_count == correlation_batch) batch_flush(s);
}

} // namespace

void correlation_sums_add(correlation_sums* s, double w) {
    if (s->used == 0)
        shift_start(s);
    else if (s->scale_open_count > 0)
        scales_close(s);
    ++s->used;
    pair_add(&s->weight_sum, &s->weight_low, w, 0);
    batch_append(s, w);
}

void correlation_sums_shift_set(correlation_sums* s) {
    shift_start(s);
}

void correlation_sums_chunk_start(correlation_sums* s, const correlation_sums* base) {
    correlation_sums_clear(s);
    const int m = s->m;
    for (int i = 0; i < m; ++i) {
        s->shift[i] = base->shift[i];
        s->scale[i] = base->scale[i];
        s->scale_open[i] = base->scale_open[i];
    }
    s->scale_open_count = base->scale_open_count;
}

void correlation_sums_chunk_add(correlation_sums* s, double w) {
    if (s->scale_open_count > 0) {
        // Until its first value other than 0 a variable's deviations are 0 whatever the scale;
        // from there on the chunk goes on with scale 1, which stands when that value would
        // choose no other.
        for (int i = 0; i < s->m; ++i) {
            if (!s->scale_open[i] || s->current[i] == 0) continue;
            s->scale_seen[i] = scale_choose(s->current[i]) == 1 ? 1 : 2;
            s->scale_open[i] = 0;
            --s->scale_open_count;
        }
    }
    ++s->used;
    pair_add(&s->weight_sum, &s->weight_low, w, 0);
    batch_append(s, w);
}

size_t correlation_chunk_result_size(int m) {
    const size_t count = static_cast<size_t>(m);
    // Weight sum and remainder, the count, the sums, remainders and errors, the lower triangle
    // of cross products and remainders, and what each open scale saw.
    return 3 + 3 * count + count * (count + 1) + count;
}

void correlation_sums_chunk_store(correlation_sums* s, double* result) {
    if (s->batch_count > 0) batch_flush(s);
    const int m = s->m;
    double* r = result;
    *r++ = s->weight_sum;
    *r++ = s->weight_low;
    *r++ = s->used;
    for (int i = 0; i < m; ++i) {
        *r++ = s->sums[i];
        *r++ = s->sums_low[i];
        *r++ = s->sum_errors[i];
    }
    for (int i = 0; i < m; ++i) {
        const double* row = s->matrix + static_cast<size_t>(i) * m;
        const double* low = s->matrix_low + static_cast<size_t>(i) * m;
        for (int j = 0; j <= i; ++j) {
            *r++ = row[j];
            *r++ = low[j];
        }
    }
    for (int i = 0; i < m; ++i)
        *r++ = s->scale_seen[i];
}

int correlation_sums_chunk_combine(correlation_sums* s, const double* result) {
    const int m = s->m;
    const double* seen = result + correlation_chunk_result_size(m) - static_cast<size_t>(m);
    for (int i = 0; i < m; ++i)
        if (s->scale_open[i] && seen[i] == 2) return -1;
    for (int i = 0; i < m; ++i) {
        if (!s->scale_open[i] || seen[i] == 0) continue;
        s->scale_open[i] = 0;
        --s->scale_open_count;
    }
    const double* r = result;
    pair_add(&s->weight_sum, &s->weight_low, r[0], 0);
    s->weight_low += r[1];
    s->used += static_cast<int32_t>(r[2]);
    r += 3;
    for (int i = 0; i < m; ++i, r += 3) {
        pair_add(&s->sums[i], &s->sums_low[i], r[0], 0);
        s->sums_low[i] += r[1];
        s->sum_errors[i] += r[2];
    }
    for (int i = 0; i < m; ++i) {
        double* row = s->matrix + static_cast<size_t>(i) * m;
        double* low = s->matrix_low + static_cast<size_t>(i) * m;
        for (int j = 0; j <= i; ++j, r += 2) {
            pair_add(&row[j], &low[j], r[0], 0);
            low[j] += r[1];
            pair_gather(&row[j], &low[j]);
        }
    }
    for (int i = 0; i < m; ++i)
        pair_gather(&s->sums[i], &s->sums_low[i]);
    pair_gather(&s->weight_sum, &s->weight_low);
    return 1;
}

int correlation_sums_finish(correlation_sums* s) {
    const int m = s->m;
    const wide_real w = wide_pair(s->weight_sum, s->weight_low);
    if (s->used < 2 || !(w > 0)) return -1;
    if (s->batch_count > 0) batch_flush(s);
    double* c = s->matrix;
    double* c_low = s->matrix_low;
    wide_real* root = static_cast<wide_real*>(s->work); // m roots of the sums of squares
    wide_real* exact = root + m;                        // m means
    auto sum = [s](int i) { return wide_pair(s->sums[i], s->sums_low[i]); };
    // The cross product of (i, j <= i) about the weighted means.
    auto centred = [&](int i, int j) {
        const size_t at = static_cast<size_t>(i) * m + j;
        return wide_pair(c[at], c_low[at]) - sum(i) * sum(j) / w;
    };

    for (int i = 0; i < m; ++i) {
        // The mean as the doubles of the sums give it (for its range only), and the accurate
        // one, with what the deviations lost to rounding.
        const double mean = s->sums[i] / s->weight_sum;
        exact[i] = (sum(i) + static_cast<wide_real>(s->sum_errors[i])) / w /
                       static_cast<wide_real>(s->scale[i]) +
                   static_cast<wide_real>(s->shift[i]);
        // Negative weights can leave a sum of squares below 0, and values too far apart
        // overflow it: no spread to speak of then.
        const wide_real cii = centred(i, i);
        if (!std::isfinite(mean))
            s->spread[i] = correlation_spread_no_mean;
        else if (!wide_finite(cii) || !std::isfinite(c[static_cast<size_t>(i) * m + i]))
            s->spread[i] = correlation_spread_overflow;
        else if (cii < 0)
            s->spread[i] = correlation_spread_negative;
        else
            s->spread[i] = correlation_spread_defined;
        root[i] = s->spread[i] == correlation_spread_defined && cii > 0 ? wide_sqrt(cii) : 0;
    }
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j) {
            const wide_real t = root[i] * root[j];
            const wide_real r = t == 0 ? 0 : centred(i, j) / t;
            const double hi = wide_double(r);
            const double lo = wide_remainder(r, hi);
            c[static_cast<size_t>(i) * m + j] = hi;
            c[static_cast<size_t>(j) * m + i] = hi;
            c_low[static_cast<size_t>(i) * m + j] = lo;
            c_low[static_cast<size_t>(j) * m + i] = lo;
        }
    }

    for (int i = 0; i < m; ++i)
        s->sums[i] = s->sums[i] / s->weight_sum / s->scale[i] + s->shift[i];

    const wide_real f = static_cast<wide_real>(s->used - 1) / s->used;
    const wide_real divisor = wide_sqrt(w * f);
    for (int i = 0; i < m; ++i) {
        const wide_real sd = root[i] / divisor / static_cast<wide_real>(s->scale[i]);
        s->std_devs[i] = wide_double(sd);
        s->std_devs_low[i] = wide_remainder(sd, s->std_devs[i]);
    }

    // The means shown are the accurate ones, rounded once.
    for (int i = 0; i < m; ++i) {
        if (!wide_finite(exact[i])) {
            s->sums_low[i] = 0;
            continue;
        }
        s->sums[i] = wide_double(exact[i]);
        s->sums_low[i] = wide_remainder(exact[i], s->sums[i]);
    }
    return 1;
}
