// Weighted means, standard deviations and correlations from one pass of sums about a shift.
#pragma once
#include <cstddef>
#include <cstdint>

// What the spread of a variable is after correlation_sums_finish.
enum correlation_spread {
    correlation_spread_defined,  // its standard deviation and correlations stand
    correlation_spread_negative, // negative weights left its weighted sum of squares below 0
    correlation_spread_overflow, // its values lie too far apart for the sum of their squares
    correlation_spread_no_mean,  // ... and for the sum of the values: not even the mean stands
};

// The state of one pass over m variables. The values of the first observation added serve
// as the shift (provisional means), so that the sums of squares are formed from small
// deviations and lose little to cancellation, and a variable without spread sums exact zeros.
// The deviations are also multiplied by a power of two chosen from the variable's first value
// (its first value other than 0 when that is 0), so that values of any magnitude have
// deviations whose squares stay within the range of doubles; scaling by a power of two is
// exact, so the results are the same to the last bit, and values of ordinary magnitude are not
// scaled at all.
//
// Every sum is kept as a double and its remainder: each product of two deviations is split
// exactly into its double and the rounding error, and each addition's rounding error goes to
// the remainder, so the sums hold about 106 bits whatever the number of observations. The
// means, standard deviations and correlations are formed from them in 113-bit arithmetic and
// are given as their doubles and remainders; LINREG factors the correlations in the same
// precision.
//
// The means are the accurate ones, the double nearest to the sums' value and its remainder, so
// that the digits shown do not depend on the order in which the observations were added.
//
// A pass may also go by chunks of observations: the shift and the scales are set first from
// the observation that is to come first (correlation_sums_shift_set), each chunk sums its
// observations about them on its own (correlation_sums_chunk_*), and the chunks' sums are added
// in chunk order, so that the result depends on the chunks only, never on who summed them.
struct correlation_sums {
    int m = 0;
    double* shift = nullptr;              // m values subtracted from every observation; 0 until the
                                          // first observation is added, then its values
    double* current = nullptr;            // m values of the observation being added
    double* scale = nullptr;              // m powers of two the deviations are multiplied by
    unsigned char* scale_open = nullptr;  // m flags: the variable's values so far are all 0
    int scale_open_count = 0;             // variables whose scale is not chosen yet
    unsigned char* scale_seen = nullptr;  // m, in a chunk: 0 every value so far 0, 1 the first
                                          // other value would choose no scale, 2 it would
    correlation_spread* spread = nullptr; // m: what the spread of each variable is, after finish
    double* sums = nullptr;          // m weighted sums of the scaled deviations; the means after
                                     // finish
    double* sums_low = nullptr;      // m remainders of sums; of the means after finish
    double* sum_errors = nullptr;    // m sums of what the deviations and their products with
                                     // the weights lost to rounding, for the means
    double* std_devs = nullptr;      // m standard deviations after finish
    double* std_devs_low = nullptr;  // m remainders of the standard deviations
    double* matrix = nullptr;        // max(m*m, 3*m): cross products of (i, j <= i) at i*m + j
                                     // during the pass, then the full correlation matrix with
                                     // element (i, j) at j*m + i
    double* matrix_low = nullptr;    // m*m remainders of matrix, at the same places
    void* work = nullptr;            // m 113-bit numbers for finish
    double* deviations = nullptr;    // batch of the last observations added: their scaled
    double* products = nullptr;      // deviations and those times the weight, correlation_batch
                                     // rows of m
    double* batch_largest = nullptr; // 2m: the largest magnitudes of the batch's deviations
                                     // and of its products, by variable
    int batch_count = 0;             // observations in the batch, not yet in matrix
    int32_t considered = 0;          // observations selected with a weight (counted by the caller)
    int32_t used = 0;                // observations added
    double weight_sum = 0;           // sum of the weights of the observations added
    double weight_low = 0;           // its remainder
};

// Largest number of variables whose storage is requested (the matrix and its remainders then
// take 256 MiB).
constexpr int correlation_variables_max = 4096;

// Observations whose cross products are added to the matrix together: each sum still takes
// its products one by one in the order of the observations, but the sum stays in a register
// through the batch instead of going to memory and back for every observation.
constexpr int correlation_batch = 32;

// Whether the pass may add its cross products in 256-bit vectors where the processor has them
// (on at start; tests turn it off to compare the two forms, which give the same bits).
extern bool correlation_wide_vectors;

// Obtains the storage for m variables and clears the sums. Returns 1, or -1 when m is out of
// range or the storage cannot be obtained (nothing is then held).
int correlation_sums_create(correlation_sums* s, int m);

// Releases the storage (once; a released or never created state is left alone).
void correlation_sums_release(correlation_sums* s);

// Sets the shift, sums, cross products and counts to 0.
void correlation_sums_clear(correlation_sums* s);

// Adds the observation held in current (its values) with weight w. The first observation added
// becomes the shift, so its own deviations are 0.
void correlation_sums_add(correlation_sums* s, double w);

// Turns the sums into means (sums), standard deviations
// (std_devs) and the symmetric correlation matrix (matrix), each with its remainder (sums_low,
// std_devs_low, matrix_low); a variable without spread gets 0 as standard deviation and 0
// in its whole row and column, and so does a variable whose spread is not defined or
// overflows (spread then says which). Returns 1, or -1 (nothing changed) when fewer than 2
// observations were added or the sum of weights is not positive.
int correlation_sums_finish(correlation_sums* s);

// Makes the values held in current the shift and chooses the scales, as adding them first
// would, but adds nothing. For a pass by chunks, after correlation_sums_clear.
void correlation_sums_shift_set(correlation_sums* s);

// Clears the sums of a chunk (created for base->m variables) and takes base's shift and
// scales.
void correlation_sums_chunk_start(correlation_sums* s, const correlation_sums* base);

// Adds the observation held in current with weight w to a chunk's sums, about the shift and
// with the scales taken at its start. A variable whose scale is still open (its shift is 0)
// notes in scale_seen whether its first value other than 0 would have chosen a scale.
void correlation_sums_chunk_add(correlation_sums* s, double w);

// The number of doubles of one chunk's result for m variables.
size_t correlation_chunk_result_size(int m);

// Adds what is left in the chunk's batch, and writes its sums into result
// (correlation_chunk_result_size(m) doubles).
void correlation_sums_chunk_store(correlation_sums* s, double* result);

// Adds a chunk's result to the sums of the pass, which then hold those of every chunk so far
// (added in chunk order). Returns 1, or -1 when a variable whose scale was still open got its
// first value other than 0 in this chunk and that value would have chosen a scale: the chunks
// were summed with another scale than a pass in one piece would take (nothing then is added;
// the pass must be made in one piece).
int correlation_sums_chunk_combine(correlation_sums* s, const double* result);
