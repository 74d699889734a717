// A sequential pass of data_value_load_unchecked over every value of a data file of 1,000,000
// observations of 20 type "4" fields, against a plain buffered read of the same bytes that
// decodes the floats, measured in the same run; then the same pass over a labelled DATA table
// of 10,000 lines in the edit field (without and with a mask line), reported per value.
//
//   data_load_bench [OBSERVATIONS] [ROUNDS]   (defaults 1000000 and 5; the best round counts)
//
// The files are made in a temporary directory and removed at the end.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "host/host_image.h"
#include "kit/data/data_file.h"
#include "kit/data/dataset.h"

namespace {

constexpr int fields = 20;
constexpr int table_lines = 10000;

// The position of the first record of the files made here.
constexpr int record_position = bench_record_position(fields);

// Writes a data file of n observations of the type "4" fields V1 .. V20. Returns 1, or -1.
int data_write(const std::string& path, int32_t n) {
    uint32_t state = 1;
    return bench_data_write(path, n, fields, "4A- ", [&](float* record) {
        for (int i = 0; i < fields; ++i) {
            state = state * 1664525u + 1013904223u;
            record[i] = static_cast<float>(state >> 8) / 65536.0f;
        }
    });
}

// Loads every value of the data set through data_value_load_unchecked; returns their sum.
double kit_pass(data_set* d) {
    double sum = 0;
    for (int32_t j = 1; j <= d->n; ++j)
        for (int i = 0; i < d->m; ++i) {
            double x = 0;
            data_value_load_unchecked(d, j, i, &x);
            if (x != MISSING_VALUE) sum += x;
        }
    return sum;
}

// The plain buffered read: reads the records by fread in 64 KiB blocks and decodes the floats as
// the kit does (a last byte 0xFF or a value above 1e37 is missing); returns their sum, NaN on
// failure.
double plain_pass(const std::string& path) {
    double sum = 0;
    auto fold = [](double total, const unsigned char* block, size_t got) {
        for (size_t k = 0; k + 4 <= got; k += 4) {
            if (block[k + 3] == 0xFF) continue;
            float v;
            memcpy(&v, block + k, 4);
            double x = v;
            if (x > 1e37) continue;
            total += x;
        }
        return total;
    };
    return bench_file_fold(path, record_position, &sum, fold) == 1 ? sum : NAN;
}

// Reads the records one at a time by fread through the stream's own buffer and decodes the
// floats the same way; returns their sum, NaN on failure.
double record_pass(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr || fseek(f, record_position, SEEK_SET) != 0) return NAN;
    unsigned char record[4 * fields];
    double sum = 0;
    while (fread(record, sizeof record, 1, f) == 1)
        for (int i = 0; i < fields; ++i) {
            const unsigned char* b = record + 4 * i;
            if (b[3] == 0xFF) continue;
            float v;
            memcpy(&v, b, 4);
            double x = v;
            if (x > 1e37) continue;
            sum += x;
        }
    fclose(f);
    return sum;
}

// Lays out an edit field of a labelled DATA table of table_lines lines of 20 values, with a
// mask line when masked, and binds the kit to it.
int table_host(host_image* image, bool masked) {
    host_settings s;
    s.line_length = 200;
    s.line_count = table_lines + 4;
    s.interrupt_check = 0;
    s.keys_scripted = 1;
    // Values of 8 columns each, one blank apart.
    std::string labels = " ", mask = " ";
    for (int i = 0; i < fields; ++i) {
        char word[16];
        snprintf(word, sizeof word, "V%-7d ", i + 1);
        labels += word;
        mask += "####.### ";
    }
    std::vector<std::string> lines;
    lines.push_back(masked ? " DATA T,3," + std::to_string(table_lines + 2) + ",2," +
                                 std::to_string(table_lines + 3)
                           : " DATA T");
    lines.push_back(labels);
    uint32_t state = 7;
    for (int j = 0; j < table_lines; ++j) {
        std::string line = " ";
        for (int i = 0; i < fields; ++i) {
            state = state * 1664525u + 1013904223u;
            char word[16];
            snprintf(word, sizeof word, "%8.3f ", static_cast<double>(state >> 8) / 65536.0);
            line += word;
        }
        lines.push_back(line);
    }
    if (masked) lines.push_back(mask);
    return bench_host_open(s, image, lines);
}

// Best time of a pass over the table, or -1.
double table_measure(bool masked, int rounds, double* sum) {
    host_image image;
    if (table_host(&image, masked) != 1) return -1;
    data_set d;
    double best = 1e30;
    if (dataset_open("T", &d) == 1 && d.kind == dataset_kind_table && d.n == table_lines &&
        d.m == fields) {
        for (int r = 0; r < rounds; ++r) {
            double s = seconds_of([&] { *sum = kit_pass(&d); });
            if (s < best) best = s;
        }
    } else {
        best = -1;
    }
    dataset_close(&d);
    bench_host_close(&image);
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t n = argc > 1 ? atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (n < 1 || rounds < 1) {
        fprintf(stderr, "usage: data_load_bench [OBSERVATIONS >= 1] [ROUNDS >= 1]\n");
        return 2;
    }
    std::string dir = bench_dir_create("data_load_bench");
    if (dir.empty()) {
        perror("mkdtemp");
        return 1;
    }
    const std::string path = dir + "/BIG.SVO";
    int result = data_write(path, n);

    double kit = 1e30, plain = 1e30, record = 1e30, kit_sum = 0, plain_sum = 0, record_sum = 0;
    host_image image;
    host_settings settings;
    settings.data_directory = dir + "/";
    if (result == 1 && bench_host_open(settings, &image) == 1) {
        data_set d;
        if (dataset_open_readonly("BIG", &d) == 1) {
            // Rounds alternate between the two passes so that both see the same cache.
            for (int r = 0; r < rounds; ++r) {
                double s = seconds_of([&] { kit_sum = kit_pass(&d); });
                kit = s < kit ? s : kit;
                s = seconds_of([&] { plain_sum = plain_pass(path); });
                plain = s < plain ? s : plain;
                s = seconds_of([&] { record_sum = record_pass(path); });
                record = s < record ? s : record;
            }
            dataset_close(&d);
        } else {
            result = -1;
        }
        bench_host_close(&image);
    } else {
        result = -1;
    }
    bench_dir_remove(dir);
    if (result != 1 || kit_sum != plain_sum || kit_sum != record_sum) {
        fprintf(stderr, "data_load_bench: the passes failed or disagree (%.17g, %.17g)\n", kit_sum,
                plain_sum);
        return 1;
    }
    const double values = static_cast<double>(n) * fields;
    printf("data file, %d x %d type \"4\" values, best of %d rounds\n", n, fields, rounds);
    printf("  data_value_load_unchecked pass   %8.3f s  %6.2f ns per value\n", kit,
           kit / values * 1e9);
    printf("  plain buffered read    %8.3f s  %6.2f ns per value\n", plain, plain / values * 1e9);
    printf("  ratio                  %8.2f    (goal: at most 2)\n", kit / plain);
    printf("  fread of each record   %8.3f s  %6.2f ns per value\n", record, record / values * 1e9);
    printf("  ratio to it            %8.2f\n", kit / record);

    double table_sum = 0;
    const double table_values = static_cast<double>(table_lines) * fields;
    printf("labelled DATA table in the edit field, %d lines x %d values\n", table_lines, fields);
    for (bool masked : {false, true}) {
        double t = table_measure(masked, rounds, &table_sum);
        if (t < 0) {
            fprintf(stderr, "data_load_bench: the DATA table could not be opened\n");
            return 1;
        }
        printf("  %-21s %8.4f s  %6.1f ns per value  (%.0f times the data file's)\n",
               masked ? "with mask line" : "without mask line", t, t / table_values * 1e9,
               (t / table_values) / (kit / values));
    }
    return 0;
}
