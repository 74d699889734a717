// LINREG over a data file of 1,000,000 observations of single-precision fields, timed end to
// end through velmo run: 19 regressors and a regressand beside CORR on the same 20 variables
// and the data kit's plain read of the file in the same run, and the same regression saving
// residuals and predicted values of every observation into two more fields. The same for a
// tenth of the observations, with the peak resident sizes (the memory must not grow with them).
//
//   linreg_bench [OBSERVATIONS] [ROUNDS]     (defaults 1000000 and 3; the best round counts)
#include <random>
#include <string>

#include "bench/support/bench_support.h"
#include "kit/data/dataset.h"

namespace {

constexpr int variables = 20; // 19 regressors and the regressand
constexpr int fields = 22;    // and the fields for residuals and predicted values

// The commands: CORR and LINREG over the 20 variables, LINREG saving into the last two fields.
const std::string corr_command = "CORR BIG,3 MASK=AAAAAAAAAAAAAAAAAAAA";
const std::string linreg_command = "LINREG BIG,3 MASK=XXXXXXXXXXXXXXXXXXXY";
const std::string saving_command = "LINREG BIG,3 MASK=XXXXXXXXXXXXXXXXXXXYRP";

// Writes the data file: V1 .. V19 correlated, V20 a linear function of them with noise, V21
// and V22 zeros. Returns 1, or -1.
int data_write(const std::string& path, int32_t n) {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    return bench_data_write(path, n, fields, "4A  ", [&](float* record) {
        const float common = noise(random);
        float y = noise(random);
        for (int i = 0; i < variables - 1; ++i) {
            record[i] = 100.0f * (i + 1) + common * (i % 3) + noise(random);
            y += 0.1f * (i + 1) * record[i];
        }
        record[variables - 1] = y;
        record[variables] = 0;
        record[variables + 1] = 0;
    });
}

// The best times and peak resident sizes of one data size.
struct linreg_timing {
    double kit = 1e30, corr = 1e30, linreg = 1e30, saving = 1e30;
    long corr_kib = 0, linreg_kib = 0, saving_kib = 0;
};

// Measures one data size in dir. Returns 1, or -1.
int measure(const std::string& velmo, const std::string& dir, int32_t n, int rounds,
            linreg_timing* t) {
    if (data_write(dir + "/BIG.SVO", n) != 1) return -1;
    int result = bench_kit_time(dir, rounds, bench_kit_read, &t->kit);
    const std::string field = dir + "/field.edt";
    if (result == 1)
        result = bench_command_time(velmo, field, corr_command, rounds, &t->corr, &t->corr_kib);
    if (result == 1)
        result =
            bench_command_time(velmo, field, linreg_command, rounds, &t->linreg, &t->linreg_kib);
    if (result == 1)
        result =
            bench_command_time(velmo, field, saving_command, rounds, &t->saving, &t->saving_kib);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t n = argc > 1 ? atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (n < 100 || rounds < 1) {
        fprintf(stderr, "usage: linreg_bench [OBSERVATIONS >= 100] [ROUNDS >= 1]\n");
        return 2;
    }
    std::string dir = bench_dir_create("linreg_bench");
    if (dir.empty()) {
        perror("mkdtemp");
        return 1;
    }
    const std::string velmo = std::string(VELMO_BIN_DIR) + "/velmo";
    linreg_timing small, large;
    int result = measure(velmo, dir, n / 10, rounds, &small);
    if (result == 1) result = measure(velmo, dir, n, rounds, &large);
    bench_dir_remove(dir);
    if (result != 1) {
        fprintf(stderr, "linreg_bench: a measurement failed\n");
        return 1;
    }
    printf("LINREG with 19 X and 1 Y over %d fields of type \"4\", best of %d rounds\n", fields,
           rounds);
    printf("%12s %10s %10s %10s %12s %14s %12s %30s\n", "observations", "kit read s", "CORR s",
           "LINREG s", "LINREG/CORR", "LINREG R,P s", "R,P/kit", "peak RSS KiB CORR/LINREG/R,P");
    for (const auto& [count, t] : {std::pair{n / 10, small}, std::pair{n, large}})
        printf("%12d %10.3f %10.3f %10.3f %12.2f %14.3f %12.2f %14ld/%ld/%ld\n", count, t.kit,
               t.corr, t.linreg, t.linreg / t.corr, t.saving, t.saving / t.kit, t.corr_kib,
               t.linreg_kib, t.saving_kib);
    return 0;
}
