// STAT's pass: the block pieces both forms share, and the pass over the processors.
#include "modules/basicstat/stat_pass.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit/data/data_file.h"
#include "kit/data/selection.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/screen.h"
#include "platform/workers.h"

namespace {

// Returns true when one of the n values x lies below low or above high, looked at without
// branches, two at a time where the processor has SSE2.
bool values_beyond(const double* x, int n, double low, double high) {
    int k = 0;
    bool beyond = false;
#if defined(__SSE2__)
    const __m128d lo = _mm_set1_pd(low), hi = _mm_set1_pd(high);
    __m128d any = _mm_setzero_pd();
    for (; k + 2 <= n; k += 2) {
        const __m128d xx = _mm_loadu_pd(x + k);
        any = _mm_or_pd(any, _mm_or_pd(_mm_cmplt_pd(xx, lo), _mm_cmpgt_pd(xx, hi)));
    }
    beyond = _mm_movemask_pd(any) != 0;
#endif
    for (; k < n; ++k)
        beyond |= (x[k] < low) | (x[k] > high);
    return beyond;
}

// Adds the n values x of a variable (with the block's weights w) to its sums unless summed
// (they hold them already), and folds them.
void variable_sums_add(stat_variable* v, const double* x, const double* w, int n, bool summed,
                       bool weighted) {
    if (!summed) stat_recent_block_add(&v->sums.recent, x, w, n, MISSING_VALUE);
    stat_sums_fold(&v->sums);
    // The lag-one analysis takes unweighted sums; with unit weights they are the weighted ones.
    if (weighted) {
        double plain1 = 0, plain2 = 0;
        for (int k = 0; k < n; ++k) {
            if (x[k] == MISSING_VALUE) continue;
            const double d = (x[k] - v->sums.recent.shift) * v->sums.recent.scale;
            plain1 += d;
            plain2 += d * d;
        }
        stat_sums_plain_add(&v->sums, plain1, plain2);
        v->sums.weighted = 1;
    }
}

} // namespace

void stat_block_sums_add(stat_variable* variables, int m, const double* block,
                         const double* weights, bool weighted, int first, int n) {
    const double* w = weights + first;
    int i = 0;
    for (; i + 2 <= m; i += 2) {
        const double* x = block + static_cast<size_t>(i) * stat_block_count + first;
        stat_variable* a = &variables[i];
        stat_variable* b = &variables[i + 1];
        const bool summed =
            stat_recent_pair_add(&a->sums.recent, &b->sums.recent, x, x + stat_block_count, w, n,
                                 !weighted, MISSING_VALUE);
        variable_sums_add(a, x, w, n, summed, weighted);
        variable_sums_add(b, x + stat_block_count, w, n, summed, weighted);
    }
    for (; i < m; ++i)
        variable_sums_add(&variables[i], block + static_cast<size_t>(i) * stat_block_count + first,
                          w, n, false, weighted);
}

void stat_block_extremes_enter(stat_variable* v, const double* x, const int32_t* obs, int n) {
    // Most blocks change neither extreme: a look at all values without branches tells.
    if (!values_beyond(x, n, v->min, v->max)) return;
    double min = v->min, max = v->max;
    int32_t min_obs = v->min_obs, max_obs = v->max_obs;
    for (int k = 0; k < n; ++k) {
        if (x[k] == MISSING_VALUE) continue;
        if (min > x[k]) {
            min = x[k];
            min_obs = obs[k];
        }
        if (max < x[k]) {
            max = x[k];
            max_obs = obs[k];
        }
    }
    v->min = min;
    v->max = max;
    v->min_obs = min_obs;
    v->max_obs = max_obs;
}

// ---- The pass over the processors ----------------------------------------------------------

namespace {

// The chunks of a pass are at least this many observations, and at most chunk_count_max of them
// for every chunk_room table entries and sums of the analysed variables.
constexpr int32_t chunk_floor = 2048;
constexpr int chunk_count_max = 128;
constexpr int64_t chunk_room = 131072;

// The spans, the parts of the chunks whose extremes are kept, are at least span_floor
// observations, and at most span_room / m of them.
constexpr int32_t span_floor = 512;
constexpr int64_t span_room = 81920;

// The workers pay for a range of at least this many values (observations times variables).
constexpr int64_t chunked_values_min = 1000000;

// The first chunk of a pass has this many observations (or chunk when that is less).
constexpr int32_t chunk_lead = 256;

// The starting thread takes this many first chunks itself, before the workers start, and plans
// the tables over them.
constexpr int lead_chunks = 4;

// A worker reads a chunk's records about this many bytes at a time.
constexpr int32_t piece_bytes = 65536;

// What a chunk found of one variable.
struct chunk_part {
    // The compensated sums of the chunk's values about the variable's shift, each a part of
    // the pass's sum.
    stat_total weight, sum1, sum2, sum3, sum4, lag, plain1, plain2;
    double min = HUGE_VAL, max = -HUGE_VAL;
    int32_t min_obs = 0, max_obs = 0;
    int32_t n = 0;                   // values not missing
    double first_values[2] = {0, 0}; // the first two of them
    double first_deviation = 0;      // the first one's scaled deviation
    double last_deviation = 0, last_value = 0;
    // Distinct values held in the chunk's list; -1: more than it holds, or a value that is not
    // a number.
    int32_t distinct = 0;
};

// What a span found of one variable.
struct span_part {
    double min = HUGE_VAL, max = -HUGE_VAL;
    int32_t n = 0;     // values not missing
    int unordered = 0; // a value that is not a number came
};

// How the frequency table of a variable takes a span's values.
enum span_mode : uint8_t {
    span_nothing,  // no value to count (or the table takes none)
    span_distinct, // the first span of a chunk whose distinct values are all in the table: the
                   // chunk's counts are added
    span_counted,  // its values fall into the table as it stands: counted whole into the counts
                   // of its run (by the first phase's guess, or by the second phase)
    span_entered,  // it changes the table: its values are entered one by one, in order
};

// A run: spans of one chunk and variable, one after the other, counted in the same table as it
// stood: in its classes, or among its distinct values (a copy of them).
struct count_run {
    double start = 0, width = 0, inverse = 0; // the classes
    int32_t distinct = 0;                     // distinct values; 0: classes
    size_t values_at = 0;                     // where they are in run_values
    int known = 0; // its counts are those the first phase counted in the guessed classes
};

// The classes of a table as the starting thread publishes them: seq is odd while they change.
struct guess_slot {
    uint32_t seq = 0;
    uint32_t valid = 0;
    uint64_t start = 0, width = 0, inverse = 0; // the doubles' bits
};

// What a chunk found beside its variables.
struct chunk_state {
    int32_t considered = 0; // observations selected, with a weight neither missing nor 0
    int32_t skipped = 0;    // observations of the range not considered
    int failed = 0;         // a read of its records failed
    int surprise = 0;       // a value fell outside classes its extremes lie in (never expected)
    int32_t refused = 0;    // with MEANS, the first observation with a value not positive; 0: none
    int done = 0;           // set (release) when its results are written
};

// The work room of one worker (and of the starting thread for its own reads).
struct worker_room {
    unsigned char* records = nullptr; // piece records and 8 bytes
    double* block = nullptr;          // m x stat_block_count values
    double weights[stat_block_count] = {};
    int32_t obs[stat_block_count] = {};
    stat_variable* work = nullptr;         // m: the sums and extremes of the chunk under way
    int32_t* seen = nullptr;               // m: the values of the chunk taken as its first ones
    stat_memo_entry* memo = nullptr;       // m x stat_memo_size
    int32_t* memo_run = nullptr;           // m: the run each variable's memo was made for
    stat_memo_entry* guess_memo = nullptr; // m x stat_memo_size, for the guessed classes
    double* guess_memo_for = nullptr;      // 3 m: the classes each variable's guess memo holds
    int32_t* lanes = nullptr;              // m x 4 x size: counts in the guessed classes
};

// The pass as the workers and the starting thread see it.
struct chunk_pass {
    basicstat_state* s = nullptr;
    const data_file* file = nullptr;
    int m = 0;
    int32_t l1 = 0, l2 = 0;
    stat_chunk_plan plan;
    int chunks = 0;
    int64_t* starts = nullptr;      // chunks + 1: where each chunk starts in the range
    int32_t* span_starts = nullptr; // chunks + 1: each chunk's first span
    int spans = 0;
    int32_t piece = 0; // records per read
    int size = 0;      // entries of a table
    int weight_position = -1;
    bool selecting = false; // a selection is in force
    const int16_t* positions = nullptr;
    double* shift = nullptr;            // m: each variable's first value
    double* scale = nullptr;            // m: the scale of its deviations
    chunk_part* parts = nullptr;        // chunks x m
    double* distinct_values = nullptr;  // chunks x m x size: a chunk's distinct values, ascending
    int32_t* distinct_counts = nullptr; // and their counts
    int32_t* distinct_first = nullptr;  // and the observations where they first came
    span_part* span_parts = nullptr;    // spans x m
    uint8_t* modes = nullptr;           // spans x m: span_mode
    int32_t* span_runs = nullptr;       // spans x m: the run of a span_counted span
    // The runs and their counts (runs x size).
    int runs = 0, runs_room = 0;
    count_run* run_list = nullptr;
    double* run_values = nullptr;
    size_t run_values_used = 0, run_values_room = 0;
    int32_t* run_counts = nullptr;
    // The guesses. While the workers take the chunks, the starting thread plans the tables over
    // those done, in order, and publishes the classes of each table as the plan leaves it; a
    // worker starting a chunk takes them as its guess (guessing 0: a table of distinct values or
    // none), counts the chunk's values in them and notes a value that falls outside them. Where
    // the plan then counts the chunk in those classes, the second phase has nothing to do.
    int leading = 0;                   // the first chunks, taken by the starting thread
    int planned = 0;                   // chunks planned so far
    int plan_failed = 0;               // the plan could not be made (records, memory)
    guess_slot* published = nullptr;   // m
    uint8_t* guessing = nullptr;       // chunks x m
    double* guess = nullptr;           // chunks x m x 3: start, width, inverse
    int32_t* guessed_counts = nullptr; // chunks x m x size
    uint8_t* guess_missed = nullptr;   // chunks x m
    stat_total* means = nullptr;       // chunks x m x orders: the sums for MEANS
    int refused = 0;                   // a value not positive came with MEANS: the run ends
    chunk_state* states = nullptr;     // chunks
    double* running = nullptr;         // 2 m: the extremes before the span under way
    uint8_t* kinds = nullptr;          // m: chunk_kind of the chunk under way
    int phase = 1;                     // 1: sums, extremes, distinct values; 2: class counts
    int rooms = 0;
    worker_room* room = nullptr; // rooms + 1, the last the starting thread's
    workers w;
};

// The building of the tables over one chunk (below), which the starting thread plans while the
// workers run.
int tables_chunk_build(chunk_pass* p, bool counting, int c);

size_t part_index(const chunk_pass* p, int c, int i) {
    return static_cast<size_t>(c) * static_cast<size_t>(p->m) + static_cast<size_t>(i);
}

size_t entry_index(const chunk_pass* p, int c, int i) {
    return part_index(p, c, i) * static_cast<size_t>(p->size);
}

// The first and last observations of chunk c.
int32_t chunk_first(const chunk_pass* p, int c) {
    return static_cast<int32_t>(p->l1 + p->starts[c]);
}
int32_t chunk_last(const chunk_pass* p, int c) {
    return static_cast<int32_t>(p->l1 + p->starts[c + 1] - 1);
}

// The first and last observations of span t of chunk c: the chunk is cut into spans of the
// plan's span observations from its start, the last one shorter.
int32_t span_first(const chunk_pass* p, int c, int t) {
    return static_cast<int32_t>(chunk_first(p, c) +
                                static_cast<int64_t>(t - p->span_starts[c]) * p->plan.span);
}
int32_t span_last(const chunk_pass* p, int c, int t) {
    const int64_t last = static_cast<int64_t>(span_first(p, c, t)) + p->plan.span - 1;
    return last < chunk_last(p, c) ? static_cast<int32_t>(last) : chunk_last(p, c);
}

// Returns the number of chunks of a range of the given number of observations, and when starts
// is not nullptr sets the start of each (from the range's first observation, starts[chunks] the
// range's length): chunk_lead observations, then twice as many at each chunk up to chunk, then
// chunks of chunk observations. The first chunks, where the tables take their shape and most
// often change, are short.
int chunks_lay(int64_t range, int32_t chunk, int64_t* starts) {
    int count = 0;
    int64_t size = chunk < chunk_lead ? chunk : chunk_lead;
    for (int64_t at = 0; at < range; ++count) {
        if (starts != nullptr) starts[count] = at;
        at += size < range - at ? size : range - at;
        if (size < chunk) size = 2 * size < chunk ? 2 * size : chunk;
    }
    if (starts != nullptr) starts[count] = range;
    return count;
}

// The weight of a record, 1 without a weight field.
double record_weight(const chunk_pass* p, const unsigned char* record) {
    return p->weight_position >= 0 ? data_single_decode(record + p->weight_position) : 1.0;
}

// True when observation j, of the record's bytes, is considered: selected, with a weight neither
// missing nor 0 (*w, 1 without a weight field).
bool record_considered(const chunk_pass* p, int32_t j, const unsigned char* record, double* w) {
    if (p->selecting && !observation_record_selected(&p->s->data, j, record)) return false;
    *w = record_weight(p, record);
    return *w != MISSING_VALUE && *w != 0;
}

// Decodes the analysed values of a record into place g of the room's block.
void record_values_take(const chunk_pass* p, worker_room* r, const unsigned char* record, int g) {
    double* x = r->block + g;
    const int16_t* positions = p->positions;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= p->m; i += 2) {
        double* value = x + static_cast<size_t>(i) * stat_block_count;
        const int position = positions[i];
        if (positions[i + 1] == position + 4) {
            const __m128d pair = data_single_pair_decode(record + position);
            _mm_storel_pd(value, pair);
            _mm_storeh_pd(value + stat_block_count, pair);
        } else {
            value[0] = data_single_decode(record + position);
            value[stat_block_count] = data_single_decode(record + positions[i + 1]);
        }
    }
#endif
    for (; i < p->m; ++i)
        x[static_cast<size_t>(i) * stat_block_count] = data_single_decode(record + positions[i]);
}

// Calls take(p, r, c, t, n) for every block of the considered observations of chunk c, read by
// positioned transfers into the room; a block holds observations of one span t. Counts the
// observations into the chunk's state. Returns 1, or -1 when a read fails (noted in the state).
template <typename Take> int chunk_blocks_walk(chunk_pass* p, worker_room* r, int c, Take take) {
    chunk_state* state = &p->states[c];
    state->considered = state->skipped = 0;
    const int len = p->file->len;
    for (int t = p->span_starts[c]; t < p->span_starts[c + 1]; ++t) {
        const int32_t last = span_last(p, c, t);
        int g = 0;
        for (int32_t j = span_first(p, c, t); j <= last;) {
            const int32_t count = last - j + 1 < p->piece ? last - j + 1 : p->piece;
            if (data_file_records_read(p->file, j, count, r->records) != 1) {
                state->failed = 1;
                return -1;
            }
            for (int32_t k = 0; k < count; ++k) {
                const unsigned char* record = r->records + static_cast<size_t>(k) * len;
                double w = 1;
                if (!record_considered(p, j + k, record, &w)) {
                    ++state->skipped;
                    continue;
                }
                ++state->considered;
                record_values_take(p, r, record, g);
                r->obs[g] = j + k;
                r->weights[g] = w;
                if (++g == stat_block_count) {
                    take(p, r, c, t, g);
                    g = 0;
                }
            }
            if (last - j < count) break;
            j += count;
        }
        if (g > 0) take(p, r, c, t, g);
    }
    return 1;
}

// Takes the n values x of variable i into the chunk's list of distinct values while it holds
// them all.
void distinct_take(chunk_pass* p, worker_room* r, int c, int i, const double* x, int n) {
    chunk_part* part = &p->parts[part_index(p, c, i)];
    double* values = p->distinct_values + entry_index(p, c, i);
    int32_t* counts = p->distinct_counts + entry_index(p, c, i);
    int32_t* firsts = p->distinct_first + entry_index(p, c, i);
    stat_class_view view;
    view.memo = r->memo + static_cast<size_t>(i) * stat_memo_size;
    view.values = values;
    view.size = p->size;
    for (int k = 0; k < n && part->distinct >= 0; ++k) {
        if (x[k] == MISSING_VALUE) continue;
        if (!(x[k] == x[k])) {
            part->distinct = -1;
            return;
        }
        view.distinct = part->distinct;
        const int found = stat_class_find(view, x[k]);
        if (found >= 0) {
            ++counts[found];
            continue;
        }
        if (part->distinct == p->size) {
            part->distinct = -1;
            return;
        }
        const int at = stat_value_position(values, part->distinct, x[k]);
        memmove(values + at + 1, values + at, sizeof(double) * (part->distinct - at));
        memmove(counts + at + 1, counts + at, sizeof(int32_t) * (part->distinct - at));
        memmove(firsts + at + 1, firsts + at, sizeof(int32_t) * (part->distinct - at));
        values[at] = x[k];
        counts[at] = 1;
        firsts[at] = r->obs[k];
        ++part->distinct;
        // The positions remembered have moved.
        for (int e = 0; e < stat_memo_size; ++e)
            view.memo[e] = stat_memo_entry{};
    }
}

// Takes the n values x of a variable into the extremes and count of its span, passing over the
// value missing; a value that is not a number is noted.
void span_take(span_part* s, const double* x, int n) {
    double low = s->min, high = s->max;
    int32_t count = 0;
    bool unordered = false;
    for (int k = 0; k < n; ++k) {
        const double v = x[k];
        if (v == MISSING_VALUE) continue;
        ++count;
        unordered |= !(v == v);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    s->min = low;
    s->max = high;
    s->n += count;
    s->unordered |= unordered;
}

// Counts the n values x of variable i in the guessed classes, noting a value outside them.
void guess_count(chunk_pass* p, worker_room* r, int c, int i, const double* x, int n) {
    const size_t at = part_index(p, c, i);
    if (p->guess_missed[at]) return;
    // Four sets of counts by turns, so that values of one class in a row do not wait on each
    // other's count; added up at the end of the chunk.
    const size_t size = static_cast<size_t>(p->size);
    int32_t* lane0 = r->lanes + static_cast<size_t>(i) * 4 * size;
    int32_t *lane1 = lane0 + size, *lane2 = lane1 + size, *lane3 = lane2 + size;
    stat_class_view view;
    view.memo = r->guess_memo + static_cast<size_t>(i) * stat_memo_size;
    view.start = p->guess[3 * at];
    view.width = p->guess[3 * at + 1];
    view.inverse = p->guess[3 * at + 2];
    // What the memo remembers holds for one set of classes.
    double* memo_for = r->guess_memo_for + 3 * static_cast<size_t>(i);
    if (memo_for[0] != view.start || memo_for[1] != view.width || memo_for[2] != view.inverse) {
        for (int e = 0; e < stat_memo_size; ++e)
            view.memo[e] = stat_memo_entry{};
        memo_for[0] = view.start;
        memo_for[1] = view.width;
        memo_for[2] = view.inverse;
    }
    view.size = p->size;
    view.classes = true;
    int32_t classes[stat_block_count];
    const uint64_t found = stat_class_block_find(view, x, n, classes);
    const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    if (found == all) {
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            ++lane0[classes[k]];
            ++lane1[classes[k + 1]];
            ++lane2[classes[k + 2]];
            ++lane3[classes[k + 3]];
        }
        for (; k < n; ++k)
            ++lane0[classes[k]];
        return;
    }
    for (int k = 0; k < n; ++k) {
        if ((found >> k) & 1) {
            ++lane0[classes[k]];
            continue;
        }
        if (x[k] == MISSING_VALUE) continue;
        const int entry = stat_class_find(view, x[k]);
        if (entry < 0) {
            p->guess_missed[at] = 1;
            return;
        }
        ++lane0[entry];
    }
}

// Adds the four sets of counts of each variable's guess to the chunk's counts.
void guess_lanes_add(chunk_pass* p, worker_room* r, int c) {
    const size_t size = static_cast<size_t>(p->size > 0 ? p->size : 0);
    for (int i = 0; i < p->m; ++i) {
        int32_t* counts = p->guessed_counts + part_index(p, c, i) * size;
        const int32_t* lane = r->lanes + static_cast<size_t>(i) * 4 * size;
        for (size_t e = 0; e < size; ++e)
            counts[e] += lane[e] + lane[size + e] + lane[2 * size + e] + lane[3 * size + e];
    }
}

// The first phase's work on a block of n observations of span t of chunk c: the first values,
// the sums, the extremes of the chunk and the span, and the distinct values.
void gather_block(chunk_pass* p, worker_room* r, int c, int t, int n) {
    for (int i = 0; i < p->m; ++i) {
        if (r->seen[i] >= 2) continue;
        const double* x = r->block + static_cast<size_t>(i) * stat_block_count;
        chunk_part* part = &p->parts[part_index(p, c, i)];
        for (int k = 0; k < n && r->seen[i] < 2; ++k) {
            if (x[k] == MISSING_VALUE) continue;
            if (r->seen[i] == 0) part->first_deviation = (x[k] - p->shift[i]) * p->scale[i];
            part->first_values[r->seen[i]++] = x[k];
        }
    }
    for (int first = 0; first < n; first += stat_fold_count)
        stat_block_sums_add(r->work, p->m, r->block, r->weights, p->weight_position >= 0, first,
                            n - first < stat_fold_count ? n - first : stat_fold_count);
    const stat_means* means = &p->s->means;
    for (int i = 0; i < p->m && means->count > 0; ++i) {
        const double* x = r->block + static_cast<size_t>(i) * stat_block_count;
        stat_total* sums = p->means + part_index(p, c, i) * static_cast<size_t>(means->count);
        for (int k = 0; k < n; ++k) {
            if (x[k] == MISSING_VALUE ||
                stat_means_terms_add(means->orders, means->count, sums, x[k], r->weights[k]) == 1)
                continue;
            // The first observation of the chunk with a value not positive, of any variable.
            int32_t* refused = &p->states[c].refused;
            if (*refused == 0 || r->obs[k] < *refused) *refused = r->obs[k];
            break;
        }
    }
    for (int i = 0; i < p->m; ++i) {
        const double* x = r->block + static_cast<size_t>(i) * stat_block_count;
        stat_block_extremes_enter(&r->work[i], x, r->obs, n);
        if (p->size <= 0) continue;
        span_take(&p->span_parts[part_index(p, t, i)], x, n);
        distinct_take(p, r, c, i, x, n);
        if (p->guessing[part_index(p, c, i)]) guess_count(p, r, c, i, x, n);
    }
}

// Publishes the classes of each table as the plan leaves them.
void guesses_publish(chunk_pass* p) {
    for (int i = 0; i < p->m; ++i) {
        const stat_table* t = &p->s->variables[i].table;
        guess_slot* g = &p->published[i];
        const uint32_t valid = t->count != stat_unclassified && t->width > 0 ? 1 : 0;
        uint64_t start, width, inverse;
        memcpy(&start, &t->start, sizeof start);
        memcpy(&width, &t->width, sizeof width);
        memcpy(&inverse, &t->inverse, sizeof inverse);
        if (__atomic_load_n(&g->valid, __ATOMIC_RELAXED) == valid &&
            __atomic_load_n(&g->start, __ATOMIC_RELAXED) == start &&
            __atomic_load_n(&g->width, __ATOMIC_RELAXED) == width &&
            __atomic_load_n(&g->inverse, __ATOMIC_RELAXED) == inverse)
            continue;
        const uint32_t seq = __atomic_load_n(&g->seq, __ATOMIC_RELAXED);
        __atomic_store_n(&g->seq, seq + 1, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_RELEASE);
        __atomic_store_n(&g->valid, valid, __ATOMIC_RELAXED);
        __atomic_store_n(&g->start, start, __ATOMIC_RELAXED);
        __atomic_store_n(&g->width, width, __ATOMIC_RELAXED);
        __atomic_store_n(&g->inverse, inverse, __ATOMIC_RELAXED);
        __atomic_store_n(&g->seq, seq + 2, __ATOMIC_RELEASE);
    }
}

// Takes the published classes as chunk c's guesses.
void guesses_read(chunk_pass* p, int c) {
    for (int i = 0; i < p->m; ++i) {
        const guess_slot* g = &p->published[i];
        uint32_t valid;
        uint64_t bits[3];
        for (;;) {
            const uint32_t seq = __atomic_load_n(&g->seq, __ATOMIC_ACQUIRE);
            valid = __atomic_load_n(&g->valid, __ATOMIC_RELAXED);
            bits[0] = __atomic_load_n(&g->start, __ATOMIC_RELAXED);
            bits[1] = __atomic_load_n(&g->width, __ATOMIC_RELAXED);
            bits[2] = __atomic_load_n(&g->inverse, __ATOMIC_RELAXED);
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if ((seq & 1) == 0 && __atomic_load_n(&g->seq, __ATOMIC_RELAXED) == seq) break;
        }
        const size_t at = part_index(p, c, i);
        p->guessing[at] = static_cast<uint8_t>(valid);
        p->guess_missed[at] = 0;
        memcpy(p->guess + 3 * at, bits, sizeof bits);
        memset(p->guessed_counts + at * static_cast<size_t>(p->size), 0,
               static_cast<size_t>(p->size > 0 ? p->size : 0) * sizeof(int32_t));
    }
}

// The first phase of chunk c.
void gather_chunk(chunk_pass* p, worker_room* r, int c) {
    for (int i = 0; i < p->m; ++i) {
        stat_variable* v = &r->work[i];
        v->sums = stat_sums{};
        // The shift and scale are the pass's; the chunk's first values are not the variable's,
        // so the sums start as after two values (their count is taken off below).
        v->sums.recent.shift = p->shift[i];
        v->sums.recent.scale = p->scale[i];
        v->sums.recent.n = 2;
        v->min = HUGE_VAL;
        v->max = -HUGE_VAL;
        v->min_obs = v->max_obs = 0;
        r->seen[i] = 0;
        p->parts[part_index(p, c, i)] = chunk_part{};
        for (int k = 0; k < p->s->means.count; ++k)
            p->means[part_index(p, c, i) * static_cast<size_t>(p->s->means.count) + k] =
                stat_total{};
        for (int t = p->span_starts[c]; t < p->span_starts[c + 1]; ++t)
            p->span_parts[part_index(p, t, i)] = span_part{};
    }
    for (size_t e = 0; e < static_cast<size_t>(p->m) * stat_memo_size; ++e)
        r->memo[e] = stat_memo_entry{};
    guesses_read(p, c);
    memset(r->lanes, 0,
           static_cast<size_t>(p->m) * 4 * (p->size > 0 ? p->size : 0) * sizeof(int32_t));
    if (chunk_blocks_walk(p, r, c, gather_block) != 1) return;
    guess_lanes_add(p, r, c);
    for (int i = 0; i < p->m; ++i) {
        stat_variable* v = &r->work[i];
        stat_sums_fold(&v->sums);
        chunk_part* part = &p->parts[part_index(p, c, i)];
        part->weight = v->sums.weight;
        part->sum1 = v->sums.sum1;
        part->sum2 = v->sums.sum2;
        part->sum3 = v->sums.sum3;
        part->sum4 = v->sums.sum4;
        part->lag = v->sums.lag;
        part->plain1 = v->sums.plain1;
        part->plain2 = v->sums.plain2;
        part->n = v->sums.recent.n - 2;
        part->min = v->min;
        part->max = v->max;
        part->min_obs = v->min_obs;
        part->max_obs = v->max_obs;
        part->last_deviation = v->sums.recent.latest[stat_part];
        part->last_value = v->sums.recent.latest[stat_raw];
    }
}

// The second phase's work on a block of span t: the values of the variables whose span is
// counted, in the table of its run.
void classes_block(chunk_pass* p, worker_room* r, int c, int t, int n) {
    for (int i = 0; i < p->m; ++i) {
        const size_t at = part_index(p, t, i);
        if (p->modes[at] != span_counted) continue;
        const int run = p->span_runs[at];
        const count_run* u = &p->run_list[run];
        if (u->known) continue;
        const double* x = r->block + static_cast<size_t>(i) * stat_block_count;
        int32_t* counts = p->run_counts + static_cast<size_t>(run) * p->size;
        stat_class_view view;
        view.memo = r->memo + static_cast<size_t>(i) * stat_memo_size;
        // What the memo remembers holds for one table as it stood.
        if (r->memo_run[i] != run) {
            for (int e = 0; e < stat_memo_size; ++e)
                view.memo[e] = stat_memo_entry{};
            r->memo_run[i] = run;
        }
        view.size = p->size;
        uint64_t found = 0;
        int32_t found_classes[stat_block_count];
        if (u->distinct > 0) {
            view.values = p->run_values + u->values_at;
            view.distinct = u->distinct;
        } else {
            view.start = u->start;
            view.width = u->width;
            view.inverse = u->inverse;
            view.classes = true;
            found = stat_class_block_find(view, x, n, found_classes);
            const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
            if (found == all) {
                // Every class found, as in most blocks.
                for (int k = 0; k < n; ++k)
                    ++counts[found_classes[k]];
                continue;
            }
        }
        for (int k = 0; k < n; ++k) {
            if ((found >> k) & 1) {
                ++counts[found_classes[k]];
                continue;
            }
            if (x[k] == MISSING_VALUE) continue;
            const int entry = stat_class_find(view, x[k]);
            if (entry < 0) {
                p->states[c].surprise = 1;
                continue;
            }
            ++counts[entry];
        }
    }
}

// The second phase of chunk c.
void classes_chunk(chunk_pass* p, worker_room* r, int c) {
    bool any = false;
    for (size_t at = part_index(p, p->span_starts[c], 0);
         at < part_index(p, p->span_starts[c + 1], 0); ++at)
        any |= p->modes[at] == span_counted && !p->run_list[p->span_runs[at]].known;
    if (!any) return;
    for (int i = 0; i < p->m; ++i)
        r->memo_run[i] = -1;
    chunk_blocks_walk(p, r, c, classes_block);
}

// A worker: the chunks it takes, in the phase of the pass.
void chunk_work(void* context, int index) {
    chunk_pass* p = static_cast<chunk_pass*>(context);
    worker_room* r = &p->room[index];
    for (int c; (c = workers_chunk_take(&p->w)) >= 0;) {
        if (p->phase == 2)
            classes_chunk(p, r, c);
        else if (c >= p->leading)
            gather_chunk(p, r, c);
        __atomic_store_n(&p->states[c].done, 1, __ATOMIC_RELEASE);
        workers_chunk_finish(&p->w);
    }
}

// Calls visit(j, record) for the considered observations first .. last, read by the starting
// thread into its room. Returns 1, or 0 when a read fails.
template <typename Visit>
int records_visit(chunk_pass* p, int32_t first, int32_t last, Visit visit) {
    worker_room* r = &p->room[p->rooms];
    const int len = p->file->len;
    for (int32_t j = first; j <= last;) {
        const int32_t count = last - j + 1 < p->piece ? last - j + 1 : p->piece;
        if (data_file_records_read(p->file, j, count, r->records) != 1) return 0;
        for (int32_t k = 0; k < count; ++k) {
            const unsigned char* record = r->records + static_cast<size_t>(k) * len;
            double w = 1;
            if (record_considered(p, j + k, record, &w)) visit(j + k, record);
        }
        if (last - j < count) break;
        j += count;
    }
    return 1;
}

// Shows the observation numbers of chunk c: every observation of its range, or when some were
// not considered (not selected, or without a weight), those that were (read again here).
void chunk_echo(chunk_pass* p, int c) {
    observation_echo* echo = &p->s->echo;
    const chunk_state* state = &p->states[c];
    if (state->failed || !echo->display) return;
    // With a value not positive for MEANS, up to its observation, where the run ends.
    const int32_t last = state->refused > 0 ? state->refused : chunk_last(p, c);
    if (state->skipped == 0) {
        observation_echo_range(echo, chunk_first(p, c), last);
        return;
    }
    records_visit(p, chunk_first(p, c), last,
                  [&](int32_t j, const unsigned char*) { observation_echo_number(echo, j); });
}

// Runs a phase over every chunk: the workers take the chunks, the starting thread shows the
// observation numbers of those done, in order (first phase), and reads the keys. Returns 1; 0
// when a chunk's records could not be read or a surprise came; -1 when a value not positive came
// with MEANS (the numbers are shown up to its observation, the workers stopped and joined).
int phase_run(chunk_pass* p, int phase) {
    p->phase = phase;
    for (int c = 0; c < p->chunks; ++c)
        p->states[c].done = 0;
    int echoed = 0;
    auto done = [&](int c) { return __atomic_load_n(&p->states[c].done, __ATOMIC_ACQUIRE) != 0; };
    // The plan of the tables goes on over the chunks done, in order, ahead of their numbers: the
    // workers starting a chunk after it guess by the classes it leaves.
    auto plan = [&]() {
        while (phase == 1 && !p->plan_failed && p->planned < p->chunks && done(p->planned)) {
            if (tables_chunk_build(p, false, p->planned) != 1) {
                p->plan_failed = 1;
                break;
            }
            ++p->planned;
            guesses_publish(p);
        }
    };
    auto progress = [&]() {
        plan();
        while (!p->refused && echoed < p->chunks && done(echoed)) {
            if (phase == 1) chunk_echo(p, echoed);
            if (p->states[echoed].refused > 0) {
                // The run ends there: no more chunks are taken.
                p->refused = 1;
                workers_stop(&p->w);
                break;
            }
            ++echoed;
            observation_echo_keys(&p->s->echo);
            plan();
        }
    };
    if (workers_start(&p->w, p->rooms, p->chunks, chunk_work, p) == 0) {
        chunk_work(p, 0);
    } else {
        while (workers_wait(&p->w, 5) != 1) {
            progress();
            observation_echo_keys(&p->s->echo);
        }
    }
    progress();
    if (p->refused) return -1;
    for (int c = 0; c < p->chunks; ++c)
        if (p->states[c].failed || p->states[c].surprise) return 0;
    return p->plan_failed ? 0 : 1;
}

// Combines the chunks' sums, extremes and counts into the variables, in chunk order.
void parts_combine(chunk_pass* p) {
    basicstat_state* s = p->s;
    s->considered = 0;
    for (int c = 0; c < p->chunks; ++c)
        s->considered += p->states[c].considered;
    for (int i = 0; i < p->m; ++i) {
        stat_variable* v = &s->variables[i];
        stat_sums* sums = &v->sums;
        stat_recent* q = &sums->recent;
        *sums = stat_sums{};
        q->shift = p->shift[i];
        q->scale = p->scale[i];
        int32_t n = 0;
        for (int c = 0; c < p->chunks; ++c) {
            const chunk_part* part = &p->parts[part_index(p, c, i)];
            if (part->n == 0) continue;
            const stat_total* from[] = {&part->weight, &part->sum1, &part->sum2,   &part->sum3,
                                        &part->sum4,   &part->lag,  &part->plain1, &part->plain2};
            stat_total* to[] = {&sums->weight, &sums->sum1, &sums->sum2,   &sums->sum3,
                                &sums->sum4,   &sums->lag,  &sums->plain1, &sums->plain2};
            for (int k = 0; k < 8; ++k) {
                stat_total_add(to[k], from[k]->value);
                stat_total_add(to[k], -from[k]->lost);
            }
            // The product of the chunk's first value with the value before it, which the chunk
            // could not know.
            if (n > 0) stat_total_add(&sums->lag, q->latest[stat_part] * part->first_deviation);
            for (int k = 0; k < part->n && n + k < 2; ++k)
                (n + k == 0 ? q->first : q->second) = part->first_values[k];
            if (v->min > part->min) {
                v->min = part->min;
                v->min_obs = part->min_obs;
            }
            if (v->max < part->max) {
                v->max = part->max;
                v->max_obs = part->max_obs;
            }
            n += part->n;
            q->latest[stat_part] = part->last_deviation;
            q->latest[stat_raw] = part->last_value;
        }
        for (int k = 0; k < s->means.count; ++k) {
            stat_total* to = &s->means.sums[static_cast<size_t>(i) * s->means.count + k];
            *to = stat_total{};
            for (int c = 0; c < p->chunks; ++c) {
                const stat_total* from =
                    &p->means[part_index(p, c, i) * static_cast<size_t>(s->means.count) + k];
                stat_total_add(to, from->value);
                stat_total_add(to, -from->lost);
            }
        }
        q->n = n;
        q->scale_open = false;
        q->weight[stat_raw] = static_cast<double>(stat_total_get(sums->weight));
        sums->weighted = p->weight_position >= 0 && n > 0;
    }
}

// Enters the values of the variables whose mode is span_entered in span t of chunk c into their
// tables, one by one in the order of the observations, each with the extremes up to it. Returns
// 1, or 0 when the records cannot be read.
int span_enter(chunk_pass* p, int c, int t) {
    return records_visit(p, span_first(p, c, t), span_last(p, c, t),
                         [&](int32_t, const unsigned char* record) {
                             for (int i = 0; i < p->m; ++i) {
                                 if (p->modes[part_index(p, t, i)] != span_entered) continue;
                                 const double x = data_single_decode(record + p->positions[i]);
                                 if (x == MISSING_VALUE) continue;
                                 double* low = &p->running[2 * i];
                                 double* high = low + 1;
                                 if (*low > x) *low = x;
                                 if (*high < x) *high = x;
                                 stat_table_enter(&p->s->variables[i].table, x, *low, *high);
                             }
                         });
}

// True when the table t holds every distinct value of chunk c's list of variable i.
bool distinct_held(chunk_pass* p, stat_table* t, int c, int i) {
    const chunk_part* part = &p->parts[part_index(p, c, i)];
    if (part->distinct < 0) return false;
    const stat_class_view view = stat_table_view(t);
    const double* values = p->distinct_values + entry_index(p, c, i);
    for (int k = 0; k < part->distinct; ++k)
        if (stat_class_find(view, values[k]) < 0) return false;
    return true;
}

// Adds a run to count in the table t as it stands. Returns the run, or -1 when memory is short.
int run_add(chunk_pass* p, const stat_table* t) {
    if (p->runs == p->runs_room) {
        const int room = p->runs_room > 0 ? 2 * p->runs_room : 256;
        count_run* grown = static_cast<count_run*>(
            memory_block_resize(p->run_list, static_cast<size_t>(room) * sizeof(count_run)));
        if (grown == nullptr) return -1;
        p->run_list = grown;
        p->runs_room = room;
    }
    count_run* u = &p->run_list[p->runs];
    *u = count_run{};
    if (t->width > 0) {
        u->start = t->start;
        u->width = t->width;
        u->inverse = t->inverse;
    } else {
        const size_t count = static_cast<size_t>(t->count);
        if (p->run_values_used + count > p->run_values_room) {
            size_t room = p->run_values_room > 0 ? 2 * p->run_values_room : 4096;
            while (room < p->run_values_used + count)
                room *= 2;
            double* grown =
                static_cast<double*>(memory_block_resize(p->run_values, room * sizeof(double)));
            if (grown == nullptr) return -1;
            p->run_values = grown;
            p->run_values_room = room;
        }
        u->distinct = t->count;
        u->values_at = p->run_values_used;
        memcpy(p->run_values + u->values_at, t->values, count * sizeof(double));
        p->run_values_used += count;
    }
    return p->runs++;
}

// True when span t of chunk c holds the first observation, in the chunk, of one of its distinct
// values of variable i that the table does not hold.
bool span_brings_value(chunk_pass* p, stat_table* table, int c, int t, int i) {
    const chunk_part* part = &p->parts[part_index(p, c, i)];
    const double* values = p->distinct_values + entry_index(p, c, i);
    const int32_t* firsts = p->distinct_first + entry_index(p, c, i);
    const int32_t first = span_first(p, c, t), last = span_last(p, c, t);
    const stat_class_view view = stat_table_view(table);
    for (int k = 0; k < part->distinct; ++k)
        if (firsts[k] >= first && firsts[k] <= last && stat_class_find(view, values[k]) < 0)
            return true;
    return false;
}

// How a table takes a chunk, as judged at its start.
enum chunk_kind : uint8_t {
    chunk_nothing,   // no value to count, or the table takes none
    chunk_held,      // a table of distinct values that holds every distinct value of the chunk
    chunk_by_values, // one that does not: judged span by span by the values each brings
    chunk_entered,   // the chunk has more distinct values than a table holds: every value is
                     // entered
    chunk_by_spans,  // a table of classes: judged span by span by their extremes
};

// Starts the building of the tables: empty, and no run planned when planning.
void tables_start(chunk_pass* p, bool counting) {
    for (int i = 0; i < p->m; ++i) {
        stat_table* t = &p->s->variables[i].table;
        stat_table_clear(t, t->size, t->values, t->counts, t->scratch);
        p->running[2 * i] = HUGE_VAL;
        p->running[2 * i + 1] = -HUGE_VAL;
    }
    if (!counting) p->runs = 0;
}

// Builds the tables over chunk c, after the chunks before it, span by span. Planning, it finds how
// each table takes each span: a chunk whose distinct values a table of distinct values holds
// adds their counts; a span whose extremes lie in a table's classes, or that brings no distinct
// value a table of distinct values lacks, is counted whole in the table as it stands (by the
// workers: consecutive such spans of a chunk make one run); any other span is entered value by
// value, which may change the table. The counts this leaves are not
// kept. Counting, it builds the tables again by the plan with their counts. Returns 1, or 0
// when records cannot be read or memory is short.
int tables_chunk_build(chunk_pass* p, bool counting, int c) {
    basicstat_state* s = p->s;
    const int first_span = p->span_starts[c], end_span = p->span_starts[c + 1];
    for (int i = 0; i < p->m && !counting; ++i) {
        stat_table* t = &s->variables[i].table;
        const chunk_part* part = &p->parts[part_index(p, c, i)];
        if (t->count == stat_unclassified || t->size <= 0 || part->n == 0)
            p->kinds[i] = chunk_nothing;
        else if (t->width > 0)
            p->kinds[i] = chunk_by_spans;
        else if (part->distinct < 0)
            p->kinds[i] = chunk_entered;
        else
            p->kinds[i] = distinct_held(p, t, c, i) ? chunk_held : chunk_by_values;
    }
    for (int k = first_span; k < end_span; ++k) {
        bool entered = false;
        for (int i = 0; i < p->m; ++i) {
            stat_table* t = &s->variables[i].table;
            const size_t at = part_index(p, k, i);
            if (!counting) {
                const span_part* span = &p->span_parts[at];
                uint8_t mode = span_nothing;
                switch (p->kinds[i]) {
                case chunk_nothing:
                    break;
                case chunk_held:
                    mode = k == first_span ? span_distinct : span_nothing;
                    break;
                case chunk_entered:
                    mode = span_entered;
                    break;
                case chunk_by_values:
                    // Entered where it brings a value the table does not hold, else counted
                    // among the table's values; once the table has formed classes, judged
                    // by its extremes.
                    if (t->count == stat_unclassified || span->n == 0) break;
                    if (t->width == 0) {
                        mode = span_brings_value(p, t, c, k, i) ? span_entered : span_counted;
                        break;
                    }
                    [[fallthrough]];
                case chunk_by_spans: {
                    // Counted in the classes when its extremes lie in them (so do all its
                    // values), else entered.
                    if (t->count == stat_unclassified || span->n == 0) break;
                    const stat_class_view view = stat_table_view(t);
                    mode = !span->unordered && stat_class_find(view, span->min) >= 0 &&
                                   stat_class_find(view, span->max) >= 0
                               ? span_counted
                               : span_entered;
                    break;
                }
                }
                p->modes[at] = mode;
                if (mode == span_counted) {
                    // The table has not changed since a span before it of the chunk that
                    // was counted.
                    const size_t before = part_index(p, k - 1, i);
                    const bool continues = k > first_span && p->modes[before] == span_counted;
                    p->span_runs[at] = continues ? p->span_runs[before] : run_add(p, t);
                    if (p->span_runs[at] < 0) return 0;
                }
            }
            const uint8_t mode = p->modes[at];
            entered |= mode == span_entered;
            if (!counting) continue;
            if (mode == span_distinct) {
                const chunk_part* part = &p->parts[part_index(p, c, i)];
                const double* values = p->distinct_values + entry_index(p, c, i);
                const int32_t* counts = p->distinct_counts + entry_index(p, c, i);
                const stat_class_view view = stat_table_view(t);
                for (int e = 0; e < part->distinct; ++e)
                    t->counts[stat_class_find(view, values[e])] += counts[e];
            } else if (mode == span_counted) {
                // A run's counts go in at its last span.
                const bool last = k + 1 == end_span ||
                                  p->modes[part_index(p, k + 1, i)] != span_counted ||
                                  p->span_runs[part_index(p, k + 1, i)] != p->span_runs[at];
                if (last) {
                    const int32_t* counts =
                        p->run_counts + static_cast<size_t>(p->span_runs[at]) * p->size;
                    for (int e = 0; e < t->size; ++e)
                        t->counts[e] += counts[e];
                }
            }
        }
        if (entered && span_enter(p, c, k) != 1) return 0;
        for (int i = 0; i < p->m; ++i) {
            const span_part* span = &p->span_parts[part_index(p, k, i)];
            if (p->running[2 * i] > span->min) p->running[2 * i] = span->min;
            if (p->running[2 * i + 1] < span->max) p->running[2 * i + 1] = span->max;
        }
    }
    return 1;
}

// Builds the tables over every chunk (see tables_chunk_build). Returns 1, or 0.
int tables_build(chunk_pass* p, bool counting) {
    tables_start(p, counting);
    for (int c = 0; c < p->chunks; ++c)
        if (tables_chunk_build(p, counting, c) != 1) return 0;
    return 1;
}

// Takes the first chunks on the starting thread, plans the tables over them and publishes
// their classes. Returns 1, or 0 when records cannot be read or memory is short.
int guess_make(chunk_pass* p) {
    worker_room* r = &p->room[p->rooms];
    tables_start(p, false);
    guesses_publish(p);
    for (int c = 0; c < p->leading; ++c) {
        gather_chunk(p, r, c);
        if (p->states[c].failed || tables_chunk_build(p, false, c) != 1) return 0;
        guesses_publish(p);
    }
    p->planned = p->leading;
    return 1;
}

// Takes the counts of the first phase for each run that is a chunk's only one for its variable
// and is counted in the guessed classes.
void guesses_take(chunk_pass* p) {
    for (int c = p->leading; c < p->chunks; ++c)
        for (int i = 0; i < p->m; ++i) {
            const size_t at = part_index(p, c, i);
            if (!p->guessing[at] || p->guess_missed[at]) continue;
            int run = -1;
            bool single = true;
            for (int k = p->span_starts[c]; k < p->span_starts[c + 1] && single; ++k) {
                const size_t span = part_index(p, k, i);
                if (p->modes[span] == span_nothing) continue;
                if (p->modes[span] != span_counted || (run >= 0 && p->span_runs[span] != run))
                    single = false;
                run = p->span_runs[span];
            }
            if (!single || run < 0) continue;
            count_run* u = &p->run_list[run];
            if (u->distinct > 0 || u->start != p->guess[3 * at] ||
                u->width != p->guess[3 * at + 1] || u->inverse != p->guess[3 * at + 2])
                continue;
            u->known = 1;
            memcpy(p->run_counts + static_cast<size_t>(run) * p->size,
                   p->guessed_counts + at * static_cast<size_t>(p->size),
                   static_cast<size_t>(p->size) * sizeof(int32_t));
        }
}

// Finds each variable's shift (its first value) and the scale of its deviations (from its first
// value other than 0), as the one-thread pass takes them, reading from the start of the range
// until every variable has both. Returns 1, or 0 when a record is not wholly in the file.
int shifts_find(chunk_pass* p) {
    data_file* f = &p->s->data.file;
    int open = p->m;                         // variables without a scale yet
    int32_t* state = p->room[p->rooms].seen; // 0, 1 shifted, 2 scaled
    for (int i = 0; i < p->m; ++i) {
        state[i] = 0;
        p->shift[i] = 0;
        p->scale[i] = 1;
    }
    for (int32_t j = p->l1; j <= p->l2 && open > 0; ++j) {
        const unsigned char* record = data_file_record_bytes(f, j);
        if (record == nullptr) return 0;
        double w = 1;
        if (!record_considered(p, j, record, &w)) continue;
        for (int i = 0; i < p->m; ++i) {
            if (state[i] == 2) continue;
            const double x = data_single_decode(record + p->positions[i]);
            if (x == MISSING_VALUE) continue;
            if (state[i] == 0) {
                p->shift[i] = x;
                state[i] = 1;
            }
            if (x != 0) {
                p->scale[i] = stat_scale_choose(x);
                state[i] = 2;
                --open;
            }
        }
        if (j == INT32_MAX) break;
    }
    return 1;
}

// Releases the work room of the pass.
void pass_release(chunk_pass* p) {
    for (int k = 0; p->room != nullptr && k <= p->rooms; ++k) {
        memory_block_release(p->room[k].records);
        memory_block_release(p->room[k].block);
        memory_block_release(p->room[k].work);
        memory_block_release(p->room[k].seen);
        memory_block_release(p->room[k].memo);
        memory_block_release(p->room[k].memo_run);
        memory_block_release(p->room[k].guess_memo);
        memory_block_release(p->room[k].guess_memo_for);
        memory_block_release(p->room[k].lanes);
    }
    void* blocks[] = {p->starts,          p->span_starts,     p->room,
                      p->shift,           p->scale,           p->parts,
                      p->distinct_values, p->distinct_counts, p->span_parts,
                      p->modes,           p->span_runs,       p->run_list,
                      p->run_values,      p->distinct_first,  p->run_counts,
                      p->states,          p->running,         p->kinds,
                      p->means,           p->published,       p->guessing,
                      p->guess,           p->guessed_counts,  p->guess_missed};
    for (void* b : blocks)
        memory_block_release(b);
}

// Obtains the work room of the pass: every block the workers use is taken before they start
// (the runs' counts once the plan is made). Returns 1, or 0 when memory is short.
int pass_obtain(chunk_pass* p, int workers) {
    const size_t m = static_cast<size_t>(p->m), chunks = static_cast<size_t>(p->chunks);
    const size_t entries = chunks * m * static_cast<size_t>(p->size > 0 ? p->size : 0) + 1;
    p->rooms = workers;
    p->starts = static_cast<int64_t*>(memory_block_allocate_array(chunks + 1, sizeof(int64_t)));
    p->span_starts =
        static_cast<int32_t*>(memory_block_allocate_array(chunks + 1, sizeof(int32_t)));
    p->room = static_cast<worker_room*>(
        memory_block_allocate_array(static_cast<size_t>(workers) + 1, sizeof(worker_room)));
    p->shift = static_cast<double*>(memory_block_allocate_array(m, sizeof(double)));
    p->scale = static_cast<double*>(memory_block_allocate_array(m, sizeof(double)));
    p->parts =
        static_cast<chunk_part*>(memory_block_allocate_array(chunks * m, sizeof(chunk_part)));
    p->distinct_values = static_cast<double*>(memory_block_allocate_array(entries, sizeof(double)));
    p->distinct_counts =
        static_cast<int32_t*>(memory_block_allocate_array(entries, sizeof(int32_t)));
    p->distinct_first =
        static_cast<int32_t*>(memory_block_allocate_array(entries, sizeof(int32_t)));
    p->states = static_cast<chunk_state*>(memory_block_allocate_array(chunks, sizeof(chunk_state)));
    p->running = static_cast<double*>(memory_block_allocate_array(2 * m, sizeof(double)));
    p->kinds = static_cast<uint8_t*>(memory_block_allocate_array(m, 1));
    p->means = static_cast<stat_total*>(memory_block_allocate_array(
        chunks * m * static_cast<size_t>(p->s->means.count) + 1, sizeof(stat_total)));
    p->published = static_cast<guess_slot*>(memory_block_allocate_array(m, sizeof(guess_slot)));
    p->guessing = static_cast<uint8_t*>(memory_block_allocate_array(chunks * m, 1));
    p->guess = static_cast<double*>(memory_block_allocate_array(3 * chunks * m, sizeof(double)));
    p->guessed_counts =
        static_cast<int32_t*>(memory_block_allocate_array(entries, sizeof(int32_t)));
    p->guess_missed = static_cast<uint8_t*>(memory_block_allocate_array(chunks * m, 1));
    if (!p->starts || !p->span_starts || !p->room || !p->shift || !p->scale || !p->parts ||
        !p->distinct_values || !p->distinct_counts || !p->distinct_first || !p->states ||
        !p->running || !p->kinds || !p->means || !p->published || !p->guessing || !p->guess ||
        !p->guessed_counts || !p->guess_missed)
        return 0;
    const int64_t range = static_cast<int64_t>(p->l2) - p->l1 + 1;
    chunks_lay(range, p->plan.chunk, p->starts);
    p->spans = 0;
    for (int c = 0; c < p->chunks; ++c) {
        p->span_starts[c] = p->spans;
        const int64_t length = p->starts[c + 1] - p->starts[c];
        p->spans += static_cast<int>((length + p->plan.span - 1) / p->plan.span);
    }
    p->span_starts[p->chunks] = p->spans;
    const size_t spans = static_cast<size_t>(p->spans);
    p->span_parts =
        static_cast<span_part*>(memory_block_allocate_array(spans * m, sizeof(span_part)));
    p->modes = static_cast<uint8_t*>(memory_block_allocate_array(spans * m, 1));
    p->span_runs = static_cast<int32_t*>(memory_block_allocate_array(spans * m, sizeof(int32_t)));
    if (!p->span_parts || !p->modes || !p->span_runs) return 0;
    for (int k = 0; k <= workers; ++k) {
        worker_room* r = &p->room[k];
        *r = worker_room{};
        r->records = static_cast<unsigned char*>(
            memory_block_allocate(static_cast<size_t>(p->piece) * p->file->len + 8));
        r->block =
            static_cast<double*>(memory_block_allocate_array(m * stat_block_count, sizeof(double)));
        r->work =
            static_cast<stat_variable*>(memory_block_allocate_array(m, sizeof(stat_variable)));
        r->seen = static_cast<int32_t*>(memory_block_allocate_array(m, sizeof(int32_t)));
        r->memo = static_cast<stat_memo_entry*>(
            memory_block_allocate_array(m * stat_memo_size, sizeof(stat_memo_entry)));
        r->memo_run = static_cast<int32_t*>(memory_block_allocate_array(m, sizeof(int32_t)));
        r->guess_memo = static_cast<stat_memo_entry*>(
            memory_block_allocate_array(m * stat_memo_size, sizeof(stat_memo_entry)));
        r->guess_memo_for =
            static_cast<double*>(memory_block_allocate_array(3 * m, sizeof(double)));
        r->lanes = static_cast<int32_t*>(memory_block_allocate_array(
            m * 4 * static_cast<size_t>(p->size > 0 ? p->size : 0) + 1, sizeof(int32_t)));
        if (r->guess_memo != nullptr)
            for (size_t e = 0; e < m * stat_memo_size; ++e)
                r->guess_memo[e] = stat_memo_entry{};
        if (!r->records || !r->block || !r->work || !r->seen || !r->memo || !r->memo_run ||
            !r->guess_memo || !r->guess_memo_for || !r->lanes)
            return 0;
    }
    return 1;
}

// Reads a number of observations from the text at *text up to a comma or its end. Returns 1
// and the number in *value (moving *text past it), or 0.
int plan_number_read(const char** text, int32_t* value) {
    char* end = nullptr;
    const long number = strtol(*text, &end, 10);
    if (end == *text || (*end != '\0' && *end != ',') || number < 0 || number > INT32_MAX) return 0;
    *value = static_cast<int32_t>(number);
    *text = *end == ',' ? end + 1 : end;
    return 1;
}

} // namespace

int stat_chunk_plan_choose(const basicstat_state* s, stat_chunk_plan* plan) {
    *plan = stat_chunk_plan{};
    const data_set* d = &s->data;
    if (d->kind != dataset_kind_file || s->positions == nullptr || s->m < 1) return 0;
    if (s->weight_field >= 0 && data_file_single_position(&d->file, s->weight_field) < 0) return 0;
    if (selection_from_records(d) != 1) return 0;
    const int64_t range = static_cast<int64_t>(d->l2) - d->l1 + 1;
    if (range < 2) return 0;
    const char* given = getenv("VELMO_STAT_CHUNK");
    if (given != nullptr && *given != '\0') {
        stat_chunk_plan asked;
        if (plan_number_read(&given, &asked.chunk) != 1 || asked.chunk == 0) return 0;
        asked.span = asked.chunk;
        if (*given != '\0' && (plan_number_read(&given, &asked.span) != 1 || asked.span == 0))
            return 0;
        *plan = asked;
        return 1;
    }
    if (range * s->m < chunked_values_min) return 0;
    // Chunks from the data alone: at least chunk_floor observations, and few enough that their
    // results stay small beside the tables.
    const int64_t m = s->m, size = s->classmax > 0 ? s->classmax : 0;
    int64_t count = chunk_room / (m * (size + 8));
    if (count > chunk_count_max) count = chunk_count_max;
    if (count < 2) count = 2;
    int64_t chunk = (range + count - 1) / count;
    if (chunk < chunk_floor) chunk = chunk_floor;
    if (chunk >= range) return 0;
    int64_t spans = span_room / m;
    if (spans < count) spans = count;
    int64_t span = (range + spans - 1) / spans;
    if (span < span_floor) span = span_floor;
    if (span > chunk) span = chunk;
    plan->chunk = static_cast<int32_t>(chunk);
    plan->span = static_cast<int32_t>(span);
    return 1;
}

int stat_chunked_pass_run(basicstat_state* s, const stat_chunk_plan& plan) {
    data_set* d = &s->data;
    chunk_pass pass;
    chunk_pass* p = &pass;
    p->s = s;
    p->file = &d->file;
    p->m = s->m;
    p->l1 = d->l1;
    p->l2 = d->l2;
    p->plan = plan;
    const int64_t range = static_cast<int64_t>(d->l2) - d->l1 + 1;
    p->chunks = chunks_lay(range, plan.chunk, nullptr);
    p->size = s->variables[0].table.size;
    p->positions = s->positions;
    p->selecting = selection.count != 0;
    p->weight_position =
        s->weight_field >= 0 ? data_file_single_position(&d->file, s->weight_field) : -1;
    const int len = d->file.len > 0 ? d->file.len : 1;
    p->piece = piece_bytes / len > 0 ? piece_bytes / len : 1;
    if (p->piece > plan.span) p->piece = plan.span;
    // The starting thread shows the numbers and plans the tables while the workers run: it keeps
    // a processor of its own.
    int workers = workers_available() - 1;
    if (workers < 1) workers = 1;
    if (workers > p->chunks) workers = p->chunks;
    int result = 0;
    bool counted = false;
    p->leading = p->chunks - 1 < lead_chunks ? p->chunks - 1 : lead_chunks;
    // A last record that cannot be read by a positioned read leaves the run to the one-thread pass
    // before anything is shown (the workers' reads would fail there).
    if (pass_obtain(p, workers) != 1 ||
        data_file_records_read(p->file, p->l2, 1, p->room[p->rooms].records) != 1 ||
        shifts_find(p) != 1)
        goto done;
    screen_print("\nScanning observations... ");
    observation_echo_start(&s->echo, d, observation_blank_after, observation_key_with_second_code);
    if (guess_make(p) != 1) goto done;
    if (phase_run(p, 1) != 1) {
        if (p->refused) {
            observation_echo_flush(&s->echo);
            screen_refuse("\nOnly positive data values permitted in moment means (MEANS)");
            result = -1;
        }
        goto done;
    }
    observation_echo_flush(&s->echo);
    parts_combine(p);
    p->run_counts = static_cast<int32_t*>(
        memory_block_allocate_array(static_cast<size_t>(p->runs) * p->size + 1, sizeof(int32_t)));
    if (p->run_counts == nullptr) goto done;
    guesses_take(p);
    for (size_t k = 0; k < static_cast<size_t>(p->spans) * p->m; ++k)
        counted |= p->modes[k] == span_counted && !p->run_list[p->span_runs[k]].known;
    if (counted && phase_run(p, 2) != 1) goto done;
    if (tables_build(p, true) != 1) goto done;
    result = 1;
done:
    pass_release(p);
    return result;
}
