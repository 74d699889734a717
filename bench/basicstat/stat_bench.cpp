// STAT over all 20 fields of a data file of 1,000,000 observations of type "4", timed end to
// end through velmo run, against the plain read of the same file in the same run: every value
// loaded by the data kit (dataset_open, data_value_load_unchecked), and the file's bytes read by
// fread. Prints the times, the ratios and the peak resident size of the STAT run, also for a file
// of a tenth of the observations (the memory must not grow with them).
//
//   stat_bench [OBSERVATIONS] [ROUNDS]     (defaults 1000000 and 3; the best round counts)
#include <cmath>
#include <random>
#include <string>

#include "bench/support/bench_support.h"
#include "kit/data/data_file.h"

namespace {

constexpr int fields = 20;

// Writes a data file of n observations of 20 type "4" fields V1 .. V20: levels of different
// sizes with noise, some of them rounded so that their tables keep distinct values, some
// skewed. Returns 1, or -1.
int data_write(const std::string& path, int32_t n) {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    return bench_data_write(path, n, fields, "4A  ", [&](float* record) {
        for (int i = 0; i < fields; ++i) {
            float x = 100.0f * (i + 1) + noise(random) * (1 + i % 4);
            if (i % 5 == 0) x = std::round(x); // a few distinct values
            if (i % 5 == 1) x = std::exp(noise(random));
            record[i] = x;
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    return bench_module_main(argc, argv, "stat_bench", "STAT", fields,
                             std::string(VELMO_BIN_DIR) + "/velmo", data_write, bench_kit_read);
}
