// The accumulation pass over a data set shared by CORR and LINREG.
#include "modules/correlate/correlation_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <immintrin.h>

#include "kit/data/mask.h"
#include "kit/data/selection.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "platform/workers.h"

int32_t correlation_chunked_minimum = 65536;
int32_t correlation_chunk_observations = 0;

namespace {

// Returns 1 when every analysed variable is a single of a data file inside its record, so that
// a whole record's values decode from its bytes (positions then holds them), else 0.
int singles_prepare(correlation_pass* p) {
    const int m = p->sums->m;
    if (dataset_single_positions(p->data, p->analysed, m, nullptr) != 1) return 0;
    p->positions =
        static_cast<int16_t*>(memory_block_allocate(static_cast<size_t>(m) * sizeof(int16_t)));
    if (!p->positions) return 0;
    return dataset_single_positions(p->data, p->analysed, m, p->positions);
}

// Stores the values of the m singles of a record at positions into current as
// data_value_load would give them. Returns 1 for a complete observation, or 0 at the first
// missing value.
__attribute__((always_inline)) inline int
singles_take(const unsigned char* record, const int16_t* positions, int m, double* current) {
    for (int i = 0; i < m; ++i) {
        const double x = data_single_decode(record + positions[i]);
        if (x == MISSING_VALUE) return 0;
        current[i] = x;
    }
    return 1;
}

// The pass itself. Returns 1, or -1 after a load failure. What stays the same through the
// pass is held in locals, so that it stays in registers across the calls.
int pass_observations(correlation_pass* p) {
    data_set* const d = p->data;
    data_file* const f = &d->file;
    correlation_sums* const sums = p->sums;
    const int m = sums->m;
    const int16_t* const analysed = p->analysed;
    const int weight_field = p->weight_field;
    double* const current = sums->current;
    observation_echo* const echo = &p->echo;
    const int quick = singles_prepare(p);
    const int16_t* const positions = p->positions;
    for (int32_t k = d->l1; k <= d->l2; ++k) {
        if (!observation_selected(d, k)) continue;
        double w = 1.0;
        if (weight_field >= 0) {
            w = 0;
            if (data_value_load(d, k, weight_field, &w) != 1) {
                p->load_failed = 1;
                return -1;
            }
            // A weight of 0 leaves the observation unused, as a missing weight does.
            if (w == MISSING_VALUE || w == 0) continue;
        }
        observation_echo_number(echo, k);
        observation_echo_keys(echo);
        ++sums->considered;
        // The record's bytes, when the record can be taken whole (else the values load one by
        // one).
        const unsigned char* record = quick ? data_file_record_bytes(f, k) : nullptr;
        if (record != nullptr) {
            if (singles_take(record, positions, m, current) == 1)
                correlation_sums_add(sums, w);
            else
                observation_echo_text(echo, "-", 1);
            continue;
        }
        int complete = 1;
        for (int i = 0; i < m; ++i) {
            double x = 0;
            if (data_value_load(d, k, analysed[i], &x) != 1) {
                p->load_failed = 1;
                return -1;
            }
            if (x == MISSING_VALUE) {
                observation_echo_text(echo, "-", 1);
                complete = 0;
                break;
            }
            current[i] = x;
        }
        if (complete) correlation_sums_add(sums, w);
    }
    return 1;
}

// ---- the pass by chunks, on the workers ----

// Bytes of records a worker reads at once.
constexpr size_t chunk_read_bytes = size_t(256) << 10;

// Most bytes the results of all chunks, and the sums of all workers, take.
constexpr size_t chunk_results_bytes = size_t(32) << 20;
constexpr size_t chunk_workers_bytes = size_t(64) << 20;

// Fewest observations of a chunk when their number is chosen from the range.
constexpr int32_t chunk_observations_least = 16384;

// The pass by chunks: what the workers share, and each chunk's result.
struct chunk_pass {
    correlation_pass* p = nullptr;
    const data_set* d = nullptr;
    const data_file* f = nullptr;
    workers w;
    int m = 0;
    int select = 0; // 1: a selection is in force
    int32_t first = 0, last = 0, chunk_size = 0;
    int chunks = 0;
    size_t result_size = 0;
    correlation_sums* sums = nullptr; // one per worker, for the chunk it sums
    unsigned char* buffers = nullptr; // one of buffer_records records per worker
    int32_t buffer_records = 0;
    double* results = nullptr;          // result_size doubles per chunk
    int32_t* considered = nullptr;      // per chunk: observations selected with a weight
    int32_t* last_considered = nullptr; // per chunk: the last of them, 0 for none
    int* failed = nullptr;              // per chunk: a read failed
    int* done = nullptr;                // per chunk: its result is written
    int worker_count = 0;
    int singles_in_row = -1; // the position of the first single when the analysed variables
                             // are singles one after the other and vectors serve, else -1
};

// Stores the values of the m analysed fields of a record into current. Returns 1 for a
// complete observation, or 0 at the first missing value.
inline int record_take(const data_file* f, const unsigned char* record, const int16_t* analysed,
                       int m, double* current) {
    for (int i = 0; i < m; ++i) {
        double x = 0;
        data_file_record_value(f, record, analysed[i], &x);
        if (x == MISSING_VALUE) return 0;
        current[i] = x;
    }
    return 1;
}

// As singles_take for m singles that lie one after the other from record on, four at a
// time in 256-bit vectors (the same values).
__attribute__((target("avx2"))) int singles_take_wide(const unsigned char* record, int m,
                                                      double* current) {
    const __m256d big = _mm256_set1_pd(1e37);
    const __m128i top = _mm_set1_epi32(0xFF);
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 4 * i));
        const __m256d d = _mm256_cvtps_pd(_mm_castsi128_ps(raw));
        const int marked = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(raw, 24), top));
        const int large = _mm256_movemask_pd(_mm256_cmp_pd(d, big, _CMP_GT_OQ));
        if (marked != 0 || large != 0) return 0;
        _mm256_storeu_pd(current + i, d);
    }
    for (; i < m; ++i) {
        const double x = data_single_decode(record + 4 * i);
        if (x == MISSING_VALUE) return 0;
        current[i] = x;
    }
    return 1;
}

// Sums chunk k on the sums s with the read buffer buffer, as the pass in one piece takes its
// observations, and writes its result.
void chunk_sum(chunk_pass* c, correlation_sums* s, unsigned char* buffer, int k) {
    const data_file* f = c->f;
    const int m = c->m;
    const int16_t* analysed = c->p->analysed;
    const int16_t* positions = c->p->positions;
    const int weight_field = c->p->weight_field;
    const int32_t from = c->first + k * c->chunk_size;
    const int32_t to = c->last - from < c->chunk_size ? c->last : from + c->chunk_size - 1;
    int32_t considered = 0, last_considered = 0;
    correlation_sums_chunk_start(s, c->p->sums);
    // The step is counted in 64 bits: a range may end at the largest observation number.
    for (int64_t next = from; next <= to; next += c->buffer_records) {
        const int32_t j = static_cast<int32_t>(next);
        const int32_t count = to - j < c->buffer_records ? to - j + 1 : c->buffer_records;
        if (data_file_records_read(f, j, count, buffer) != 1) {
            c->failed[k] = 1;
            break;
        }
        for (int32_t b = 0; b < count; ++b) {
            const unsigned char* record = buffer + static_cast<size_t>(b) * f->len;
            if (c->select && !observation_selected_record(c->d, record, j + b)) continue;
            double w = 1.0;
            if (weight_field >= 0) {
                w = 0;
                data_file_record_value(f, record, weight_field, &w);
                if (w == MISSING_VALUE || w == 0) continue;
            }
            ++considered;
            last_considered = j + b;
            const int complete = c->singles_in_row >= 0
                                     ? singles_take_wide(record + c->singles_in_row, m, s->current)
                                 : positions != nullptr
                                     ? singles_take(record, positions, m, s->current)
                                     : record_take(f, record, analysed, m, s->current);
            if (complete) correlation_sums_chunk_add(s, w);
        }
    }
    correlation_sums_chunk_store(s, c->results + static_cast<size_t>(k) * c->result_size);
    c->considered[k] = considered;
    c->last_considered[k] = last_considered;
    __atomic_store_n(&c->done[k], 1, __ATOMIC_RELEASE);
}

// A worker's routine: chunks until none is left.
void chunk_work(void* context, int index) {
    chunk_pass* c = static_cast<chunk_pass*>(context);
    correlation_sums* s = &c->sums[index];
    unsigned char* buffer = c->buffers + static_cast<size_t>(index) * c->buffer_records * c->f->len;
    for (int k; (k = workers_chunk_take(&c->w)) >= 0;) {
        chunk_sum(c, s, buffer, k);
        workers_chunk_finish(&c->w);
    }
}

// Releases what the pass by chunks holds.
void chunk_pass_release(chunk_pass* c) {
    for (int k = 0; c->sums != nullptr && k < c->worker_count; ++k)
        correlation_sums_release(&c->sums[k]);
    memory_block_release(c->sums);
    memory_block_release(c->buffers);
    memory_block_release(c->results);
    memory_block_release(c->considered);
    memory_block_release(c->last_considered);
    memory_block_release(c->failed);
    memory_block_release(c->done);
    memory_block_release(c->p->positions);
    c->p->positions = nullptr;
}

// Returns 1 when the pass can go by chunks on the workers and would give what the pass in one
// piece gives: a data file whose records in the range lie wholly in the file, the analysed
// fields and the weight decoded from the records' bytes, a selection judged from them, and a
// range long enough for the workers to pay.
int chunked_pass_fits(const correlation_pass* p) {
    const data_set* d = p->data;
    if (d->kind != dataset_kind_file || d->l1 < 1 || d->l1 > d->l2) return 0;
    if (static_cast<int64_t>(d->l2) - d->l1 + 1 < correlation_chunked_minimum) return 0;
    const data_file* f = &d->file;
    if (f->len < 1 || f->record == nullptr || f->stream.dirty_high > f->stream.dirty_low) return 0;
    if (static_cast<int64_t>(f->record_position) + static_cast<int64_t>(d->l2) * f->len >
        f->stream.size)
        return 0;
    double x = 0;
    for (int i = 0; i < p->sums->m; ++i)
        if (data_file_record_value(f, f->record, p->analysed[i], &x) != 1) return 0;
    if (p->weight_field >= 0 && data_file_record_value(f, f->record, p->weight_field, &x) != 1)
        return 0;
    return selection.count == 0 || selection_record_ready(d);
}

// Finds the observation the pass in one piece adds first, and makes its values the shift and
// its scales the sums'. Returns 1, or 0 when the range has none (the pass in one piece then
// tells that there are too few).
int chunked_shift_find(chunk_pass* c) {
    data_set* d = c->p->data;
    correlation_sums* sums = c->p->sums;
    for (int32_t j = c->first; j <= c->last; ++j) {
        const unsigned char* record = data_file_record_bytes(&d->file, j);
        if (record == nullptr) return 0;
        if (c->select && !observation_selected_record(d, record, j)) continue;
        double w = 1.0;
        if (c->p->weight_field >= 0) {
            w = 0;
            data_file_record_value(&d->file, record, c->p->weight_field, &w);
            if (w == MISSING_VALUE || w == 0) continue;
        }
        if (record_take(&d->file, record, c->p->analysed, c->m, sums->current) != 1) continue;
        correlation_sums_shift_set(sums);
        return 1;
    }
    return 0;
}

// Chooses the chunks and obtains the storage. Returns 1, or 0 when it cannot be had.
int chunked_storage_obtain(chunk_pass* c) {
    const int m = c->m;
    const int64_t range = static_cast<int64_t>(c->last) - c->first + 1;
    c->result_size = correlation_chunk_result_size(m);
    // Chunks of a size that depends on the range and the number of variables only.
    int64_t size = correlation_chunk_observations;
    if (size < 1) {
        const int64_t most = static_cast<int64_t>(chunk_results_bytes / (c->result_size * 8));
        if (most < 2) return 0;
        size = (range + most - 1) / most;
        if (size < chunk_observations_least) size = chunk_observations_least;
    }
    c->chunk_size = static_cast<int32_t>(size < range ? size : range);
    c->chunks = static_cast<int>((range + c->chunk_size - 1) / c->chunk_size);
    // Workers: as many as may run, no more than the chunks or the memory allows.
    const size_t worker_bytes = static_cast<size_t>(m) * m * 2 * 8 + chunk_read_bytes;
    int count = workers_available();
    if (count > c->chunks) count = c->chunks;
    if (static_cast<size_t>(count) * worker_bytes > chunk_workers_bytes)
        count = static_cast<int>(chunk_workers_bytes / worker_bytes);
    if (count < 1) count = 1;
    const size_t len = static_cast<size_t>(c->f->len);
    int64_t records = static_cast<int64_t>(chunk_read_bytes / len);
    if (records < 1) records = 1;
    if (records > c->chunk_size) records = c->chunk_size;
    c->buffer_records = static_cast<int32_t>(records);
    const size_t chunks = static_cast<size_t>(c->chunks);
    c->sums = static_cast<correlation_sums*>(
        memory_block_allocate_array(static_cast<size_t>(count), sizeof(correlation_sums)));
    c->buffers = static_cast<unsigned char*>(memory_block_allocate_array(
        static_cast<size_t>(count), static_cast<size_t>(records) * len));
    c->results = static_cast<double*>(memory_block_allocate_array(chunks, c->result_size * 8));
    c->considered = static_cast<int32_t*>(memory_block_allocate_array(chunks, sizeof(int32_t)));
    c->last_considered =
        static_cast<int32_t*>(memory_block_allocate_array(chunks, sizeof(int32_t)));
    c->failed = static_cast<int*>(memory_block_allocate_array(chunks, sizeof(int)));
    c->done = static_cast<int*>(memory_block_allocate_array(chunks, sizeof(int)));
    if (!c->sums || !c->buffers || !c->results || !c->considered || !c->last_considered ||
        !c->failed || !c->done)
        return 0;
    for (int k = 0; k < count; ++k) {
        new (&c->sums[k]) correlation_sums{};
        if (correlation_sums_create(&c->sums[k], m) != 1) return 0;
        c->worker_count = k + 1;
    }
    return 1;
}

// Shows the last observation counted of the chunks finished in order from the first (those
// from *shown on), and returns how many are.
int chunked_progress_show(chunk_pass* c, int shown) {
    int32_t latest = 0;
    while (shown < c->chunks && __atomic_load_n(&c->done[shown], __ATOMIC_ACQUIRE)) {
        if (c->last_considered[shown] > 0) latest = c->last_considered[shown];
        ++shown;
    }
    if (latest > 0) {
        observation_echo_number(&c->p->echo, latest);
        observation_echo_flush(&c->p->echo);
    }
    return shown;
}

// The pass by chunks, where it fits: the workers sum the chunks, while this thread shows the
// progress and reads the keys; then the chunks' sums are added in chunk order. Returns 1 with
// the sums and counts of the pass, or 0 when the pass must be made in one piece (it does not
// fit, storage is short, a read failed, or the scales of the chunks do not stand).
int chunked_pass_run(correlation_pass* p) {
    if (!chunked_pass_fits(p)) return 0;
    chunk_pass c;
    c.p = p;
    c.d = p->data;
    c.f = &p->data->file;
    c.m = p->sums->m;
    c.select = selection.count > 0;
    c.first = p->data->l1;
    c.last = p->data->l2;
    int result = 0;
    if (singles_prepare(p) != 1) {
        memory_block_release(p->positions);
        p->positions = nullptr;
    } else if (__builtin_cpu_supports("avx2") && correlation_wide_vectors) {
        int in_row = 1;
        for (int i = 1; i < c.m; ++i)
            in_row &= p->positions[i] == p->positions[0] + 4 * i;
        if (in_row) c.singles_in_row = p->positions[0];
    }
    if (chunked_storage_obtain(&c) == 1 && chunked_shift_find(&c) == 1) {
        const int started = workers_start(&c.w, c.worker_count, c.chunks, chunk_work, &c);
        int shown = 0;
        if (started == 0) {
            for (int k = 0; k < c.chunks; ++k)
                chunk_sum(&c, &c.sums[0], c.buffers, k);
        } else {
            while (workers_wait(&c.w, 20) != 1) {
                shown = chunked_progress_show(&c, shown);
                observation_echo_keys(&p->echo);
            }
        }
        chunked_progress_show(&c, shown);
        result = 1;
        for (int k = 0; k < c.chunks && result == 1; ++k) {
            if (c.failed[k] ||
                correlation_sums_chunk_combine(p->sums, c.results + static_cast<size_t>(k) *
                                                                        c.result_size) != 1)
                result = 0;
            p->sums->considered += c.considered[k];
        }
    }
    chunk_pass_release(&c);
    return result;
}
} // namespace

int correlation_pass_run(correlation_pass* p) {
    correlation_sums_clear(p->sums);
    p->load_failed = 0;
    screen_print("\n");
    observation_echo_start(&p->echo, p->data, observation_blank_before, p->echo.key_reading);
    if (chunked_pass_run(p) == 1) {
        observation_echo_flush(&p->echo);
        return 1;
    }
    correlation_sums_clear(p->sums);
    int result = pass_observations(p);
    observation_echo_flush(&p->echo);
    memory_block_release(p->positions);
    p->positions = nullptr;
    // Values of a data file whose read failed, or which another program cut short, are zeros
    // made up by the stream: the sums would look sound and are not.
    if (result == 1 && dataset_read_check(p->data) != 1) {
        p->load_failed = 1;
        result = -1;
    }
    return result;
}

int correlation_weight_check(data_set* d, int weight_field) {
    if (weight_field < 0 || field_scale_ok(d, weight_field, " RrF")) return 1;
    screen_refuse("\nWeight variable %.8s has not ratio scale!", d->names[weight_field]);
    return host_link.scale_check == 2 ? -1 : 1;
}

int correlation_scales_check(data_set* d, const int16_t* analysed, int m, const char* context) {
    int failing = 0;
    for (int k = 0; k < m; ++k) {
        if (field_scale_ok(d, analysed[k], " DSsIiRrF")) continue;
        if (failing++ == 0) screen_print("\nInsufficient scale in variables: ");
        screen_printf("%.8s ", d->names[analysed[k]]);
    }
    if (failing == 0) return 1;
    if (host_link.run_mode == run_mode_unattended && host_link.scale_check == 2) {
        error_report(21, context, "Insufficient scales in variables!");
        return -1;
    }
    screen_refuse("\nInterval or score scale required, at least!");
    return host_link.scale_check == 2 ? -1 : 1;
}
