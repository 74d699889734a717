// Pieces shared by the benchmarks over large data files: the time of a piece of work, a scratch
// directory, a data file of type "4" fields written record by record, the plain buffered read
// of a file, a host image in the bench process, velmo run timed end to end with its peak
// resident size, and the whole measurement of a module's run against the plain reads.
//
// Header only. bench_velmo_run and bench_module_main take the path of velmo from the caller
// (the benchmarks that run it get VELMO_BIN_DIR from their CMakeLists.txt).
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/host_image.h"
#include "kit/data/data_file.h"
#include "kit/data/dataset.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"

// Seconds taken by f().
template <typename F> double seconds_of(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes a fresh scratch directory named after name under $TMPDIR (or /tmp). Returns its path
// (without a trailing "/"), or "" when it cannot be made.
inline std::string bench_dir_create(const std::string& name) {
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmo-" +
                      name + "-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return "";
    return dir;
}

// Removes a directory and everything in it.
inline void bench_dir_remove(const std::string& dir) {
    nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

// Appends a little-endian integer of width bytes.
inline void bench_bytes_put(std::string& out, int64_t value, int width) {
    for (int k = 0; k < width; ++k)
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// The position of the first record of a data file of fields fields written by bench_data_write.
constexpr int bench_record_position(int fields) {
    return 64 + fields * 16;
}

// Writes a data file of n observations of fields fields V1, V2, ... of storage type "4" with the
// type string type (4 characters), no text lines: record_fill(values) sets the fields' values
// of each observation in turn. Returns 1, or -1.
template <typename F>
int bench_data_write(const std::string& path, int32_t n, int fields, const char* type,
                     F record_fill) {
    std::string head(data_file_magic, data_file_magic_size);
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, 4 * fields, 2); // len
    bench_bytes_put(head, fields, 2);     // m1
    bench_bytes_put(head, fields, 2);     // m
    bench_bytes_put(head, n, 4);
    bench_bytes_put(head, 8, 2); // l1
    bench_bytes_put(head, 8, 2); // l2
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, 0, 2);
    bench_bytes_put(head, 64, 4);
    bench_bytes_put(head, 64, 4);
    bench_bytes_put(head, bench_record_position(fields), 4);
    head.resize(64, '\0');
    for (int i = 0; i < fields; ++i) {
        bench_bytes_put(head, 4 * i, 2);
        bench_bytes_put(head, 4, 2);
        char name[16];
        snprintf(name, sizeof name, "V%-7d", i + 1);
        head += std::string(type, 4) + name;
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return -1;
    fwrite(head.data(), 1, head.size(), f);
    std::vector<float> record(static_cast<size_t>(fields));
    for (int32_t j = 0; j < n; ++j) {
        record_fill(record.data());
        fwrite(record.data(), sizeof(float), record.size(), f);
    }
    return fclose(f) == 0 ? 1 : -1;
}

// Reads the file at path from byte from on by fread in 64 KiB blocks and folds each block into
// *total: *total = fold(*total, bytes, size). Returns 1, or -1 when the file cannot be opened
// or positioned there.
template <typename T, typename F>
int bench_file_fold(const std::string& path, long from, T* total, F fold) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    if (fseek(f, from, SEEK_SET) != 0) {
        fclose(f);
        return -1;
    }
    static unsigned char block[1 << 16];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        *total = fold(*total, block, got);
    fclose(f);
    return 1;
}

// The plain buffered read: the file's bytes in 64 KiB blocks. Returns a checksum, or -1.
inline long bench_raw_read(const std::string& path) {
    long sum = 0;
    auto fold = [](long s, const unsigned char* block, size_t got) { return s + block[got - 1]; };
    return bench_file_fold(path, 0, &sum, fold) == 1 ? sum : -1;
}

// Lays out a host image of the settings in this process, writes the lines into its edit field
// (line 1 first, control column first) and binds the kit to it as a started module binds.
// Returns 1, or -1 (nothing is then left bound or held).
inline int bench_host_open(const host_settings& settings, host_image* image,
                           const std::vector<std::string>& lines = {}) {
    if (host_image_create(settings, 0, image) != 1) return -1;
    host_memory_use(&image->memory);
    for (size_t i = 0; i < lines.size(); ++i)
        memcpy(host_image_line(image, static_cast<int>(i + 1)), lines[i].data(),
               std::min<size_t>(lines[i].size(), static_cast<size_t>(settings.line_length)));
    char message[256];
    if (host_link_bind_checked(host_image_argument(image).c_str(), message, sizeof message) == 1)
        return 1;
    host_memory_use(nullptr);
    host_image_release(image);
    return -1;
}

// Releases a host image laid out by bench_host_open.
inline void bench_host_close(host_image* image) {
    host_memory_use(nullptr);
    host_image_release(image);
}

// Runs velmo run FIELD --unattended, output to /dev/null. Returns its exit status (-1 when it
// did not exit); *peak_kib gets the largest resident size of velmo and the module it started,
// *user_seconds (when given) their processor time in user mode.
inline int bench_velmo_run(const std::string& velmo, const std::string& field, long* peak_kib,
                           double* user_seconds = nullptr) {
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
    // The processor time in user mode of velmo and the modules it waited for.
    if (user_seconds != nullptr)
        *user_seconds = static_cast<double>(usage.ru_utime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
    return WEXITSTATUS(status);
}

// The data kit's plain read of a data set: every value loaded by data_value_load_unchecked, as the
// modules load them. Returns their sum (so that the loads are not left out), or NaN when the
// data set cannot be opened. CORR and STAT are measured against it.
inline double bench_kit_read(const char* name) {
    data_set d;
    if (dataset_open(name, &d) != 1) return NAN;
    double sum = 0;
    for (int32_t j = d.l1; j <= d.l2; ++j)
        for (int i = 0; i < d.m; ++i) {
            double x = 0; // a field of an unknown storage type leaves it as it is
            data_value_load_unchecked(&d, j, i, &x);
            sum += x;
        }
    dataset_close(&d);
    return sum;
}

// Writes a field of one line, the text after the control column, to path, and times
// velmo run of it, best of rounds (the field is written again before each run). Returns 1 with
// *best the best time and *peak_kib the largest peak resident size, or -1 when a run fails.
inline int bench_command_time(const std::string& velmo, const std::string& path,
                              const std::string& command, int rounds, double* best,
                              long* peak_kib) {
    *best = 1e30;
    *peak_kib = 0;
    for (int r = 0; r < rounds; ++r) {
        FILE* field = fopen(path.c_str(), "wb");
        if (field == nullptr) return -1;
        fprintf(field, " %s\n", command.c_str());
        if (fclose(field) != 0) return -1;
        long peak = 0;
        int status = 0;
        const double s = seconds_of([&] { status = bench_velmo_run(velmo, path, &peak); });
        if (status != 0) return -1;
        if (s < *best) *best = s;
        if (peak > *peak_kib) *peak_kib = peak;
    }
    return 1;
}

// Times kit_read("BIG") (it returns NaN when it fails) on a host image in this process with
// dir as the data directory, best of rounds. Returns 1 with *best, or -1.
template <typename K>
int bench_kit_time(const std::string& dir, int rounds, K kit_read, double* best) {
    host_settings settings;
    settings.data_directory = dir + "/";
    host_image image;
    if (bench_host_open(settings, &image) != 1) return -1;
    int result = 1;
    for (int r = 0; r < rounds && result == 1; ++r) {
        double sum = 0;
        const double s = seconds_of([&] { sum = kit_read("BIG"); });
        if (sum != sum) result = -1;
        if (s < *best) *best = s;
    }
    bench_host_close(&image);
    return result;
}

// The best times of one data size: the module's run end to end, the kit's read and the plain
// read; and the largest peak resident size of the module's runs.
struct bench_module_timing {
    double run = 1e30, kit = 1e30, raw = 1e30;
    long peak_kib = 0;
};

// Measures one data size in dir: writes BIG.SVO by data_write(path, n) and a field holding
// " WORD BIG,3", then, best of rounds, kit_read("BIG") in this process (it returns NaN when it
// fails), the plain read of the file and velmo run of the field. Returns 1, or -1.
template <typename W, typename K>
int bench_module_measure(const std::string& velmo, const std::string& dir, const char* word,
                         int32_t n, int rounds, W data_write, K kit_read, bench_module_timing* t) {
    if (data_write(dir + "/BIG.SVO", n) != 1) return -1;
    FILE* field = fopen((dir + "/field.edt").c_str(), "wb");
    if (field == nullptr) return -1;
    fprintf(field, " %s BIG,3\n", word);
    if (fclose(field) != 0) return -1;

    int result = bench_kit_time(dir, rounds, kit_read, &t->kit);
    for (int r = 0; r < rounds && result == 1; ++r) {
        long check = 0;
        double s = seconds_of([&] { check = bench_raw_read(dir + "/BIG.SVO"); });
        if (check < 0) result = -1;
        if (s < t->raw) t->raw = s;
        long peak = 0;
        int status = 0;
        s = seconds_of([&] { status = bench_velmo_run(velmo, dir + "/field.edt", &peak); });
        if (status != 0) result = -1;
        if (s < t->run) t->run = s;
        if (peak > t->peak_kib) t->peak_kib = peak;
    }
    return result;
}

// The benchmark of a module over a large data file: the arguments [OBSERVATIONS] [ROUNDS]
// (defaults 1000000 and 3), a file of a tenth of the observations and one of all of them
// measured by bench_module_measure in a scratch directory, then the table of times, ratios and
// peak resident sizes on standard output. Returns the exit status of the program.
template <typename W, typename K>
int bench_module_main(int argc, char** argv, const char* program, const char* word, int fields,
                      const std::string& velmo, W data_write, K kit_read) {
    const int32_t n = argc > 1 ? atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (n < 10 || rounds < 1) {
        fprintf(stderr, "usage: %s [OBSERVATIONS >= 10] [ROUNDS >= 1]\n", program);
        return 2;
    }
    std::string dir = bench_dir_create(program);
    if (dir.empty()) {
        perror("mkdtemp");
        return 1;
    }
    bench_module_timing small, large;
    int result =
        bench_module_measure(velmo, dir, word, n / 10, rounds, data_write, kit_read, &small);
    if (result == 1)
        result = bench_module_measure(velmo, dir, word, n, rounds, data_write, kit_read, &large);
    bench_dir_remove(dir);
    if (result != 1) {
        fprintf(stderr, "%s: a measurement failed\n", program);
        return 1;
    }
    const std::string w = word;
    printf("%s over %d fields of type \"4\", best of %d rounds\n", word, fields, rounds);
    printf("%12s %12s %12s %12s %10s %10s %12s\n", "observations", (w + " s").c_str(), "kit read s",
           "fread s", (w + "/kit").c_str(), (w + "/fread").c_str(), "peak RSS KiB");
    for (const auto& [count, t] : {std::pair{n / 10, small}, std::pair{n, large}})
        printf("%12d %12.3f %12.3f %12.3f %10.2f %10.1f %12ld\n", count, t.run, t.kit, t.raw,
               t.run / t.kit, t.run / t.raw, t.peak_kib);
    return 0;
}
