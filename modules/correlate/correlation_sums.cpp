// Weighted means, standard deviations and correlations from one pass of sums about a shift.
#include "modules/correlate/correlation_sums.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/frame/memory_block.h"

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
    s->std_devs = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    s->matrix = static_cast<double*>(memory_block_allocate_array(cells, sizeof(double)));
    s->deviations = static_cast<double*>(
        memory_block_allocate_array(count * correlation_batch, sizeof(double)));
    s->products = static_cast<double*>(
        memory_block_allocate_array(count * correlation_batch, sizeof(double)));
    s->m = m;
    if (!s->shift || !s->current || !s->mean_shift || !s->mean_sums || !s->mean_list || !s->scale ||
        !s->scale_open || !s->spread || !s->sums || !s->std_devs || !s->matrix || !s->deviations ||
        !s->products) {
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
    memory_block_release(s->std_devs);
    memory_block_release(s->matrix);
    memory_block_release(s->deviations);
    memory_block_release(s->products);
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
        for (int j = 0; j <= i; ++j)
            s->matrix[static_cast<size_t>(i) * m + j] = 0;
    }
    s->scale_open_count = 0;
    s->mean_shift_set = 0;
    s->mean_count = 0;
    s->batch_count = 0;
    s->considered = 0;
    s->used = 0;
    s->weight_sum = 0;
}

namespace {

// Two doubles handled by one vector operation (each element as the scalar operation would).
typedef double double_pair __attribute__((vector_size(16)));

// Loads and stores a pair of doubles at any address.
inline double_pair pair_load(const double* p) {
    double_pair v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void pair_store(double* p, double_pair v) {
    memcpy(p, &v, sizeof v);
}

// Adds to the sums of row i in columns j .. j + 7 (block_add_8), j .. j + 3 (block_add_4) or
// j, j + 1 (block_add_2) the products of the batch's observations in order, each pair of sums
// in its own register.
inline void block_add_8(double* row, const double* x, const double* t, int m, int count, int i,
                        int j) {
    double_pair a0 = pair_load(row + j), a1 = pair_load(row + j + 2);
    double_pair a2 = pair_load(row + j + 4), a3 = pair_load(row + j + 6);
    for (int b = 0; b < count; ++b) {
        const double* xb = x + static_cast<size_t>(b) * m + j;
        const double tb = t[static_cast<size_t>(b) * m + i];
        const double_pair tt = {tb, tb};
        a0 += pair_load(xb) * tt;
        a1 += pair_load(xb + 2) * tt;
        a2 += pair_load(xb + 4) * tt;
        a3 += pair_load(xb + 6) * tt;
    }
    pair_store(row + j, a0);
    pair_store(row + j + 2, a1);
    pair_store(row + j + 4, a2);
    pair_store(row + j + 6, a3);
}

inline void block_add_4(double* row, const double* x, const double* t, int m, int count, int i,
                        int j) {
    double_pair a0 = pair_load(row + j), a1 = pair_load(row + j + 2);
    for (int b = 0; b < count; ++b) {
        const double* xb = x + static_cast<size_t>(b) * m + j;
        const double tb = t[static_cast<size_t>(b) * m + i];
        const double_pair tt = {tb, tb};
        a0 += pair_load(xb) * tt;
        a1 += pair_load(xb + 2) * tt;
    }
    pair_store(row + j, a0);
    pair_store(row + j + 2, a1);
}

inline void block_add_2(double* row, const double* x, const double* t, int m, int count, int i,
                        int j) {
    double_pair a0 = pair_load(row + j);
    for (int b = 0; b < count; ++b) {
        const double tb = t[static_cast<size_t>(b) * m + i];
        const double_pair tt = {tb, tb};
        a0 += pair_load(x + static_cast<size_t>(b) * m + j) * tt;
    }
    pair_store(row + j, a0);
}

// As block_add_8 for rows i and i + 1 together: each value of the batch is loaded once for
// both rows, and the sixteen sums make independent chains of additions.
inline void block_add_8_rows(double* row, double* next, const double* x, const double* t, int m,
                             int count, int i, int j) {
    double_pair a0 = pair_load(row + j), a1 = pair_load(row + j + 2);
    double_pair a2 = pair_load(row + j + 4), a3 = pair_load(row + j + 6);
    double_pair c0 = pair_load(next + j), c1 = pair_load(next + j + 2);
    double_pair c2 = pair_load(next + j + 4), c3 = pair_load(next + j + 6);
    for (int b = 0; b < count; ++b) {
        const double* xb = x + static_cast<size_t>(b) * m + j;
        const double* tb = t + static_cast<size_t>(b) * m + i;
        const double_pair tt = {tb[0], tb[0]};
        const double_pair tn = {tb[1], tb[1]};
        const double_pair x0 = pair_load(xb), x1 = pair_load(xb + 2);
        const double_pair x2 = pair_load(xb + 4), x3 = pair_load(xb + 6);
        a0 += x0 * tt;
        a1 += x1 * tt;
        a2 += x2 * tt;
        a3 += x3 * tt;
        c0 += x0 * tn;
        c1 += x1 * tn;
        c2 += x2 * tn;
        c3 += x3 * tn;
    }
    pair_store(row + j, a0);
    pair_store(row + j + 2, a1);
    pair_store(row + j + 4, a2);
    pair_store(row + j + 6, a3);
    pair_store(next + j, c0);
    pair_store(next + j + 2, c1);
    pair_store(next + j + 4, c2);
    pair_store(next + j + 6, c3);
}

// As block_add_4 for rows i and i + 1 together.
inline void block_add_4_rows(double* row, double* next, const double* x, const double* t, int m,
                             int count, int i, int j) {
    double_pair a0 = pair_load(row + j), a1 = pair_load(row + j + 2);
    double_pair c0 = pair_load(next + j), c1 = pair_load(next + j + 2);
    for (int b = 0; b < count; ++b) {
        const double* xb = x + static_cast<size_t>(b) * m + j;
        const double* tb = t + static_cast<size_t>(b) * m + i;
        const double_pair tt = {tb[0], tb[0]};
        const double_pair tn = {tb[1], tb[1]};
        const double_pair x0 = pair_load(xb), x1 = pair_load(xb + 2);
        a0 += x0 * tt;
        a1 += x1 * tt;
        c0 += x0 * tn;
        c1 += x1 * tn;
    }
    pair_store(row + j, a0);
    pair_store(row + j + 2, a1);
    pair_store(next + j, c0);
    pair_store(next + j + 2, c1);
}

// As block_add_2 for rows i and i + 1 together.
inline void block_add_2_rows(double* row, double* next, const double* x, const double* t, int m,
                             int count, int i, int j) {
    double_pair a0 = pair_load(row + j);
    double_pair c0 = pair_load(next + j);
    for (int b = 0; b < count; ++b) {
        const double* tb = t + static_cast<size_t>(b) * m + i;
        const double_pair tt = {tb[0], tb[0]};
        const double_pair tn = {tb[1], tb[1]};
        const double_pair x0 = pair_load(x + static_cast<size_t>(b) * m + j);
        a0 += x0 * tt;
        c0 += x0 * tn;
    }
    pair_store(row + j, a0);
    pair_store(next + j, c0);
}

// Adds the batch's products to the diagonal of row i and to columns i, i + 1 of row i + 1.
inline void diagonal_add(double* row, double* next, const double* x, const double* t, int m,
                         int count, int i) {
    double a = row[i];
    double_pair c0 = pair_load(next + i);
    for (int b = 0; b < count; ++b) {
        const double* xb = x + static_cast<size_t>(b) * m + i;
        const double* tb = t + static_cast<size_t>(b) * m + i;
        const double_pair tn = {tb[1], tb[1]};
        a += xb[0] * tb[0];
        c0 += pair_load(xb) * tn;
    }
    row[i] = a;
    pair_store(next + i, c0);
}

// Adds the batch's products to the sums of row i from column j to the diagonal.
void row_rest_add(correlation_sums* s, int i, int j) {
    const int m = s->m;
    const int count = s->batch_count;
    const double* x = s->deviations;
    const double* t = s->products;
    double* row = s->matrix + static_cast<size_t>(i) * m;
    for (; j + 8 <= i + 1; j += 8)
        block_add_8(row, x, t, m, count, i, j);
    if (j + 4 <= i + 1) {
        block_add_4(row, x, t, m, count, i, j);
        j += 4;
    }
    if (j + 2 <= i + 1) {
        block_add_2(row, x, t, m, count, i, j);
        j += 2;
    }
    if (j == i) {
        double a = row[j];
        for (int b = 0; b < count; ++b)
            a += x[static_cast<size_t>(b) * m + j] * t[static_cast<size_t>(b) * m + i];
        row[j] = a;
    }
}

// Adds the cross products of the batch to the matrix: for row i and each column j <= i, the
// products deviations[b][j] * products[b][i] of the observations b in order. Rows go in pairs,
// each value of the batch loaded once for both; an odd last row goes alone.
void batch_flush(correlation_sums* s) {
    const int m = s->m;
    const int count = s->batch_count;
    const double* x = s->deviations;
    const double* t = s->products;
    int i = 0;
    for (; i + 1 < m; i += 2) {
        double* row = s->matrix + static_cast<size_t>(i) * m;
        int j = 0;
        for (; j + 8 <= i + 1; j += 8)
            block_add_8_rows(row, row + m, x, t, m, count, i, j);
        if (j + 4 <= i + 1) {
            block_add_4_rows(row, row + m, x, t, m, count, i, j);
            j += 4;
        }
        if (j + 2 <= i + 1) {
            block_add_2_rows(row, row + m, x, t, m, count, i, j);
            j += 2;
        }
        // i is even, so j is now i: the diagonal of row i and the last two of row i + 1.
        diagonal_add(row, row + m, x, t, m, count, i);
    }
    if (i < m) row_rest_add(s, i, 0);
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
    s->weight_sum += w;
    for (int k = 0; k < s->mean_count; ++k) {
        const int i = s->mean_list[k];
        s->mean_sums[i] += (s->current[i] - s->mean_shift[i]) * w;
    }
    // Separate blocks: the loop may take several variables at once.
    const double* __restrict current = s->current;
    const double* __restrict shift = s->shift;
    const double* __restrict scale = s->scale;
    double* __restrict sums = s->sums;
    double* __restrict x = s->deviations + static_cast<size_t>(s->batch_count) * m;
    double* __restrict p = s->products + static_cast<size_t>(s->batch_count) * m;
    for (int i = 0; i < m; ++i) {
        const double d = (current[i] - shift[i]) * scale[i];
        const double t = d * w;
        sums[i] += t;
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
    const double w = s->weight_sum;
    if (s->used < 2 || !(w > 0)) return -1;
    if (s->batch_count > 0) batch_flush(s);
    double* c = s->matrix;

    // Cross products about the weighted means.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j)
            c[static_cast<size_t>(i) * m + j] -= s->sums[i] * s->sums[j] / w;

    const double f = static_cast<double>(s->used - 1) / s->used;
    for (int i = 0; i < m; ++i) {
        const double mean = s->sums[i] / w;
        s->sums[i] = mean / s->scale[i] + s->shift[i];
        // Negative weights can leave a sum of squares below 0, and values too far apart
        // overflow it: no spread to speak of then.
        double cii = c[static_cast<size_t>(i) * m + i];
        if (!std::isfinite(mean))
            s->spread[i] = correlation_spread_no_mean;
        else if (!std::isfinite(cii))
            s->spread[i] = correlation_spread_overflow;
        else if (cii < 0)
            s->spread[i] = correlation_spread_negative;
        else
            s->spread[i] = correlation_spread_defined;
        s->std_devs[i] = s->spread[i] == correlation_spread_defined && cii > 0 ? std::sqrt(cii) : 0;
        for (int j = 0; j <= i; ++j) {
            double t = s->std_devs[i] * s->std_devs[j];
            double& upper = c[static_cast<size_t>(i) * m + j];
            upper = t == 0 ? 0 : upper / t;
            c[static_cast<size_t>(j) * m + i] = upper;
        }
    }

    const double divisor = std::sqrt(w * f);
    for (int i = 0; i < m; ++i)
        s->std_devs[i] = s->std_devs[i] / divisor / s->scale[i];

    // The means about the first observation of the range, where they are sound.
    for (int k = 0; k < s->mean_count; ++k) {
        const int i = s->mean_list[k];
        if (s->spread[i] == correlation_spread_no_mean ||
            s->spread[i] == correlation_spread_overflow)
            continue;
        const double mean = s->mean_sums[i] / w + s->mean_shift[i];
        const double scale = std::fmax(std::fabs(s->sums[i]), s->std_devs[i]);
        if (std::isfinite(mean) && std::fabs(mean - s->sums[i]) <= mean_agreement * scale)
            s->sums[i] = mean;
    }
    return 1;
}
