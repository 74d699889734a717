// Means of order r (MEANS=...): geometric, harmonic, arithmetic, quadratic and
// power means of every analysed variable, from weighted sums of x^r (ln x for r = 0).
#pragma once
#include <cmath>
#include <cstddef>

#include "modules/basicstat/stat_sums.h"

constexpr int stat_orders_max = 32;

struct stat_means {
    int count = 0; // orders requested; 0: no means
    double orders[stat_orders_max] = {};
    int variables = 0;
    stat_total* sums = nullptr; // variables x count, variable by variable: compensated, so
                                // that their value does not depend on the order of the terms
};

// Reads the words of the MEANS value (at most 32): A gives 1, G 0, H -1, Q 2 (by the first
// letter, any case), any other word its numeric value (0 when it is none). Returns the count.
int stat_means_read(stat_means* means, const char* value);

// Obtains the sums for the variables and clears them. Returns 1, or -1 when the storage
// cannot be had. Nothing is obtained when no orders are requested.
int stat_means_create(stat_means* means, int variables);

// Releases the sums.
void stat_means_release(stat_means* means);

// Adds the terms of value x with weight w to the count sums (one for each order of orders).
// Returns 1, or -1 (nothing added) when x is not positive.
inline int stat_means_terms_add(const double* orders, int count, stat_total* sums, double x,
                                double w) {
    if (x <= 0) return -1;
    for (int k = 0; k < count; ++k) {
        const double r = orders[k];
        stat_total_add(&sums[k], w * (r != 0 ? std::pow(x, r) : std::log(x)));
    }
    return 1;
}

// Adds value x with weight w to the sums of variable i. Returns 1, or -1 (nothing added) when
// orders are requested and x is not positive.
inline int stat_means_add(stat_means* means, int i, double x, double w) {
    if (means->count == 0) return 1;
    return stat_means_terms_add(means->orders, means->count,
                                means->sums + static_cast<size_t>(i) * means->count, x, w);
}

// Returns the mean of order k of variable i with the sum of weights weight_sum, and its name
// in *name ("Geometric mean", "Harmonic mean", "Arithmetic mean", "Quadratic mean" or
// "Power mean"); in *low what the double returned lacks of the mean the sums give.
double stat_means_value(const stat_means* means, int i, int k, long double weight_sum,
                        const char** name, double* low);

// Writes the line of order k: "%-18.18s M[%g]=%s" with the name, the order and the number
// text given.
void stat_means_line(const stat_means* means, int k, const char* name, const char* number,
                     char* line, size_t size);
