// CORR over all 20 fields of a data file of 1,000,000 observations of type "4", timed end to
// end through velmo run, against the plain read of the same file in the same run: every value
// loaded by the data kit (dataset_open, data_value_load), and the file's bytes read by fread.
// Prints the times, the ratios and the peak resident size of the CORR run, also for a file of a
// tenth of the observations (the memory must not grow with them).
//
//   corr_bench [OBSERVATIONS] [ROUNDS]     (defaults 1000000 and 3; the best round counts)
#include <cmath>
#include <random>
#include <string>

#include "bench/support/bench_support.h"
#include "kit/data/dataset.h"

namespace {

constexpr int fields = 20;

// Writes a data file of n observations of 20 correlated type "4" fields V1 .. V20. Returns 1,
// or -1.
int data_write(const std::string& path, int32_t n) {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    return bench_data_write(path, n, fields, "4A  ", [&](float* record) {
        float common = noise(random);
        for (int i = 0; i < fields; ++i)
            record[i] = 100.0f * (i + 1) + common * (i % 3) + noise(random);
    });
}

// Loads every value of the data set through the data kit, as CORR loads them; returns their
// sum (so that the loads are not left out), or NaN when the data set cannot be opened.
double kit_read(const char* name) {
    data_set d;
    if (dataset_open(name, &d) != 1) return NAN;
    double sum = 0;
    for (int32_t j = d.l1; j <= d.l2; ++j)
        for (int i = 0; i < d.m; ++i) {
            double x = 0; // a field of an unknown storage type leaves it as it is
            data_value_load(&d, j, i, &x);
            sum += x;
        }
    dataset_close(&d);
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    return bench_module_main(argc, argv, "corr_bench", "CORR", fields,
                             std::string(VELMO_BIN_DIR) + "/velmo", data_write, kit_read);
}
