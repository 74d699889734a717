// PLOT over a data file of 1,000,000 observations of type "4", timed end to end through velmo
// run, against STAT on the same fields in the same run: a line plot of one field, the line plot
// with a band, a scatter of two fields and a histogram. Prints the times, the ratios and the
// peak resident sizes, also for a file of a tenth of the observations (the memory must not grow
// with them).
//
//   plot_bench [OBSERVATIONS] [ROUNDS]     (defaults 1000000 and 3; the best round counts)
#include <cmath>
#include <random>
#include <string>

#include "bench/support/bench_support.h"

namespace {

constexpr int fields = 4;

// V1 a trend with noise, V2 a seasonal series with noise, V3 and V4 a band about V2.
int data_write(const std::string& path, int32_t n) {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    int32_t j = 0;
    return bench_data_write(path, n, fields, "4A  ", [&](float* record) {
        ++j;
        const float y = 300.0f + 1e-5f * j + 3.0f * std::sin(j * 0.5236f) + noise(random);
        record[0] = 1e-4f * j + noise(random);
        record[1] = y;
        record[2] = y - 2.0f;
        record[3] = y + 2.0f;
    });
}

struct measured_command {
    const char* label;
    const char* plot;
    const char* stat; // STAT on the same fields
};

} // namespace

int main(int argc, char** argv) {
    const int32_t n = argc > 1 ? atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (n < 10 || rounds < 1) {
        fprintf(stderr, "usage: plot_bench [OBSERVATIONS >= 10] [ROUNDS >= 1]\n");
        return 2;
    }
    const std::string velmo = std::string(VELMO_BIN_DIR) + "/velmo";
    const std::string dir = bench_dir_create("plot_bench");
    if (dir.empty()) {
        perror("mkdtemp");
        return 1;
    }
    const measured_command commands[] = {
        {"line", "PLOT BIG,3 VARS=V2(Y)", "STAT BIG,3 VARS=V2"},
        {"band", "PLOT BIG,3 VARS=V2(Y),V3(L),V4(U)", "STAT BIG,3 VARS=V2,V3,V4"},
        {"scatter", "PLOT BIG,3 VARS=V1(X),V2(Y)", "STAT BIG,3 VARS=V1,V2"},
        {"histogram", "PLOT BIG,3 VARS=V2(Y) KIND=HISTOGRAM", "STAT BIG,3 VARS=V2"},
    };
    printf("PLOT and STAT on the same fields of type \"4\", best of %d rounds\n", rounds);
    printf("%12s %10s %10s %10s %10s %14s\n", "observations", "picture", "PLOT s", "STAT s",
           "PLOT/STAT", "PLOT peak KiB");
    // Written out before each run, so that the programs started do not inherit it.
    fflush(stdout);
    int result = 0;
    for (const int32_t count : {n / 10, n}) {
        if (data_write(dir + "/BIG.SVO", count) != 1) {
            result = 1;
            break;
        }
        for (const measured_command& c : commands) {
            double plot = 0, stat = 0;
            long plot_peak = 0, stat_peak = 0;
            if (bench_command_time(velmo, dir + "/field.edt", c.plot, rounds, &plot, &plot_peak) !=
                    1 ||
                bench_command_time(velmo, dir + "/field.edt", c.stat, rounds, &stat, &stat_peak) !=
                    1) {
                fprintf(stderr, "plot_bench: %s failed\n", c.label);
                result = 1;
                break;
            }
            printf("%12d %10s %10.3f %10.3f %10.2f %14ld\n", count, c.label, plot, stat,
                   plot / stat, plot_peak);
            fflush(stdout);
        }
        if (result != 0) break;
    }
    bench_dir_remove(dir);
    return result;
}
