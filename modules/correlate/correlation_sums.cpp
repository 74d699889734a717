// Weighted means, standard deviations and correlations from one pass of sums about a shift.
#include "modules/correlate/correlation_sums.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// Two doubles handled by one vector operation (each element as the scalar operation would).
typedef double double_pair __attribute__((vector_size(16)));
} // namespace

int correlation_sums_create(correlation_sums* s, int m) {
    *s = correlation_sums{};
    if (m < 1 || m > correlation_variables_max) return -1;
    size_t count = static_cast<size_t>(m);
    size_t cells = count * count > 3 * count ? count * count : 3 * count;
    s->shift = static_cast<double*>(calloc(count, sizeof(double)));
    s->current = static_cast<double*>(calloc(count, sizeof(double)));
    s->sums = static_cast<double*>(calloc(count, sizeof(double)));
    s->std_devs = static_cast<double*>(calloc(count, sizeof(double)));
    s->matrix = static_cast<double*>(calloc(cells, sizeof(double)));
    s->m = m;
    if (!s->shift || !s->current || !s->sums || !s->std_devs || !s->matrix) {
        correlation_sums_release(s);
        return -1;
    }
    return 1;
}

void correlation_sums_release(correlation_sums* s) {
    free(s->shift);
    free(s->current);
    free(s->sums);
    free(s->std_devs);
    free(s->matrix);
    *s = correlation_sums{};
}

void correlation_sums_clear(correlation_sums* s) {
    const int m = s->m;
    for (int i = 0; i < m; ++i) {
        s->shift[i] = 0;
        s->sums[i] = 0;
        for (int j = 0; j <= i; ++j)
            s->matrix[static_cast<size_t>(i) * m + j] = 0;
    }
    s->considered = 0;
    s->used = 0;
    s->weight_sum = 0;
}

void correlation_sums_add(correlation_sums* s, double w) {
    const int m = s->m;
    if (s->used == 0) {
        for (int i = 0; i < m; ++i) {
            s->shift[i] += s->current[i];
            s->current[i] = 0;
        }
    }
    ++s->used;
    s->weight_sum += w;
    const double* __restrict current = s->current;
    for (int i = 0; i < m; ++i) {
        double t = current[i] * w;
        s->sums[i] += t;
        // Only one triangle (j <= i) is accumulated, each row contiguous, two columns a step.
        double* __restrict row = s->matrix + static_cast<size_t>(i) * m;
        const double_pair tt = {t, t};
        int j = 0;
        for (; j < i; j += 2) {
            double_pair r, c;
            memcpy(&r, row + j, sizeof r);
            memcpy(&c, current + j, sizeof c);
            r += c * tt;
            memcpy(row + j, &r, sizeof r);
        }
        if (j == i) row[j] += current[j] * t;
    }
}

int correlation_sums_finish(correlation_sums* s) {
    const int m = s->m;
    const double w = s->weight_sum;
    if (s->used < 2 || !(w > 0)) return -1;
    double* c = s->matrix;

    // Cross products about the weighted means.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j)
            c[static_cast<size_t>(i) * m + j] -= s->sums[i] * s->sums[j] / w;

    const double f = static_cast<double>(s->used - 1) / s->used;
    for (int i = 0; i < m; ++i) {
        s->sums[i] = s->sums[i] / w + s->shift[i];
        // Rounding can leave a tiny negative sum of squares for a variable without spread.
        double cii = c[static_cast<size_t>(i) * m + i];
        s->std_devs[i] = cii > 0 ? std::sqrt(cii) : 0;
        for (int j = 0; j <= i; ++j) {
            double t = s->std_devs[i] * s->std_devs[j];
            double& upper = c[static_cast<size_t>(i) * m + j];
            upper = t == 0 ? 0 : upper / t;
            c[static_cast<size_t>(j) * m + i] = upper;
        }
    }

    const double scale = std::sqrt(w * f);
    for (int i = 0; i < m; ++i)
        s->std_devs[i] /= scale;
    return 1;
}
