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
// for every 128 Ki table entries and sums of the analysed variables.
constexpr int32_t chunk_floor = 2048;
constexpr int chunk_count_max = 128;
constexpr int64_t chunk_room = 131072;

// The workers pay for a range of at least this many values (observations times variables).
constexpr int64_t chunked_values_min = 1000000;

// The first chunk of a pass has this many observations (or chunk when that is less).
constexpr int32_t chunk_lead = 256;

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
    int32_t distinct = 0; // distinct values held in the chunk's list, -1: more than it holds
    int unordered = 0;    // a value that is not a number came
};

// How the frequency table of a variable takes a chunk's values.
enum chunk_mode : uint8_t {
    chunk_nothing,  // no value to count (or the table takes none)
    chunk_distinct, // its distinct values are all in the table: their counts are added
    chunk_classes,  // its values fall into the classes: the workers count them in a second pass
    chunk_entered,  // it changes the table: its values are entered one by one, in order
};

// What a chunk found beside its variables.
struct chunk_state {
    int32_t considered = 0; // observations with a weight neither missing nor 0
    int32_t skipped = 0;    // observations of the range without one
    int failed = 0;         // a read of its records failed
    int surprise = 0;       // a value fell outside classes its extremes lie in (never expected)
    int done = 0;           // set (release) when its results are written
};

// The work room of one worker (and of the starting thread for its own reads).
struct worker_room {
    unsigned char* records = nullptr; // piece records and 8 bytes
    double* block = nullptr;          // m x stat_block_count values
    double weights[stat_block_count] = {};
    int32_t obs[stat_block_count] = {};
    stat_variable* work = nullptr;   // m: the sums and extremes of the chunk under way
    int32_t* seen = nullptr;         // m: the values of the chunk taken as its first ones
    stat_memo_entry* memo = nullptr; // m x stat_memo_size
};

// The pass as the workers and the starting thread see it.
struct chunk_pass {
    basicstat_state* s = nullptr;
    const data_file* file = nullptr;
    int m = 0;
    int32_t l1 = 0, l2 = 0;
    int32_t chunk = 0; // observations per chunk, once the first chunks are past
    int chunks = 0;
    int64_t* starts = nullptr; // chunks + 1: where each chunk starts in the range
    int32_t piece = 0;         // records per read
    int size = 0;              // entries of a table
    int weight_position = -1;
    const int16_t* positions = nullptr;
    double* shift = nullptr;            // m: each variable's first value
    double* scale = nullptr;            // m: the scale of its deviations
    chunk_part* parts = nullptr;        // chunks x m
    double* distinct_values = nullptr;  // chunks x m x size: a chunk's distinct values, ascending
    int32_t* distinct_counts = nullptr; // and their counts
    int32_t* class_counts = nullptr;    // chunks x m x size: counts in the classes of its mode
    uint8_t* modes = nullptr;           // chunks x m: chunk_mode
    double* classes = nullptr;          // chunks x m x 3: start, width, inverse for chunk_classes
    chunk_state* states = nullptr;      // chunks
    double* running = nullptr;          // 2 m: the extremes before the chunk under way
    int phase = 1;                      // 1: sums, extremes, distinct values; 2: class counts
    int rooms = 0;
    worker_room* room = nullptr; // rooms + 1, the last the starting thread's
    workers w;
};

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

// Returns the number of chunks of a range of the given number of observations, and when starts
// is not nullptr sets the start of each (from the range's first observation, starts[chunks] the
// range's length): chunk_lead observations, then twice as many at each chunk up to chunk, then
// chunks of chunk observations. The first chunks, where the tables take their shape and most
// often change, are entered value by value; they are kept short.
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

// True when an observation of weight w is considered: a missing weight or a weight of 0 leaves
// it unused.
bool weight_used(double w) {
    return w != MISSING_VALUE && w != 0;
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

// Calls take(p, r, c, n) for every block of the considered observations of chunk c, read by
// positioned transfers into the room, and counts them into the chunk's state. Returns 1, or -1
// when a read fails (noted in the state).
template <typename Take> int chunk_blocks_walk(chunk_pass* p, worker_room* r, int c, Take take) {
    chunk_state* state = &p->states[c];
    state->considered = state->skipped = 0;
    const int32_t last = chunk_last(p, c);
    const int len = p->file->len;
    int g = 0;
    for (int32_t j = chunk_first(p, c); j <= last;) {
        const int32_t count = last - j + 1 < p->piece ? last - j + 1 : p->piece;
        if (data_file_records_read(p->file, j, count, r->records) != 1) {
            state->failed = 1;
            return -1;
        }
        for (int32_t k = 0; k < count; ++k) {
            const unsigned char* record = r->records + static_cast<size_t>(k) * len;
            const double w = record_weight(p, record);
            if (!weight_used(w)) {
                ++state->skipped;
                continue;
            }
            ++state->considered;
            record_values_take(p, r, record, g);
            r->obs[g] = j + k;
            r->weights[g] = w;
            if (++g == stat_block_count) {
                take(p, r, c, g);
                g = 0;
            }
        }
        if (last - j < count) break;
        j += count;
    }
    if (g > 0) take(p, r, c, g);
    return 1;
}

// Takes the n values x of variable i into the chunk's list of distinct values while it holds
// them all.
void distinct_take(chunk_pass* p, worker_room* r, int c, int i, const double* x, int n) {
    chunk_part* part = &p->parts[part_index(p, c, i)];
    double* values = p->distinct_values + entry_index(p, c, i);
    int32_t* counts = p->distinct_counts + entry_index(p, c, i);
    stat_class_view view;
    view.memo = r->memo + static_cast<size_t>(i) * stat_memo_size;
    view.values = values;
    view.size = p->size;
    for (int k = 0; k < n && part->distinct >= 0; ++k) {
        if (x[k] == MISSING_VALUE) continue;
        if (!(x[k] == x[k])) {
            part->unordered = 1;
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
        values[at] = x[k];
        counts[at] = 1;
        ++part->distinct;
        // The positions remembered have moved.
        for (int e = 0; e < stat_memo_size; ++e)
            view.memo[e] = stat_memo_entry{};
    }
}

// The first phase's work on a block of n observations of chunk c: the first values, the sums,
// the extremes and the distinct values.
void gather_block(chunk_pass* p, worker_room* r, int c, int n) {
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
    for (int i = 0; i < p->m; ++i) {
        const double* x = r->block + static_cast<size_t>(i) * stat_block_count;
        stat_block_extremes_enter(&r->work[i], x, r->obs, n);
        if (p->size > 0) distinct_take(p, r, c, i, x, n);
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
    }
    for (size_t e = 0; e < static_cast<size_t>(p->m) * stat_memo_size; ++e)
        r->memo[e] = stat_memo_entry{};
    if (chunk_blocks_walk(p, r, c, gather_block) != 1) return;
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

// The second phase's work on a block: the values of the variables whose mode is chunk_classes
// counted in their classes.
void classes_block(chunk_pass* p, worker_room* r, int c, int n) {
    for (int i = 0; i < p->m; ++i) {
        const size_t at = part_index(p, c, i);
        if (p->modes[at] != chunk_classes) continue;
        const double* x = r->block + static_cast<size_t>(i) * stat_block_count;
        int32_t* counts = p->class_counts + entry_index(p, c, i);
        stat_class_view view;
        view.memo = r->memo + static_cast<size_t>(i) * stat_memo_size;
        view.start = p->classes[3 * at];
        view.width = p->classes[3 * at + 1];
        view.inverse = p->classes[3 * at + 2];
        view.size = p->size;
        view.classes = true;
        int32_t found_classes[stat_block_count];
        const uint64_t found = stat_class_block_find(view, x, n, found_classes);
        const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        if (found == all) {
            // Every class found, as in most blocks.
            for (int k = 0; k < n; ++k)
                ++counts[found_classes[k]];
            continue;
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
    for (int i = 0; i < p->m; ++i)
        any |= p->modes[part_index(p, c, i)] == chunk_classes;
    if (!any) return;
    for (size_t e = 0; e < static_cast<size_t>(p->m) * stat_memo_size; ++e)
        r->memo[e] = stat_memo_entry{};
    chunk_blocks_walk(p, r, c, classes_block);
}

// A worker: the chunks it takes, in the phase of the pass.
void chunk_work(void* context, int index) {
    chunk_pass* p = static_cast<chunk_pass*>(context);
    worker_room* r = &p->room[index];
    for (int c; (c = workers_chunk_take(&p->w)) >= 0;) {
        if (p->phase == 1)
            gather_chunk(p, r, c);
        else
            classes_chunk(p, r, c);
        __atomic_store_n(&p->states[c].done, 1, __ATOMIC_RELEASE);
        workers_chunk_finish(&p->w);
    }
}

// Shows the observation numbers of chunk c: every observation of its range, or when some had
// no weight, those that had one (read again here).
void chunk_echo(chunk_pass* p, int c) {
    observation_echo* echo = &p->s->echo;
    const chunk_state* state = &p->states[c];
    if (state->failed || !echo->display) return;
    const int32_t last = chunk_last(p, c);
    if (state->skipped == 0) {
        for (int32_t j = chunk_first(p, c); j <= last; ++j)
            observation_echo_number(echo, j);
        return;
    }
    worker_room* r = &p->room[p->rooms];
    const int len = p->file->len;
    for (int32_t j = chunk_first(p, c); j <= last;) {
        const int32_t count = last - j + 1 < p->piece ? last - j + 1 : p->piece;
        if (data_file_records_read(p->file, j, count, r->records) != 1) return;
        for (int32_t k = 0; k < count; ++k)
            if (weight_used(record_weight(p, r->records + static_cast<size_t>(k) * len)))
                observation_echo_number(echo, j + k);
        if (last - j < count) break;
        j += count;
    }
}

// Runs a phase over every chunk: the workers take the chunks, the starting thread shows the
// observation numbers of those done, in order (first phase), and reads the keys. Returns 1, or
// 0 when a chunk's records could not be read.
int phase_run(chunk_pass* p, int phase) {
    p->phase = phase;
    for (int c = 0; c < p->chunks; ++c)
        p->states[c].done = 0;
    int echoed = 0;
    auto progress = [&]() {
        while (echoed < p->chunks && __atomic_load_n(&p->states[echoed].done, __ATOMIC_ACQUIRE)) {
            if (phase == 1) chunk_echo(p, echoed);
            ++echoed;
            observation_echo_keys(&p->s->echo);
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
    for (int c = 0; c < p->chunks; ++c)
        if (p->states[c].failed) return 0;
    return 1;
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
        q->n = n;
        q->scale_open = false;
        q->weight[stat_raw] = static_cast<double>(stat_total_get(sums->weight));
        sums->weighted = p->weight_position >= 0 && n > 0;
    }
}

// Enters the values of the variables whose mode is chunk_entered in chunk c into their tables,
// one by one in the order of the observations, each with the extremes up to it. Returns 1, or
// 0 when the records cannot be read.
int chunk_enter(chunk_pass* p, int c) {
    worker_room* r = &p->room[p->rooms];
    const int32_t last = chunk_last(p, c);
    const int len = p->file->len;
    for (int32_t j = chunk_first(p, c); j <= last;) {
        const int32_t count = last - j + 1 < p->piece ? last - j + 1 : p->piece;
        if (data_file_records_read(p->file, j, count, r->records) != 1) return 0;
        for (int32_t k = 0; k < count; ++k) {
            const unsigned char* record = r->records + static_cast<size_t>(k) * len;
            if (!weight_used(record_weight(p, record))) continue;
            for (int i = 0; i < p->m; ++i) {
                if (p->modes[part_index(p, c, i)] != chunk_entered) continue;
                const double x = data_single_decode(record + p->positions[i]);
                if (x == MISSING_VALUE) continue;
                double* low = &p->running[2 * i];
                double* high = low + 1;
                if (*low > x) *low = x;
                if (*high < x) *high = x;
                stat_table_enter(&p->s->variables[i].table, x, *low, *high);
            }
        }
        if (last - j < count) break;
        j += count;
    }
    return 1;
}

// Returns the mode in which the table t, as it stands, takes the values of the chunk's part.
chunk_mode part_mode(chunk_pass* p, stat_table* t, const chunk_part* part, int c, int i) {
    if (t->count == stat_unclassified || t->size <= 0 || part->n == 0) return chunk_nothing;
    if (part->unordered) return chunk_entered;
    const stat_class_view view = stat_table_view(t);
    if (t->width > 0) {
        // The classes hold every value between two they hold.
        if (stat_class_find(view, part->min) < 0 || stat_class_find(view, part->max) < 0)
            return chunk_entered;
        return chunk_classes;
    }
    if (part->distinct < 0) return chunk_entered;
    const double* values = p->distinct_values + entry_index(p, c, i);
    for (int k = 0; k < part->distinct; ++k)
        if (stat_class_find(view, values[k]) < 0) return chunk_entered;
    return chunk_distinct;
}

// Builds the tables in the order of the chunks. Without counting it finds each chunk's mode
// (and, for classes, the classes it is counted in), entering the values of the chunks that
// change a table; the counts that this leaves are not kept. Counting, it builds the tables
// again with their counts: the counts of the chunks whose values a table holds are added, the
// others are entered again. Returns 1, or 0 when records cannot be read.
int tables_build(chunk_pass* p, bool counting) {
    basicstat_state* s = p->s;
    for (int i = 0; i < p->m; ++i) {
        stat_table* t = &s->variables[i].table;
        stat_table_clear(t, t->size, t->values, t->counts, t->scratch);
        p->running[2 * i] = HUGE_VAL;
        p->running[2 * i + 1] = -HUGE_VAL;
    }
    for (int c = 0; c < p->chunks; ++c) {
        bool entered = false;
        for (int i = 0; i < p->m; ++i) {
            stat_table* t = &s->variables[i].table;
            const size_t at = part_index(p, c, i);
            const chunk_part* part = &p->parts[at];
            if (!counting) {
                p->modes[at] = part_mode(p, t, part, c, i);
                if (p->modes[at] == chunk_classes) {
                    p->classes[3 * at] = t->start;
                    p->classes[3 * at + 1] = t->width;
                    p->classes[3 * at + 2] = t->inverse;
                }
            }
            const uint8_t mode = p->modes[at];
            entered |= mode == chunk_entered;
            if (!counting || mode == chunk_nothing || mode == chunk_entered) continue;
            if (mode == chunk_classes) {
                const int32_t* counts = p->class_counts + entry_index(p, c, i);
                for (int k = 0; k < t->size; ++k)
                    t->counts[k] += counts[k];
                continue;
            }
            const double* values = p->distinct_values + entry_index(p, c, i);
            const int32_t* counts = p->distinct_counts + entry_index(p, c, i);
            const stat_class_view view = stat_table_view(t);
            for (int k = 0; k < part->distinct; ++k)
                t->counts[stat_class_find(view, values[k])] += counts[k];
        }
        if (entered && chunk_enter(p, c) != 1) return 0;
        for (int i = 0; i < p->m; ++i) {
            const chunk_part* part = &p->parts[part_index(p, c, i)];
            if (p->running[2 * i] > part->min) p->running[2 * i] = part->min;
            if (p->running[2 * i + 1] < part->max) p->running[2 * i + 1] = part->max;
        }
    }
    return 1;
}

// Finds each variable's shift (its first value) and the scale of its deviations (from its first
// value other than 0), as the one-thread pass takes them, reading from the start of the range
// until every variable has both. Returns 1, or 0 when a record is not wholly in the file.
int shifts_find(chunk_pass* p) {
    data_file* f = &p->s->data.file;
    int open = p->m; // variables without a scale yet
    int32_t* state = reinterpret_cast<int32_t*>(p->room[p->rooms].seen); // 0, 1 shifted, 2 scaled
    for (int i = 0; i < p->m; ++i) {
        state[i] = 0;
        p->shift[i] = 0;
        p->scale[i] = 1;
    }
    for (int32_t j = p->l1; j <= p->l2 && open > 0; ++j) {
        const unsigned char* record = data_file_record_bytes(f, j);
        if (record == nullptr) return 0;
        if (!weight_used(record_weight(p, record))) continue;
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
    }
    void* blocks[] = {
        p->starts,          p->room,         p->shift, p->scale,   p->parts,  p->distinct_values,
        p->distinct_counts, p->class_counts, p->modes, p->classes, p->states, p->running};
    for (void* b : blocks)
        memory_block_release(b);
}

// Obtains the work room of the pass: every block the workers use is taken before they start.
// Returns 1, or 0 when memory is short.
int pass_obtain(chunk_pass* p, int workers) {
    const size_t m = static_cast<size_t>(p->m), chunks = static_cast<size_t>(p->chunks);
    const size_t entries = chunks * m * static_cast<size_t>(p->size > 0 ? p->size : 0) + 1;
    p->rooms = workers;
    p->starts = static_cast<int64_t*>(memory_block_allocate_array(chunks + 1, sizeof(int64_t)));
    p->room = static_cast<worker_room*>(
        memory_block_allocate_array(static_cast<size_t>(workers) + 1, sizeof(worker_room)));
    p->shift = static_cast<double*>(memory_block_allocate_array(m, sizeof(double)));
    p->scale = static_cast<double*>(memory_block_allocate_array(m, sizeof(double)));
    p->parts =
        static_cast<chunk_part*>(memory_block_allocate_array(chunks * m, sizeof(chunk_part)));
    p->distinct_values = static_cast<double*>(memory_block_allocate_array(entries, sizeof(double)));
    p->distinct_counts =
        static_cast<int32_t*>(memory_block_allocate_array(entries, sizeof(int32_t)));
    p->class_counts = static_cast<int32_t*>(memory_block_allocate_array(entries, sizeof(int32_t)));
    p->modes = static_cast<uint8_t*>(memory_block_allocate_array(chunks * m, 1));
    p->classes = static_cast<double*>(memory_block_allocate_array(chunks * m * 3, sizeof(double)));
    p->states = static_cast<chunk_state*>(memory_block_allocate_array(chunks, sizeof(chunk_state)));
    p->running = static_cast<double*>(memory_block_allocate_array(2 * m, sizeof(double)));
    if (!p->starts || !p->room || !p->shift || !p->scale || !p->parts || !p->distinct_values ||
        !p->distinct_counts || !p->class_counts || !p->modes || !p->classes || !p->states ||
        !p->running)
        return 0;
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
        if (!r->records || !r->block || !r->work || !r->seen || !r->memo) return 0;
    }
    return 1;
}

} // namespace

int32_t stat_chunk_observations(const basicstat_state* s) {
    const data_set* d = &s->data;
    if (d->kind != dataset_kind_file || s->positions == nullptr || s->m < 1) return 0;
    if (s->weight_field >= 0 && data_file_single_position(&d->file, s->weight_field) < 0) return 0;
    if (selection.count != 0 || s->means.count > 0) return 0;
    const int64_t range = static_cast<int64_t>(d->l2) - d->l1 + 1;
    if (range < 2) return 0;
    const char* given = getenv("VELMO_STAT_CHUNK");
    if (given != nullptr && *given != '\0') {
        char* end = nullptr;
        const long chunk = strtol(given, &end, 10);
        if (*end == '\0' && chunk >= 0 && chunk <= INT32_MAX) return static_cast<int32_t>(chunk);
    }
    if (range * s->m < chunked_values_min) return 0;
    // Chunks from the data alone: at least chunk_floor observations, and few enough that their
    // results stay small beside the tables.
    const int64_t size = s->classmax > 0 ? s->classmax : 0;
    int64_t count = chunk_room / (static_cast<int64_t>(s->m) * (size + 8));
    if (count > chunk_count_max) count = chunk_count_max;
    if (count < 2) count = 2;
    int64_t chunk = (range + count - 1) / count;
    if (chunk < chunk_floor) chunk = chunk_floor;
    if (chunk >= range) return 0;
    return static_cast<int32_t>(chunk);
}

int stat_chunked_pass_run(basicstat_state* s, int32_t chunk) {
    data_set* d = &s->data;
    chunk_pass pass;
    chunk_pass* p = &pass;
    p->s = s;
    p->file = &d->file;
    p->m = s->m;
    p->l1 = d->l1;
    p->l2 = d->l2;
    p->chunk = chunk;
    const int64_t range = static_cast<int64_t>(d->l2) - d->l1 + 1;
    p->chunks = chunks_lay(range, chunk, nullptr);
    p->size = s->variables[0].table.size;
    p->positions = s->positions;
    p->weight_position =
        s->weight_field >= 0 ? data_file_single_position(&d->file, s->weight_field) : -1;
    const int len = d->file.len > 0 ? d->file.len : 1;
    p->piece = piece_bytes / len > 0 ? piece_bytes / len : 1;
    if (p->piece > chunk) p->piece = chunk;
    int workers = workers_available();
    if (workers > p->chunks) workers = p->chunks;
    int result = 0;
    if (pass_obtain(p, workers) != 1 || shifts_find(p) != 1) goto done;
    chunks_lay(range, chunk, p->starts);
    screen_print("\nScanning observations... ");
    observation_echo_start(&s->echo, d, observation_blank_after, observation_key_with_second_code);
    if (phase_run(p, 1) != 1) goto done;
    observation_echo_flush(&s->echo);
    parts_combine(p);
    if (tables_build(p, false) != 1) goto done;
    {
        bool classes = false;
        for (size_t k = 0; k < static_cast<size_t>(p->chunks) * p->m; ++k)
            classes |= p->modes[k] == chunk_classes;
        if (classes && phase_run(p, 2) != 1) goto done;
    }
    // A value outside the classes its chunk's extremes lie in, which the order of the classes
    // rules out, would leave a count out: the pass is then taken on one thread.
    for (int c = 0; c < p->chunks; ++c)
        if (p->states[c].surprise) goto done;
    if (tables_build(p, true) != 1) goto done;
    result = 1;
done:
    pass_release(p);
    return result;
}
