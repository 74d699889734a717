// The cost of the data file's lock and rollback journal: a module writing one new field of a
// file of OBSERVATIONS observations (20 type "4" fields and room), timed end to end through
// velmo run with this build and with a build of the same tree whose journal is left off (its
// bin directory given as BASELINE_BIN_DIR: today's time), alternating in every round on a fresh
// copy of the file. The best round of each counts.
//   new field   VAR Z=LOG(X1)+X2[-1]*2 TO PERF                       goal at most 1.3x
//   new R field LINREG PERF,3 VARS=X1(X),X2(Y),RES(R)                  goal at most 1.3x
//   old field   VAR X3=X1*2+1 TO PERF (every page of the records journaled)    reported
//
//   journal_bench [BASELINE_BIN_DIR] [OBSERVATIONS] [ROUNDS]   (defaults -, 1000000, 5)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "kit/data/data_file.h"

namespace {

constexpr int fields = 20;
constexpr int room = 32; // record bytes for new fields

// Writes PERF: X1 .. X20 of type "4", positive, with room for new fields. Returns 1, or -1.
int data_write(const std::string& path, int32_t n) {
    const int record_length = 4 * fields + room;
    const int slots = fields + 4;
    std::string head(data_file_magic, data_file_magic_size);
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, record_length, 2);
    bench_bytes_put(head, slots, 2);
    bench_bytes_put(head, fields, 2);
    bench_bytes_put(head, n, 4);
    bench_bytes_put(head, 8, 2);
    bench_bytes_put(head, 8, 2);
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, 64, 4);
    bench_bytes_put(head, 64, 4);
    bench_bytes_put(head, 64 + slots * 16, 4);
    head.resize(64, '\0');
    for (int i = 0; i < fields; ++i) {
        bench_bytes_put(head, 4 * i, 2);
        bench_bytes_put(head, 4, 2);
        char name[16];
        snprintf(name, sizeof name, "X%-7d", i + 1);
        head += std::string("4A  ") + name;
    }
    head.resize(64 + slots * 16, ' ');
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return -1;
    fwrite(head.data(), 1, head.size(), f);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.5f, 200.0f);
    std::vector<unsigned char> record(record_length, 0);
    for (int32_t j = 0; j < n; ++j) {
        for (int i = 0; i < fields; ++i) {
            const float x = value(random);
            memcpy(record.data() + 4 * i, &x, 4);
        }
        fwrite(record.data(), 1, record.size(), f);
    }
    return fclose(f) == 0 ? 1 : -1;
}

struct command {
    const char* label;
    const char* line;
    double goal; // 0: reported only
};

} // namespace

int main(int argc, char** argv) {
    const std::string baseline = argc > 1 && strcmp(argv[1], "-") != 0 ? argv[1] : "";
    const int32_t n = argc > 2 ? atoi(argv[2]) : 1000000;
    const int rounds = argc > 3 ? atoi(argv[3]) : 5;
    if (n < 10 || rounds < 1) {
        fprintf(stderr, "usage: journal_bench [BASELINE_BIN_DIR] [OBSERVATIONS] [ROUNDS]\n");
        return 2;
    }
    const std::string dir = bench_dir_create("journal_bench");
    if (dir.empty() || chdir(dir.c_str()) != 0) {
        perror("journal_bench");
        return 1;
    }
    const std::string velmo = std::string(VELMO_BIN_DIR) + "/velmo";
    const std::string before = baseline.empty() ? "" : baseline + "/velmo";
    const command commands[] = {
        {"new field (VAR)", "VAR Z=LOG(X1)+X2[-1]*2 TO PERF", 1.3},
        {"new R field (LINREG)", "LINREG PERF,3 VARS=X1(X),X2(Y),RES(R)", 1.3},
        {"old field (VAR)", "VAR X3=X1*2+1 TO PERF", 0},
    };
    printf("%d observations, %d rounds, best round\n", n, rounds);
    int failed = 0;
    for (const command& c : commands) {
        double best = 1e30, best_before = 1e30;
        long peak = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int which = 0; which < (before.empty() ? 1 : 2); ++which) {
                if (data_write(dir + "/PERF.SVO", n) != 1) return 1;
                FILE* field = fopen((dir + "/field.edt").c_str(), "wb");
                if (field == nullptr) return 1;
                fprintf(field, " %s\n", c.line);
                fclose(field);
                int status = 0;
                const std::string& program = which == 0 ? velmo : before;
                fflush(stdout);
                const double s = seconds_of(
                    [&] { status = bench_velmo_run(program, dir + "/field.edt", &peak); });
                if (status != 0) {
                    fprintf(stderr, "%s: %s ended with status %d\n", c.label, program.c_str(),
                            status);
                    return 1;
                }
                double& slot = which == 0 ? best : best_before;
                if (s < slot) slot = s;
            }
        }
        if (before.empty()) {
            printf("%-22s %.3f s\n", c.label, best);
            continue;
        }
        const double ratio = best / best_before;
        printf("%-22s %.3f s against %.3f s without the journal: %.2fx", c.label, best, best_before,
               ratio);
        if (c.goal > 0) {
            printf(" (goal at most %.1fx)%s", c.goal, ratio <= c.goal ? "" : "  NOT MET");
            if (ratio > c.goal) failed = 1;
        }
        printf("\n");
    }
    bench_dir_remove(dir);
    return failed;
}
