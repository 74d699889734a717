// The pass by chunks on the workers against the pass in one piece and against exact sums: the
// same counts, the means correctly rounded from exact rationals, standard deviations and
// correlations to the last digits of a two-pass computation in long double, and the same bits
// for a chunk size whatever the number of workers; with missing values, weights of every kind,
// selections, chunks that cut the data oddly, and a scale that only the pass in one piece can
// choose.
#include <gmp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kit/data/selection.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/specs.h"
#include "modules/correlate/correlation_pass.h"
#include "tests/data_core/data_core_support.h"

namespace {

const double NA = MISSING_VALUE;

// A, B singles, C a double, K a 2-byte integer, Z a double that is 0 in the first
// observation and far from 1 in some later ones, W a double weight, and P .. T five singles one
// after the other (decoded four at a time), each missing now and then (by either mark a single
// can have).
const std::vector<test_field> fields = {{"A", "4A  "}, {"B", "4A  "}, {"C", "8A  "}, {"K", "2A  "},
                                        {"Z", "8-  "}, {"W", "8-  "}, {"P", "4A  "}, {"Q", "4A  "},
                                        {"R", "4A  "}, {"S", "4A  "}, {"T", "4A  "}};
constexpr int field_z = 4, field_w = 5;

// Observations with few decimals, some values missing, and weights that are 0, missing,
// fractional or whole.
std::vector<std::vector<test_cell>> rows_make(int n) {
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> cents(0, 10000);
    std::uniform_int_distribution<int> small(0, 9);
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j) {
        const double a = cents(random) / 100.0;
        const double b = a * 0.5 + cents(random) / 1000.0;
        const double c = cents(random) / 100.0 - 30.0;
        const double k = small(random);
        const double z = j == 1 ? 0 : (j % 97 == 0 ? 3e70 : 1e70) * (1 + small(random));
        const int r = small(random);
        const double w = r == 0 ? 0 : r == 1 ? NA : r == 2 ? 0.25 * small(random) : r;
        std::vector<test_cell> row = {j % 53 == 0 ? NA : a, b, j % 71 == 0 ? NA : c, k, z, w};
        for (int q = 0; q < 5; ++q)
            row.push_back(j % (89 + 4 * q) != 0       ? cents(random) / 10.0 - 20 * q
                          : j / (89 + 4 * q) % 2 == 0 ? -INFINITY // stored with the last byte 0xFF
                                                      : NA);
        rows.push_back(row);
    }
    return rows;
}

// What a pass gives, and the exact references.
struct pass_outcome {
    int32_t considered = 0, used = 0;
    std::vector<double> means, means_low, std_devs, std_devs_low, matrix, matrix_low;
};

struct correlation_chunks_test : data_host_test {
    std::vector<std::vector<test_cell>> rows;
    data_set d;

    void TearDown() override {
        dataset_close(&d);
        spec_release();
        data_host_test::TearDown();
    }

    // Opens T under CORR with the specification lines.
    void open(const std::vector<std::string>& specs) {
        dataset_close(&d);
        spec_release();
        std::vector<std::string> lines = {" CORR T"};
        for (const std::string& s : specs)
            lines.push_back(" " + s);
        host(lines);
        ASSERT_GE(spec_collect(1), 0);
        ASSERT_EQ(dataset_open("T", &d), 1);
        ASSERT_EQ(conditions_init(&d), 1);
    }

    // Runs the pass over the fields with the weight (-1: none); chunk 0 is the pass in one
    // piece.
    pass_outcome run(const std::vector<int16_t>& analysed, int weight, int32_t chunk,
                     const char* workers_count, int64_t failing_allocation = -1,
                     int64_t* allocations = nullptr) {
        pass_outcome out;
        const int m = static_cast<int>(analysed.size());
        correlation_sums sums;
        EXPECT_EQ(correlation_sums_create(&sums, m), 1);
        correlation_pass p;
        p.data = &d;
        p.analysed = analysed.data();
        p.weight_field = weight;
        p.sums = &sums;
        p.echo.key_reading = observation_key_alone;
        correlation_chunked_minimum = chunk > 0 ? 1 : INT32_MAX;
        correlation_chunk_observations = chunk;
        setenv("VELMO_WORKERS", workers_count, 1);
        fault_countdown_set(&memory_fault, failing_allocation, 0);
        shown([&] { EXPECT_EQ(correlation_pass_run(&p), 1); });
        if (allocations != nullptr) *allocations = memory_fault.calls;
        fault_countdown_set(&memory_fault, -1, 0);
        unsetenv("VELMO_WORKERS");
        correlation_chunked_minimum = 65536;
        correlation_chunk_observations = 0;
        EXPECT_EQ(correlation_sums_finish(&sums), 1);
        out.considered = sums.considered;
        out.used = sums.used;
        out.means.assign(sums.sums, sums.sums + m);
        out.means_low.assign(sums.sums_low, sums.sums_low + m);
        out.std_devs.assign(sums.std_devs, sums.std_devs + m);
        out.std_devs_low.assign(sums.std_devs_low, sums.std_devs_low + m);
        out.matrix.assign(sums.matrix, sums.matrix + m * m);
        out.matrix_low.assign(sums.matrix_low, sums.matrix_low + m * m);
        correlation_sums_release(&sums);
        return out;
    }
};

// The double nearest to q.
double rational_nearest(const mpq_t q) {
    const double toward_zero = mpq_get_d(q);
    double best = toward_zero;
    mpq_t candidate, difference, best_difference;
    mpq_inits(candidate, difference, best_difference, nullptr);
    mpq_set_d(candidate, best);
    mpq_sub(best_difference, q, candidate);
    mpq_abs(best_difference, best_difference);
    for (double other :
         {std::nextafter(toward_zero, INFINITY), std::nextafter(toward_zero, -INFINITY)}) {
        mpq_set_d(candidate, other);
        mpq_sub(difference, q, candidate);
        mpq_abs(difference, difference);
        if (mpq_cmp(difference, best_difference) < 0) {
            best = other;
            mpq_set(best_difference, difference);
        }
    }
    mpq_clears(candidate, difference, best_difference, nullptr);
    return best;
}

// The value of field i of a row as the file holds it.
double stored(const std::vector<test_cell>& row, int i) {
    const double x = row[static_cast<size_t>(i)].x;
    if (x == NA || std::isinf(x)) return NA;
    return fields[static_cast<size_t>(i)].type[0] == '4'
               ? static_cast<double>(static_cast<float>(x))
               : x;
}

TEST_F(correlation_chunks_test, ChunksGiveThePassInOnePieceWhateverTheWorkers) {
    const int n = 3001;
    rows = rows_make(n);
    file_bytes_write(dir + "T.SVO", data_file_bytes(fields, rows));
    struct pass_case {
        const char* label;
        std::vector<std::string> specs;
        int weight;
        std::vector<int16_t> analysed;
        // Which observations a selection keeps (j from 1).
        bool (*kept)(int j, const std::vector<test_cell>& row);
    };
    const pass_case cases[] = {
        {"all observations",
         {},
         -1,
         {0, 1, 2, 3},
         [](int, const std::vector<test_cell>&) { return true; }},
        {"weighted",
         {},
         field_w,
         {0, 1, 2, 3},
         [](int, const std::vector<test_cell>&) { return true; }},
        {"singles only, weighted",
         {},
         field_w,
         {1, 0},
         [](int, const std::vector<test_cell>&) { return true; }},
        {"singles one after the other",
         {},
         -1,
         {6, 7, 8, 9, 10},
         [](int, const std::vector<test_cell>&) { return true; }},
        {"singles one after the other, weighted",
         {"IND=ORDER,2,2999"},
         field_w,
         {6, 7, 8, 9, 10},
         [](int j, const std::vector<test_cell>&) { return j >= 2 && j <= 2999; }},
        {"a range of observations",
         {"IND=ORDER,17,2900"},
         -1,
         {0, 2, 3},
         [](int j, const std::vector<test_cell>&) { return j >= 17 && j <= 2900; }},
        {"a condition on a field, weighted",
         {"IND=K,2,5"},
         field_w,
         {0, 1, 2},
         [](int, const std::vector<test_cell>& row) { return row[3].x >= 2 && row[3].x <= 5; }},
        {"a condition that few observations meet, the first of them past the first chunks",
         {"IND=K,9,9"},
         -1,
         {0, 2},
         [](int, const std::vector<test_cell>& row) { return row[3].x == 9; }},
        {"an or of conditions",
         {"SELECT=S1+S2", "S1=K,0,1", "S2=ORDER,1000,1200"},
         -1,
         {0, 1, 2, 3},
         [](int j, const std::vector<test_cell>& row) {
             return row[3].x <= 1 || (j >= 1000 && j <= 1200);
         }},
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.label);
        open(c.specs);
        const int m = static_cast<int>(c.analysed.size());
        // Exact weighted sums of the values of the observations used.
        int32_t considered = 0, used = 0;
        mpq_t weights, term;
        mpq_inits(weights, term, nullptr);
        std::vector<mpq_t> sums(static_cast<size_t>(m));
        for (mpq_t& s : sums)
            mpq_init(s);
        std::vector<std::vector<long double>> kept_values;
        std::vector<long double> kept_weights;
        for (int j = 1; j <= n; ++j) {
            const std::vector<test_cell>& row = rows[static_cast<size_t>(j - 1)];
            if (!c.kept(j, row)) continue;
            const double w = c.weight >= 0 ? stored(row, c.weight) : 1.0;
            if (w == NA || w == 0) continue;
            ++considered;
            std::vector<long double> values;
            for (int16_t i : c.analysed)
                if (stored(row, i) != NA) values.push_back(stored(row, i));
            if (static_cast<int>(values.size()) < m) continue;
            ++used;
            mpq_set_d(term, w);
            mpq_add(weights, weights, term);
            for (int i = 0; i < m; ++i) {
                mpq_t product;
                mpq_init(product);
                mpq_set_d(product, static_cast<double>(values[static_cast<size_t>(i)]));
                mpq_mul(product, product, term);
                mpq_add(sums[static_cast<size_t>(i)], sums[static_cast<size_t>(i)], product);
                mpq_clear(product);
            }
            kept_values.push_back(values);
            kept_weights.push_back(w);
        }
        std::vector<long double> means(static_cast<size_t>(m));
        std::vector<double> exact_means(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) {
            mpq_div(term, sums[static_cast<size_t>(i)], weights);
            exact_means[static_cast<size_t>(i)] = rational_nearest(term);
            means[static_cast<size_t>(i)] = exact_means[static_cast<size_t>(i)];
        }
        // Two passes in long double: the centred cross products.
        long double w_sum = 0;
        std::vector<long double> cross(static_cast<size_t>(m * m), 0);
        for (size_t k = 0; k < kept_values.size(); ++k) {
            w_sum += kept_weights[k];
            for (int i = 0; i < m; ++i)
                for (int l = 0; l < m; ++l)
                    cross[static_cast<size_t>(i * m + l)] +=
                        kept_weights[k] * (kept_values[k][static_cast<size_t>(i)] - means[i]) *
                        (kept_values[k][static_cast<size_t>(l)] - means[l]);
        }
        const pass_outcome whole = run(c.analysed, c.weight, 0, "1");
        EXPECT_EQ(whole.considered, considered);
        EXPECT_EQ(whole.used, used);
        for (int32_t chunk : {1, 7, 250, 1024, 5000}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            const pass_outcome one = run(c.analysed, c.weight, chunk, "1");
            EXPECT_EQ(one.considered, considered);
            EXPECT_EQ(one.used, used);
            for (int i = 0; i < m; ++i) {
                EXPECT_EQ(one.means[static_cast<size_t>(i)], exact_means[static_cast<size_t>(i)])
                    << i;
                EXPECT_EQ(whole.means[static_cast<size_t>(i)], exact_means[static_cast<size_t>(i)])
                    << i;
                const long double sd = sqrtl(cross[static_cast<size_t>(i * m + i)] /
                                             (w_sum * (used - 1) / static_cast<long double>(used)));
                EXPECT_NEAR(one.std_devs[static_cast<size_t>(i)], static_cast<double>(sd),
                            1e-14 * static_cast<double>(sd))
                    << i;
                for (int l = 0; l < m; ++l) {
                    const long double r = cross[static_cast<size_t>(i * m + l)] /
                                          sqrtl(cross[static_cast<size_t>(i * m + i)] *
                                                cross[static_cast<size_t>(l * m + l)]);
                    EXPECT_NEAR(one.matrix[static_cast<size_t>(i * m + l)], static_cast<double>(r),
                                1e-14)
                        << i << "," << l;
                    // The pass in one piece to its remainders, far below the last digit.
                    const double a = one.matrix[static_cast<size_t>(i * m + l)] +
                                     one.matrix_low[static_cast<size_t>(i * m + l)];
                    const double b = whole.matrix[static_cast<size_t>(i * m + l)] +
                                     whole.matrix_low[static_cast<size_t>(i * m + l)];
                    EXPECT_NEAR(a, b, 1e-15) << i << "," << l;
                }
            }
            // The same bits with two and many workers.
            for (const char* count : {"2", "13"}) {
                SCOPED_TRACE(std::string(count) + " workers");
                const pass_outcome many = run(c.analysed, c.weight, chunk, count);
                EXPECT_EQ(many.considered, one.considered);
                EXPECT_EQ(many.used, one.used);
                auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
                    return x.size() == y.size() &&
                           memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
                };
                EXPECT_TRUE(same(many.means, one.means));
                EXPECT_TRUE(same(many.means_low, one.means_low));
                EXPECT_TRUE(same(many.std_devs, one.std_devs));
                EXPECT_TRUE(same(many.std_devs_low, one.std_devs_low));
                EXPECT_TRUE(same(many.matrix, one.matrix));
                EXPECT_TRUE(same(many.matrix_low, one.matrix_low));
            }
        }
        for (mpq_t& s : sums)
            mpq_clear(s);
        mpq_clears(weights, term, nullptr);
    }
}

TEST_F(correlation_chunks_test, MemoryRunningShortTakesThePassInOnePiece) {
    // Each block the pass by chunks takes failing in turn: the pass is then made in one piece,
    // with its sums, or by chunks when the block failed belongs to neither; nothing is held
    // after it (the sanitizer build checks the blocks).
    const int n = 3001;
    rows = rows_make(n);
    file_bytes_write(dir + "T.SVO", data_file_bytes(fields, rows));
    open({});
    const std::vector<int16_t> analysed = {6, 7, 8, 9, 10};
    const pass_outcome whole = run(analysed, field_w, 0, "1");
    int64_t allocations = 0;
    const pass_outcome chunked = run(analysed, field_w, 100, "3", -1, &allocations);
    ASSERT_GT(allocations, 8);
    auto same = [](const pass_outcome& x, const pass_outcome& y) {
        return x.used == y.used && x.considered == y.considered &&
               memcmp(x.means.data(), y.means.data(), x.means.size() * sizeof(double)) == 0 &&
               memcmp(x.matrix.data(), y.matrix.data(), x.matrix.size() * sizeof(double)) == 0 &&
               memcmp(x.matrix_low.data(), y.matrix_low.data(),
                      x.matrix_low.size() * sizeof(double)) == 0;
    };
    for (int64_t k = 0; k < allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        const pass_outcome short_of_memory = run(analysed, field_w, 100, "3", k);
        EXPECT_TRUE(same(short_of_memory, whole) || same(short_of_memory, chunked));
    }
}

TEST_F(correlation_chunks_test, AScaleChosenLateTakesThePassInOnePiece) {
    // Z is 0 in the first observation and about 1e70 later: the pass in one piece chooses
    // Z's scale from its first value other than 0, which the chunks cannot know; the pass by
    // chunks then gives way to it, with the same bits.
    const int n = 3001;
    rows = rows_make(n);
    file_bytes_write(dir + "T.SVO", data_file_bytes(fields, rows));
    open({});
    const std::vector<int16_t> analysed = {0, field_z, 2};
    const pass_outcome whole = run(analysed, -1, 0, "1");
    ASSERT_GT(whole.std_devs[1], 1e69);
    for (int32_t chunk : {1, 100}) {
        const pass_outcome chunked = run(analysed, -1, chunk, "4");
        EXPECT_EQ(chunked.used, whole.used);
        EXPECT_EQ(memcmp(chunked.means.data(), whole.means.data(), 3 * sizeof(double)), 0);
        EXPECT_EQ(memcmp(chunked.std_devs.data(), whole.std_devs.data(), 3 * sizeof(double)), 0);
        EXPECT_EQ(memcmp(chunked.matrix.data(), whole.matrix.data(), 9 * sizeof(double)), 0);
    }
}

TEST_F(correlation_chunks_test, AFileCutDuringThePassIsToldAndGivesNoSums) {
    // Another program cuts the file after the open: a chunk's read comes short, the pass is
    // made in one piece, and its reads come short too; the pass ends with the file's message
    // instead of sums of the zeros the missing records read as. Whole, it gives its sums.
    const int n = 20000; // past the stream's first window
    rows = rows_make(n);
    const std::string bytes = data_file_bytes(fields, rows);
    const std::vector<int16_t> analysed = {6, 7, 8, 9, 10};
    struct cut_case {
        const char* label;
        int32_t chunk;
        const char* workers;
        bool cut;
    };
    const cut_case cases[] = {{"in one piece", 0, "1", true},
                              {"by chunks on the workers", 100, "3", true},
                              {"by chunks, not cut", 100, "3", false}};
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.label);
        file_bytes_write(dir + "T.SVO", bytes);
        open({});
        if (c.cut) {
            ASSERT_EQ(truncate((dir + "T.SVO").c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
        }
        correlation_sums sums;
        ASSERT_EQ(correlation_sums_create(&sums, 5), 1);
        correlation_pass p;
        p.data = &d;
        p.analysed = analysed.data();
        p.weight_field = field_w;
        p.sums = &sums;
        p.echo.key_reading = observation_key_alone;
        correlation_chunked_minimum = c.chunk > 0 ? 1 : INT32_MAX;
        correlation_chunk_observations = c.chunk;
        setenv("VELMO_WORKERS", c.workers, 1);
        int result = 0;
        const std::string message = shown([&] { result = correlation_pass_run(&p); });
        unsetenv("VELMO_WORKERS");
        correlation_chunked_minimum = 65536;
        correlation_chunk_observations = 0;
        EXPECT_EQ(result, c.cut ? -1 : 1);
        const std::string told = "\nCannot read Velmo data file " + dir + "T.SVO!\nPress any key!";
        EXPECT_EQ(message.size() >= told.size() &&
                      message.compare(message.size() - told.size(), told.size(), told) == 0,
                  c.cut)
            << message.substr(message.size() > 200 ? message.size() - 200 : 0);
        correlation_sums_release(&sums);
    }
}

} // namespace
