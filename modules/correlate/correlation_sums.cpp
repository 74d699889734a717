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
    s->mean_shift = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->mean_sums = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->mean_list = static_cast<int*>(memory_block_allocate_array(count, sizeof(int)));
    s->scale = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->scale_open = static_cast<unsigned char*>(memory_block_allocate_array(count, 1));
    s->spread = static_cast<correlation_spread*>(
        memory_block_allocate_array(count, sizeof(correlation_spread)));
    s->sums = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->sums_low = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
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
    if (!s->shift || !s->current || !s->mean_shift || !s->mean_sums || !s->mean_list || !s->scale ||
        !s->scale_open || !s->spread || !s->sums || !s->sums_low || !s->std_devs ||
        !s->std_devs_low || !s->matrix || !s->matrix_low || !s->work || !s->deviations ||
        !s->products || !s->batch_largest) {
        correlation_sums_release(s);
        return -1;
    }
    return 1;
}

void correlation_sums_release(correlation_sums* s) {
    memory_block_release(s->shift);
    memory_block_release(s->current);
    memory_block_release(s->mean_shift);
    memory_block_release(s->mean_sums);
    memory_block_release(s->mean_list);
    memory_block_release(s->scale);
    memory_block_release(s->scale_open);
    memory_block_release(s->spread);
    memory_block_release(s->sums);
    memory_block_release(s->sums_low);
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
        s->spread[i] = correlation_spread_defined;
        s->sums[i] = 0;
        s->sums_low[i] = 0;
        for (int j = 0; j <= i; ++j) {
            s->matrix[static_cast<size_t>(i) * m + j] = 0;
            s->matrix_low[static_cast<size_t>(i) * m + j] = 0;
        }
    }
    s->scale_open_count = 0;
    s->mean_shift_set = 0;
    s->mean_count = 0;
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

// Makes the first observation added the shift, chooses the scales, and lists the variables
// whose means are taken about another shift.
void shift_start(correlation_sums* s) {
    for (int i = 0; i < s->m; ++i)
        s->shift[i] = s->current[i];
    scales_start(s);
    s->mean_count = 0;
    if (!s->mean_shift_set) return;
    for (int i = 0; i < s->m; ++i) {
        if (s->mean_shift[i] == s->shift[i]) continue;
        s->mean_sums[i] = 0;
        s->mean_list[s->mean_count++] = i;
    }
}

} // namespace

void correlation_sums_add(correlation_sums* s, double w) {
    const int m = s->m;
    if (s->used == 0)
        shift_start(s);
    else if (s->scale_open_count > 0)
        scales_close(s);
    ++s->used;
    pair_add(&s->weight_sum, &s->weight_low, w, 0);
    for (int k = 0; k < s->mean_count; ++k) {
        const int i = s->mean_list[k];
        s->mean_sums[i] += (s->current[i] - s->mean_shift[i]) * w;
    }
    // Separate blocks: the loop may take several variables at once.
    const double* __restrict current = s->current;
    const double* __restrict shift = s->shift;
    const double* __restrict scale = s->scale;
    double* __restrict x = s->deviations + static_cast<size_t>(s->batch_count) * m;
    double* __restrict p = s->products + static_cast<size_t>(s->batch_count) * m;
    for (int i = 0; i < m; ++i) {
        const double d = (current[i] - shift[i]) * scale[i];
        const double t = d * w;
        x[i] = d;
        p[i] = t;
    }
    if (++s->batch_count == correlation_batch) batch_flush(s);
}

namespace {

// How closely, relative to a variable's magnitude or spread, a mean about the first
// observation of the range must agree with the mean about the shift to be taken.
constexpr double mean_agreement = 1e-12;

} // namespace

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
        // The mean as the plain sums give it (their doubles; kept below), and the accurate one.
        const double mean = s->sums[i] / s->weight_sum;
        exact[i] =
            sum(i) / w / static_cast<wide_real>(s->scale[i]) + static_cast<wide_real>(s->shift[i]);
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

    // The means about the first observation of the range, where they are sound.
    for (int k = 0; k < s->mean_count; ++k) {
        const int i = s->mean_list[k];
        if (s->spread[i] == correlation_spread_no_mean ||
            s->spread[i] == correlation_spread_overflow)
            continue;
        const double mean = s->mean_sums[i] / s->weight_sum + s->mean_shift[i];
        const double scale = std::fmax(std::fabs(s->sums[i]), s->std_devs[i]);
        if (std::isfinite(mean) && std::fabs(mean - s->sums[i]) <= mean_agreement * scale)
            s->sums[i] = mean;
    }
    for (int i = 0; i < m; ++i)
        s->sums_low[i] = wide_finite(exact[i]) ? wide_remainder(exact[i], s->sums[i]) : 0;
    return 1;
}
