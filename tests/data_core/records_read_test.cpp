// Positioned reads of record ranges past the stream, and the workers that make them from
// several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/data/data_file.h"
#include "platform/workers.h"
#include "tests/support/data_files.h"

namespace {

// Records of 12 bytes (a single and a double) whose values tell the record's number.
std::string numbered_file(int n) {
    file_layout f;
    f.len = 12;
    f.fields = {{0, 4, "4A- ", "F"}, {4, 8, "8A- ", "D"}};
    for (int j = 1; j <= n; ++j)
        f.records += float_bytes(static_cast<float>(j)) + double_bytes(-j);
    return layout_bytes(f);
}

TEST(RecordsRead, RangesMatchTheFileBytesAndLeaveTheStreamAlone) {
    const int n = 12000; // past the stream's 64 KiB windows
    const std::string bytes = numbered_file(n);
    const size_t records = bytes.size() - static_cast<size_t>(n) * 12;
    data_memory memory;
    ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
    data_file d;
    ASSERT_EQ(data_file_open_io("memory", data_memory_io(&memory), &d, 0, 0, 0, 0), 1);
    // A record made current before the reads stays current, its bytes in place.
    const unsigned char* current = data_file_record_bytes(&d, 5);
    ASSERT_NE(current, nullptr);
    const int32_t known = d.known_position;
    struct range_case {
        const char* label;
        int32_t j, count;
        int result;
    };
    const range_case cases[] = {
        {"first record", 1, 1, 1},
        {"last record", n, 1, 1},
        {"whole file", 1, n, 1},
        {"across windows", 5000, 1234, 1},
        {"no records", 5, 0, -1},
        {"before the first", 0, 2, -1},
        {"past the last", n, 2, -1},
        {"negative count", 3, -1, -1},
        {"far past the end", n + 1, 1, -1},
    };
    std::vector<unsigned char> buffer(static_cast<size_t>(n) * 12 + 16);
    for (const range_case& c : cases) {
        ASSERT_EQ(data_file_records_read(&d, c.j, c.count, buffer.data()), c.result) << c.label;
        if (c.result != 1) continue;
        EXPECT_EQ(memcmp(buffer.data(), bytes.data() + records + (c.j - 1) * 12,
                         static_cast<size_t>(c.count) * 12),
                  0)
            << c.label;
    }
    EXPECT_EQ(d.current_j, 5);
    EXPECT_EQ(d.known_position, known);
    EXPECT_EQ(data_file_record_bytes(&d, 5), current);
    data_file_close(&d);
    data_memory_release(&memory);
}

// What the worker test's chunks leave: each chunk's sum of its records' doubles, and whether
// its read failed.
struct sum_pass {
    workers* w = nullptr;
    const data_file* file = nullptr;
    int chunk_size = 0;
    int n = 0;
    std::vector<std::vector<unsigned char>> buffers; // one per worker
    std::vector<double> sums;                        // one per chunk
    std::vector<int> failed;                         // one per chunk
    std::atomic<int> workers_seen{0};
};

void sum_chunks(void* context, int index) {
    sum_pass* p = static_cast<sum_pass*>(context);
    p->workers_seen.fetch_add(1);
    unsigned char* buffer = p->buffers[static_cast<size_t>(index)].data();
    for (int c; (c = workers_chunk_take(p->w)) >= 0;) {
        const int32_t first = 1 + c * p->chunk_size;
        const int32_t count = first + p->chunk_size - 1 <= p->n ? p->chunk_size : p->n - first + 1;
        if (data_file_records_read(p->file, first, count, buffer) != 1) {
            p->failed[static_cast<size_t>(c)] = 1;
        } else {
            double sum = 0;
            for (int k = 0; k < count; ++k) {
                double x;
                memcpy(&x, buffer + k * 12 + 4, 8);
                sum += x;
            }
            p->sums[static_cast<size_t>(c)] = sum;
        }
        workers_chunk_finish(p->w);
    }
}

TEST(Workers, EveryChunkIsDoneOnceWhateverTheNumberOfWorkers) {
    const int n = 10007; // chunks of 97 leave a short last one
    const std::string bytes = numbered_file(n);
    data_memory memory;
    ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
    data_file d;
    ASSERT_EQ(data_file_open_io("memory", data_memory_io(&memory), &d, 0, 0, 0, 0), 1);
    const int chunk_size = 97;
    const int chunks = (n + chunk_size - 1) / chunk_size;
    for (int count : {1, 2, 7, workers_max}) {
        workers w;
        sum_pass p;
        p.w = &w;
        p.file = &d;
        p.chunk_size = chunk_size;
        p.n = n;
        p.buffers.assign(static_cast<size_t>(count),
                         std::vector<unsigned char>(static_cast<size_t>(chunk_size) * 12));
        p.sums.assign(static_cast<size_t>(chunks), 1.0); // 1: not written
        p.failed.assign(static_cast<size_t>(chunks), 0);
        const int started = workers_start(&w, count, chunks, sum_chunks, &p);
        ASSERT_EQ(started, count);
        while (workers_wait(&w, 5) != 1) {
        }
        EXPECT_EQ(p.workers_seen.load(), count);
        EXPECT_EQ(workers_chunks_finished(&w), chunks);
        // Chunk c's records c * 97 + 1 .. hold -j: an independent sum of the integers.
        for (int c = 0; c < chunks; ++c) {
            const int64_t first = 1 + int64_t{c} * chunk_size;
            const int64_t last = first + chunk_size - 1 < n ? first + chunk_size - 1 : n;
            const double expected = -static_cast<double>((first + last) * (last - first + 1) / 2);
            EXPECT_EQ(p.sums[static_cast<size_t>(c)], expected) << count << " workers, chunk " << c;
            EXPECT_EQ(p.failed[static_cast<size_t>(c)], 0);
        }
    }
    data_file_close(&d);
    data_memory_release(&memory);
}

TEST(Workers, AStopLeavesTheRestOfTheChunksUntaken) {
    // One worker that stops the pass from its first chunk: no chunk after it is taken.
    struct stopper {
        workers w;
        std::atomic<int> taken{0};
    };
    stopper s;
    auto work = [](void* context, int) {
        stopper* t = static_cast<stopper*>(context);
        for (int c; (c = workers_chunk_take(&t->w)) >= 0;) {
            t->taken.fetch_add(1);
            workers_stop(&t->w);
            workers_chunk_finish(&t->w);
        }
    };
    ASSERT_EQ(workers_start(&s.w, 1, 1000, work, &s), 1);
    workers_join(&s.w);
    EXPECT_EQ(s.taken.load(), 1);
    EXPECT_EQ(workers_chunks_finished(&s.w), 1);
    // A join after the join does nothing; so does a wait.
    workers_join(&s.w);
    EXPECT_EQ(workers_wait(&s.w, 0), 1);
}

TEST(Workers, TheEnvironmentSetsTheNumberAvailable) {
    struct count_case {
        const char* value;
        int expected; // 0: the processors' number
    };
    const count_case cases[] = {
        {"1", 1}, {"3", 3}, {"64", 64}, {"0", 0}, {"65", 0}, {"-2", 0}, {"2x", 0}, {"", 0},
    };
    unsetenv("VELMO_WORKERS");
    const int processors = workers_available();
    EXPECT_GE(processors, 1);
    EXPECT_LE(processors, workers_max);
    for (const count_case& c : cases) {
        setenv("VELMO_WORKERS", c.value, 1);
        EXPECT_EQ(workers_available(), c.expected ? c.expected : processors) << c.value;
    }
    unsetenv("VELMO_WORKERS");
}

} // namespace
