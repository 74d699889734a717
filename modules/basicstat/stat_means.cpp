// Means of order r.
#include "modules/basicstat/stat_means.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/memory_block.h"

// A null value, or a copy that cannot be had, leaves count at 0, which the other functions take as
// no means requested.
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
            r = strtod(words[k], nullptr);
            break;
        }
        // Orders keep the sequence of the words, and a repeated word gets its own entry and its
        // own sums.
        means->orders[means->count++] = r;
    }
    memory_block_release(copy);
    return means->count;
}

int stat_means_create(stat_means* means, int variables) {
    means->variables = variables;
    means->sums = nullptr;
    // Success with null sums is sound for count 0 because stat_means_add returns before touching
    // them.
    if (means->count == 0 || variables < 1) return 1;
    means->sums = static_cast<double*>(
        memory_block_allocate_array(static_cast<size_t>(variables) * means->count, sizeof(double)));
    return means->sums != nullptr ? 1 : -1;
}

void stat_means_release(stat_means* means) {
    memory_block_release(means->sums);
    // count is kept, so with orders requested no value may be added until stat_means_create has
    // run again.
    means->sums = nullptr;
}

double stat_means_value(const stat_means* means, int i, int k, double weight_sum,
                        const char** name) {
    const double r = means->orders[k];
    // c is the weighted average of x^r, or of ln x for r = 0, so weight_sum must total the same
    // weights that stat_means_add received.
    const double c = means->sums[static_cast<size_t>(i) * means->count + k] / weight_sum;
    if (r == 0) {
        *name = "Geometric mean";
        // Order 0 has to leave here, before 1 / r divides by zero. Values 2 and 8 average to ln 4,
        // giving 4.
        return std::exp(c);
    }
    if (r == 1)
        *name = "Arithmetic mean";
    else if (r == 2)
        *name = "Quadratic mean";
    else if (r == -1)
        *name = "Harmonic mean";
    else
        *name = "Power mean";
    // The root undoes the power: for r = 2, values 1 and 7 average to 25, giving 5.
    return std::pow(c, 1 / r);
}

void stat_means_line(const stat_means* means, int k, const char* name, const char* number,
                     char* line, size_t size) {
    snprintf(line, size, "%-18.18s M[%g]=%s", name, means->orders[k], number);
}
