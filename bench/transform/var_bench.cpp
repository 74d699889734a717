// VAR over a data file of 1,000,000 observations of 20 type "4" fields X1 .. X20 and a text
// field NAME, timed end to end through velmo run, against the plain read of the same file in
// the same run (every value loaded by the data kit: dataset_open, data_value_load_unchecked). Four
// commands, each on a fresh copy of the file:
//   single   VAR Z:8=LOG(X1)+X2[-1]*2 TO PERF       (a new type "8" field)   goal 6x
//   list     VAR P,Q,R TO PERF with P=X1*2+X3 Q=P+LOG(X2) R=Q*P-X4          goal 10x
//   text     VAR T=if(str(NAME,1,3)="ABC")then(X1)else(X2) TO PERF          goal 10x
//   function VAR E:8=for(i=1)to(3)sum(f(i,X1)) TO PERF with f(u,v):=u*v+X2   goal 20x
// Prints the times, the observations per second, the ratios and the peak resident size. Then
// the same single command on files of 5, 20 and 80 active fields, against its time at 5:
//   fields   VAR Z=LOG(X1)+X2[-1]*2 TO PERF                            goal 1.3x at 80
//
//   var_bench [OBSERVATIONS] [ROUNDS]     (defaults 1000000 and 3; the best round counts)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "kit/data/data_file.h"

namespace {

constexpr int default_fields = 20;
constexpr int name_length = 8;

// Writes PERF: X1 .. X<fields> of type "4" (positive, so that LOG has a value), NAME of type
// "S8" from a few texts, room for new fields. Returns 1, or -1.
int data_write(const std::string& path, int32_t n, int fields = default_fields) {
    const int record_length = 4 * fields + name_length + 32; // room for the new fields
    const int slots = fields + 1 + 4;
    std::string head(data_file_magic, data_file_magic_size);
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, record_length, 2);
    bench_bytes_put(head, slots, 2);
    bench_bytes_put(head, fields + 1, 2);
    bench_bytes_put(head, n, 4);
    bench_bytes_put(head, 8, 2); // name area
    bench_bytes_put(head, 8, 2); // descriptor head: 4 + type string of 4
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, 64, 4);
    bench_bytes_put(head, 64, 4);
    bench_bytes_put(head, 64 + slots * 16, 4);
    head.resize(64, '\0');
    for (int i = 0; i <= fields; ++i) {
        const bool text = i == fields;
        bench_bytes_put(head, 4 * i, 2);
        bench_bytes_put(head, text ? name_length : 4, 2);
        char name[16];
        snprintf(name, sizeof name, text ? "NAME    " : "X%-7d", i + 1);
        head += std::string(text ? "SA  " : "4A  ") + name;
    }
    head.resize(64 + slots * 16, ' ');
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return -1;
    // In 64 KiB writes, as velmo's data tools write a file: the system keeps it in large
    // pieces then, where writes of 4 KiB leave it in pages of 4 KiB that make every later write
    // over it cost more (VAR at 80 fields 0.31 s against 0.24 s).
    std::vector<char> out(1 << 16);
    setvbuf(f, out.data(), _IOFBF, out.size());
    fwrite(head.data(), 1, head.size(), f);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.5f, 200.0f);
    const char* const names[] = {"ABCDEFGH", "XYZ     ", "ABX     ", "LONGNAME"};
    std::vector<unsigned char> record(record_length, 0);
    for (int32_t j = 0; j < n; ++j) {
        for (int i = 0; i < fields; ++i) {
            float x = value(random);
            memcpy(record.data() + 4 * i, &x, 4);
        }
        memcpy(record.data() + 4 * fields, names[random() % 4], name_length);
        fwrite(record.data(), 1, record.size(), f);
    }
    // On the disk before the run, as velmo's data tools leave a file they make: else the
    // journal's first sync in the run waits for the system to write this file out (0.26 s at
    // 80 fields, where the pass takes less).
    const int synced = fflush(f) == 0 && fsync(fileno(f)) == 0 ? 1 : -1;
    return fclose(f) == 0 ? synced : -1;
}

struct command {
    const char* label;
    std::vector<std::string> field;
    double goal;
    int fields = default_fields;
};

struct timing {
    double run = 1e30, kit = 1e30;
    double user = 1e30; // processor time in user mode of the best round
    long peak_kib = 0;
};

// Best of rounds: the kit's read and the velmo run of the command, each round on a fresh file.
int measure(const std::string& velmo, const std::string& dir, int32_t n, int rounds,
            const command& c, timing* t) {
    FILE* field = fopen((dir + "/field.edt").c_str(), "wb");
    if (field == nullptr) return -1;
    for (const std::string& line : c.field)
        fprintf(field, "%s\n", line.c_str());
    if (fclose(field) != 0) return -1;
    host_settings settings;
    settings.data_directory = dir + "/";
    host_image image;
    if (bench_host_open(settings, &image) != 1) return -1;
    int result = 1;
    for (int r = 0; r < rounds && result == 1; ++r) {
        if (data_write(dir + "/PERF.SVO", n, c.fields) != 1) result = -1;
        double sum = 0;
        double s = seconds_of([&] { sum = bench_kit_read("PERF"); });
        if (sum != sum) result = -1;
        if (s < t->kit) t->kit = s;
        long peak = 0;
        int status = 0;
        double user = 0;
        s = seconds_of([&] { status = bench_velmo_run(velmo, dir + "/field.edt", &peak, &user); });
        if (status != 0) result = -1;
        if (s < t->run) {
            t->run = s;
            t->user = user;
        }
        if (peak > t->peak_kib) t->peak_kib = peak;
    }
    bench_host_close(&image);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t n = argc > 1 ? atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (n < 10 || rounds < 1) {
        fprintf(stderr, "usage: var_bench [OBSERVATIONS >= 10] [ROUNDS >= 1]\n");
        return 2;
    }
    std::string dir = bench_dir_create("var_bench");
    if (dir.empty()) {
        perror("mkdtemp");
        return 1;
    }
    const std::string velmo = std::string(VELMO_BIN_DIR) + "/velmo";
    const command commands[] = {
        {"single", {" VAR Z:8=LOG(X1)+X2[-1]*2 TO PERF"}, 6},
        {"list", {" VAR P,Q,R TO PERF", " P=X1*2+X3 Q=P+LOG(X2) R=Q*P-X4"}, 10},
        {"text", {" VAR T=if(str(NAME,1,3)=\"ABC\")then(X1)else(X2) TO PERF"}, 10},
        {"function", {" VAR E:8=for(i=1)to(3)sum(f(i,X1)) TO PERF", " f(u,v):=u*v+X2"}, 20},
    };
    printf("VAR over %d observations of %d fields of type \"4\" and one of type \"S8\", best of "
           "%d rounds\n",
           n, default_fields, rounds);
    printf("%-8s %10s %12s %14s %10s %6s %12s\n", "command", "VAR s", "kit read s", "obs/s",
           "VAR/kit", "goal", "peak RSS KiB");
    int status = 0;
    if (getenv("VAR_BENCH_KEEP") != nullptr) {
        // Leaves the file for profiling by hand (of VAR_BENCH_FIELDS fields when set).
        const char* width = getenv("VAR_BENCH_FIELDS");
        data_write(dir + "/PERF.SVO", n, width != nullptr ? atoi(width) : default_fields);
        printf("%s\n", dir.c_str());
        return 0;
    }
    for (const command& c : commands) {
        fflush(stdout); // the started programs must not write it again
        timing t;
        if (measure(velmo, dir, n, rounds, c, &t) != 1) {
            fprintf(stderr, "var_bench: the %s measurement failed\n", c.label);
            status = 1;
            continue;
        }
        printf("%-8s %10.3f %12.3f %14.0f %10.2f %6.0f %12ld\n", c.label, t.run, t.kit, n / t.run,
               t.run / t.kit, c.goal, t.peak_kib);
    }
    // The same command over files of more and more active fields, of which it names two.
    printf("\n%-8s %10s %12s %10s %6s %11s %10s\n", "fields", "VAR s", "kit read s", "VAR/at 5",
           "goal", "VAR user s", "user/at 5");
    double at_five = 0, user_at_five = 0;
    for (int width : {5, 20, 80}) {
        fflush(stdout);
        const command c = {"fields", {" VAR Z=LOG(X1)+X2[-1]*2 TO PERF"}, 1.3, width};
        timing t;
        if (measure(velmo, dir, n, rounds, c, &t) != 1) {
            fprintf(stderr, "var_bench: the measurement at %d fields failed\n", width);
            status = 1;
            continue;
        }
        if (width == 5) {
            at_five = t.run;
            user_at_five = t.user;
        }
        printf("%-8d %10.3f %12.3f %10.2f %6.1f %11.3f %10.2f\n", width, t.run, t.kit,
               at_five > 0 ? t.run / at_five : 0.0, c.goal, t.user,
               user_at_five > 0 ? t.user / user_at_five : 0.0);
    }
    bench_dir_remove(dir);
    return status;
}
