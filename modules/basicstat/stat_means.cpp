// Means of order r.
#include "modules/basicstat/stat_means.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/memory_block.h"

// Turns a list of orders into weighted power means. Reading the orders comes before creating the
// sums, because the storage is variables times the order count and is indexed by that count. The
// inline adders then accumulate w * x^r, or w * ln x for order 0. The value step divides a sum by
// the total weight and undoes the transform.
int stat_means_read(stat_means* means, const char* value) {
    means->count = 0;
    if (value == nullptr) return 0;
    const size_t length = strlen(value);
    char* copy = static_cast<char*>(memory_block_allocate(length + 1));
    if (copy == nullptr) return 0;
    memcpy(copy, value, length + 1);
    char* words[stat_orders_max];
    const int n = split_words(copy, words, stat_orders_max);
    for (int k = 0; k < n; ++k) {
        double r;
        switch (toupper(static_cast<unsigned char>(words[k][0]))) {
        case 'A':
            r = 1;
            break;
        case 'G':
            r = 0;
            break;
        case 'H':
            r = -1;
            break;
        case 'Q':
            r = 2;
            break;
        default:
            // A word without a number yields 0 and so asks for the geometric mean, just as G does.
            r = strtod(words[k], nullptr);
            break;
        }
        means->orders[means->count++] = r;
    }
    memory_block_release(copy);
    return means->count;
}

int stat_means_create(stat_means* means, int variables) {
    means->variables = variables;
    means->sums = nullptr;
    // With nothing to sum this still succeeds, leaving sums null.
    if (means->count == 0 || variables < 1) return 1;
    const size_t count = static_cast<size_t>(variables) * means->count;
    means->sums = static_cast<stat_total*>(memory_block_allocate_array(count, sizeof(stat_total)));
    if (means->sums == nullptr) return -1;
    for (size_t k = 0; k < count; ++k)
        means->sums[k] = stat_total{};
    return 1;
}

void stat_means_release(stat_means* means) {
    memory_block_release(means->sums);
    means->sums = nullptr;
}

double stat_means_value(const stat_means* means, int i, int k, long double weight_sum,
                        const char** name, double* low) {
    const double r = means->orders[k];
    const long double c =
        stat_total_get(means->sums[static_cast<size_t>(i) * means->count + k]) / weight_sum;
    long double m = 0;
    if (r == 0) {
        *name = "Geometric mean";
        // For 1 and 4 with unit weights, c is ln(4) / 2, and the exponential gives 2.
        m = expl(c);
    } else {
        if (r == 1)
            *name = "Arithmetic mean";
        else if (r == 2)
            *name = "Quadratic mean";
        else if (r == -1)
            *name = "Harmonic mean";
        else
            *name = "Power mean";
        // For 1 and 3 with r = -1, c is (1 + 1/3) / 2 = 2/3, and the power -1 gives 1.5.
        m = powl(c, 1 / static_cast<long double>(r));
    }
    const double high = static_cast<double>(m);
    *low = std::isfinite(high) ? static_cast<double>(m - high) : 0;
    return high;
}

void stat_means_line(const stat_means* means, int k, const char* name, const char* number,
                     char* line, size_t size) {
    snprintf(line, size, "%-18.18s M[%g]=%s", name, means->orders[k], number);
}
