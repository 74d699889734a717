// The pieces of STAT's pass over the observations that its two forms share, and the form that
// spreads the pass over the processors.
//
// The pass over the processors takes the observations in chunks of a fixed size, which depends
// on the data set alone, never on the number of workers. Each worker reads the records of a
// chunk by itself (positioned reads of the data file, past its stream) and gathers the chunk's
// sums, extremes, the distinct values it holds and the extremes of its spans (parts of a few
// hundred observations); the results are kept by chunk and combined in chunk order, so the bits
// of every result are the same however many workers ran and however they were timed. The
// frequency tables, which change as values arrive, are built in the order of the observations:
// a span that leaves a table as it stands (its extremes lie in the table's classes, or it
// brings no distinct value the table lacks) is counted whole, and only a span that changes a
// table is entered value by value on the starting thread. The starting thread plans this over
// the chunks done while the workers run, and publishes each table's classes; a worker counts a
// chunk's values in the classes it finds published, which are mostly those the plan counts the
// chunk in, and a second pass of the workers counts the rest. The starting thread meanwhile
// shows the observation numbers of the chunks done, in order, and reads the keys; the answer N
// to the SPACE question ends the run as in the other form.
#pragma once
#include <cstdint>

#include "modules/basicstat/basicstat.h"

// Adds the observations first .. first + n - 1 of a block (at most stat_fold_count of them) to
// the sums of the m variables and folds them: block holds the values variable by variable
// (variable i at block + i * stat_block_count), weights the weights of the block's
// observations; weighted when there is a weight field.
void stat_block_sums_add(stat_variable* variables, int m, const double* block,
                         const double* weights, bool weighted, int first, int n);

// Takes the n values x of a variable, of the observations obs, into its extremes: a value below
// min (above max) replaces it with its observation; the value missing is passed over.
void stat_block_extremes_enter(stat_variable* v, const double* x, const int32_t* obs, int n);

// How the pass over the processors cuts the range: chunks of chunk observations (after the first
// ones, which are shorter), and within each chunk spans of span observations, whose extremes tell
// the tables' building which of them leave a table as it stands.
struct stat_chunk_plan {
    int32_t chunk = 0;
    int32_t span = 0;
};

// Chooses the plan for the run. Returns 1 when the pass over the processors serves it, or 0 when
// the run takes the pass on one thread: for anything but a data file whose analysed fields (and
// weight) are all single-precision values, with a selection that cannot be judged from the
// records (selection_from_records), and for a range too short for the workers to pay. The
// environment variable VELMO_STAT_CHUNK, when set to "CHUNK" or "CHUNK,SPAN" (observations), gives
// the plan instead, whatever the range; "0" takes the pass on one thread. Tests cut the data with
// it into chunks and spans of any size.
int stat_chunk_plan_choose(const basicstat_state* s, stat_chunk_plan* plan);

// The pass over the processors by the plan, over the state as storage_obtain leaves it: the
// state ends as the one-thread pass leaves it, but for the plain sums of the values, which this
// form does not gather (the report takes the compensated ones). Returns 1; -1 after "\nOnly
// positive data values permitted in moment means (MEANS)" (the numbers shown up to the
// observation, as the one-thread pass shows them); 0 when a worker could not read its records or
// the work room cannot be had (nothing shown: the caller clears the state and takes the pass on
// one thread, whose reads then meet the failure as they always do). The answer N to the SPACE
// question ends the program here.
int stat_chunked_pass_run(basicstat_state* s, const stat_chunk_plan& plan);
