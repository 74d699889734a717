// The host's cost per command: one velmo run of a field of 200 DER commands (attach, start,
// wait and read back for each), against 200 bare fork+exec+wait of a trivial program, in the
// same run. Prints both times per command and their ratio; the goal is a ratio of at most 3.
//
//   host_bench [ROUNDS]     (default 5; the best round of each kind counts)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int command_count = 200;
constexpr int lines_per_command = 4; // the command and DER's three result lines

// Runs program with up to three arguments, output to /dev/null, and waits. Returns its exit
// status, or -1.
int program_run(const char* program, const char* a1, const char* a2, const char* a3) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        FILE* null_out = freopen("/dev/null", "w", stdout);
        (void)null_out;
        execl(program, program, a1, a2, a3, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Seconds taken by f().
template <typename F> double seconds_of(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes the field of command_count DER commands. Returns 1, or -1.
int field_write(const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return -1;
    for (int i = 0; i < command_count; ++i) {
        fprintf(f, " DER x^%d*sin(x)\n", i + 2);
        for (int k = 1; k < lines_per_command; ++k)
            fputc('\n', f);
    }
    return fclose(f) == 0 ? 1 : -1;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const std::string velmo = std::string(VELMO_BIN_DIR) + "/velmo";
    const std::string derivative = std::string(VELMO_BIN_DIR) + "/derivative";
    struct stat st;
    if (stat(velmo.c_str(), &st) != 0 || stat(derivative.c_str(), &st) != 0) {
        fprintf(stderr, "host_bench: build velmo and derivative first\n");
        return 1;
    }
    char dir[] = "/tmp/velmo-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string field = std::string(dir) + "/bench.edt";

    double host_best = 1e9, spawn_best = 1e9, true_best = 1e9;
    int failures = 0;
    for (int round = 0; round < rounds && failures == 0; ++round) {
        if (field_write(field) != 1) ++failures;
        host_best =
            std::min(host_best, seconds_of([&] {
                         if (program_run(velmo.c_str(), "run", field.c_str(), "--unattended") != 0)
                             ++failures;
                     }));
        spawn_best =
            std::min(spawn_best, seconds_of([&] {
                         for (int i = 0; i < command_count; ++i)
                             if (program_run(HOST_TRIVIAL_PROGRAM, nullptr, nullptr, nullptr) != 0)
                                 ++failures;
                     }));
        true_best = std::min(true_best, seconds_of([&] {
                                 for (int i = 0; i < command_count; ++i)
                                     if (program_run("/bin/true", nullptr, nullptr, nullptr) != 0)
                                         ++failures;
                             }));
    }
    // The last round's field must hold every derivative.
    int results = 0;
    if (FILE* f = fopen(field.c_str(), "rb")) {
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr)
            if (std::string(line).find("Derivative of") != std::string::npos) ++results;
        fclose(f);
    }
    nftw(
        dir, [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
    if (failures != 0 || results != command_count) {
        fprintf(stderr, "host_bench: a run failed (%d results of %d)\n", results, command_count);
        return 1;
    }
    const double per = 1e3 / command_count;
    printf("velmo run, %d DER commands:       %.3f ms per command\n", command_count,
           host_best * per);
    printf("fork+exec+wait, trivial program:  %.3f ms per start\n", spawn_best * per);
    printf("fork+exec+wait, /bin/true:        %.3f ms per start\n", true_best * per);
    printf("ratio to the trivial program:     %.2f (goal: at most 3)\n", host_best / spawn_best);
    printf("ratio to /bin/true:               %.2f\n", host_best / true_best);
    return 0;
}
