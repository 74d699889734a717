// STAT over all 20 fields of a data file of 1,000,000 observations of type "4", timed end to
// end through velmo run, against the plain read of the same file in the same run: every value
// loaded by the data kit (data_file_value_load), and the file's bytes read by fread. Prints the
// times, the ratios and the peak resident size of the STAT run, also for a file of a tenth of
// the observations (the memory must not grow with them).
//
//   stat_bench [OBSERVATIONS] [ROUNDS]     (defaults 1000000 and 3; the best round counts)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "host/host_image.h"
#include "kit/data/data_file.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"

namespace {

constexpr int fields = 20;

// Seconds taken by f().
template <typename F> double seconds_of(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Appends a little-endian integer of width bytes.
void bytes_put(std::string& out, int64_t value, int width) {
    for (int k = 0; k < width; ++k)
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Writes a data file of n observations of 20 type "4" fields V1 .. V20: levels of different
// sizes with noise, some of them rounded so that their tables keep distinct values, some
// skewed. Returns 1, or -1.
int data_write(const std::string& path, int32_t n) {
    const int len = 4 * fields;
    const int descriptors = 64;
    const int records = descriptors + fields * 16;
    std::string head(data_file_magic, data_file_magic_size);
    bytes_put(head, 0, 2);
    bytes_put(head, len, 2);
    bytes_put(head, fields, 2);
    bytes_put(head, fields, 2);
    bytes_put(head, n, 4);
    bytes_put(head, 8, 2);
    bytes_put(head, 8, 2);
    bytes_put(head, 0, 2);
    bytes_put(head, 0, 2);
    bytes_put(head, 64, 4);
    bytes_put(head, descriptors, 4);
    bytes_put(head, records, 4);
    head.resize(64, '\0');
    for (int i = 0; i < fields; ++i) {
        bytes_put(head, 4 * i, 2);
        bytes_put(head, 4, 2);
        char name[16];
        snprintf(name, sizeof name, "V%-7d", i + 1);
        head += std::string("4A  ") + name;
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return -1;
    fwrite(head.data(), 1, head.size(), f);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    float record[fields];
    for (int32_t j = 0; j < n; ++j) {
        for (int i = 0; i < fields; ++i) {
            float x = 100.0f * (i + 1) + noise(random) * (1 + i % 4);
            if (i % 5 == 0) x = std::round(x); // a few distinct values
            if (i % 5 == 1) x = std::exp(noise(random));
            record[i] = x;
        }
        fwrite(record, sizeof record, 1, f);
    }
    return fclose(f) == 0 ? 1 : -1;
}

// Runs velmo run on the field in dir, output to /dev/null. Returns its exit status (-1 when
// it did not exit); *peak_kib gets the largest resident size of velmo and the module it
// started.
int stat_run(const std::string& dir, long* peak_kib) {
    const std::string velmo = std::string(VELMO_BIN_DIR) + "/velmo";
    const std::string field = dir + "/field.edt";
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        FILE* null_out = freopen("/dev/null", "w", stdout);
        (void)null_out;
        execl(velmo.c_str(), velmo.c_str(), "run", field.c_str(), "--unattended",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    *peak_kib = usage.ru_maxrss;
    return WEXITSTATUS(status);
}

// Loads every value of the data file through the data kit; returns their sum (so that the
// loads are not left out), or NaN when the file cannot be opened.
double kit_read(const char* name) {
    data_file f;
    if (data_file_open(name, &f, 0, 0, 0, 0) != 1) return NAN;
    double sum = 0;
    for (int32_t j = 1; j <= f.n; ++j)
        for (int i = 0; i < f.m; ++i) {
            double x;
            data_file_value_load(&f, j, i, &x);
            sum += x;
        }
    data_file_close(&f);
    return sum;
}

// Reads the file's bytes in 64 KiB blocks; returns a checksum, or -1.
long raw_read(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    static unsigned char block[1 << 16];
    long sum = 0;
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        sum += block[got - 1];
    fclose(f);
    return sum;
}

struct timing {
    double stat = 1e30, kit = 1e30, raw = 1e30;
    long peak_kib = 0;
};

// Measures one data size in dir. Returns 1, or -1.
int size_measure(const std::string& dir, int32_t n, int rounds, timing* t) {
    if (data_write(dir + "/BIG.SVO", n) != 1) return -1;
    FILE* field = fopen((dir + "/field.edt").c_str(), "wb");
    if (field == nullptr) return -1;
    fputs(" STAT BIG,3\n", field);
    if (fclose(field) != 0) return -1;

    // A host image in this process for the kit's read.
    host_settings settings;
    settings.data_directory = dir + "/";
    host_image image;
    if (host_image_create(settings, 0, &image) != 1) return -1;
    host_memory_use(&image.memory);
    char message[256];
    if (host_link_bind_checked(host_image_argument(&image).c_str(), message, sizeof message) != 1)
        return -1;

    for (int r = 0; r < rounds; ++r) {
        double sum = 0;
        double s = seconds_of([&] { sum = kit_read("BIG"); });
        if (sum != sum) return -1;
        if (s < t->kit) t->kit = s;
        long check = 0;
        s = seconds_of([&] { check = raw_read(dir + "/BIG.SVO"); });
        if (check < 0) return -1;
        if (s < t->raw) t->raw = s;
        long peak = 0;
        int status = 0;
        s = seconds_of([&] { status = stat_run(dir, &peak); });
        if (status != 0) return -1;
        if (s < t->stat) t->stat = s;
        if (peak > t->peak_kib) t->peak_kib = peak;
    }
    host_memory_use(nullptr);
    host_image_release(&image);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t n = argc > 1 ? atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (n < 10 || rounds < 1) {
        fprintf(stderr, "usage: stat_bench [OBSERVATIONS >= 10] [ROUNDS >= 1]\n");
        return 2;
    }
    const char* base = getenv("TMPDIR");
    std::string dir =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmo-stat-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    timing small, large;
    int result = size_measure(dir, n / 10, rounds, &small);
    if (result == 1) result = size_measure(dir, n, rounds, &large);
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    if (result != 1) {
        fprintf(stderr, "stat_bench: a measurement failed\n");
        return 1;
    }
    printf("STAT over %d fields of type \"4\", best of %d rounds\n", fields, rounds);
    printf("%12s %12s %12s %12s %10s %10s %12s\n", "observations", "STAT s", "kit read s",
           "fread s", "STAT/kit", "STAT/fread", "peak RSS KiB");
    for (const auto& [count, t] : {std::pair{n / 10, small}, std::pair{n, large}})
        printf("%12d %12.3f %12.3f %12.3f %10.2f %10.1f %12ld\n", count, t.stat, t.kit, t.raw,
               t.stat / t.kit, t.stat / t.raw, t.peak_kib);
    return 0;
}
