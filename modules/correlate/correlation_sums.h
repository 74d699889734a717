// Weighted means, standard deviations and correlations from one pass of sums about a shift.
#pragma once
#include <cstdint>

// The state of one pass over m variables. The values of the first observation added serve
// as the shift (provisional means), so that the sums of squares are formed from small
// deviations and lose little to cancellation, and a variable without spread sums exact zeros.
struct correlation_sums {
    int m = 0;
    double* shift = nullptr;      // m values subtracted from every observation; 0 until the
                                  // first observation is added, then its values
    double* current = nullptr;    // m values of the observation being added, minus the shift
    double* sums = nullptr;       // m weighted sums of the shifted values; the means after finish
    double* std_devs = nullptr;   // m standard deviations after finish
    double* matrix = nullptr;     // max(m*m, 3*m): cross products of (i, j <= i) at i*m + j
                                  // during the pass, then the full correlation matrix with
                                  // element (i, j) at j*m + i
    double* deviations = nullptr; // batch of the last observations added: their current values
    double* products = nullptr;   // and those times the weight, correlation_batch rows of m
    int batch_count = 0;          // observations in the batch, not yet in matrix
    int32_t considered = 0;       // observations selected with a weight (counted by the caller)
    int32_t used = 0;             // observations added
    double weight_sum = 0;        // sum of the weights of the observations added
};

// Largest number of variables whose storage is requested (the matrix then takes 256 MiB).
constexpr int correlation_variables_max = 5792;

// Observations whose cross products are added to the matrix together: each sum still takes
// its products one by one in the order of the observations, but the sum stays in a register
// through the batch instead of going to memory and back for every observation.
constexpr int correlation_batch = 32;

// Obtains the storage for m variables and clears the sums. Returns 1, or -1 when m is out of
// range or the storage cannot be obtained (nothing is then held).
int correlation_sums_create(correlation_sums* s, int m);

// Releases the storage (once; a released or never created state is left alone).
void correlation_sums_release(correlation_sums* s);

// Sets the shift, sums, cross products and counts to 0.
void correlation_sums_clear(correlation_sums* s);

// Adds the observation held in current (its values minus shift) with weight w. The first
// observation added becomes the shift, so its own deviations are 0.
void correlation_sums_add(correlation_sums* s, double w);

// Turns the sums into means (sums), standard deviations (std_devs) and the symmetric
// correlation matrix (matrix); a variable without spread gets 0 as standard deviation and 0
// in its whole row and column. Returns 1, or -1 (nothing changed) when fewer than 2
// observations were added or the sum of weights is not positive.
int correlation_sums_finish(correlation_sums* s);
