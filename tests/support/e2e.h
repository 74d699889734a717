// End-to-end test support: scratch directories, edit-field files, and running build/bin/velmo
// (or any program) with its standard output, standard error and exit status captured.
//
//   e2e_test fixture: dir is a fresh scratch directory, removed after the test.
//   e2e_field_write(path, {" DER x^2"});                     // one string per field line
//   e2e_result r = e2e_velmo_run(path, {"--unattended"});    // velmo run path --unattended
//   EXPECT_EQ(r.status, 0);
//   std::vector<std::string> lines = e2e_field_read(path);   // the text part, line by line
//
// Header only; needs the compile definition VELMO_BIN_DIR (tests/CMakeLists.txt gives it).
#pragma once
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <linux/capability.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// How a program run ended and what it wrote.
struct e2e_result {
    int status = -1; // exit status, -1 when it did not exit normally
    int signal = 0;  // the signal that ended it, 0 when it exited
    std::string out; // standard output
    std::string err; // standard error
};

// Where and how a program runs.
struct e2e_run_options {
    std::string cwd;                 // working directory; empty = the test's own
    std::string input;               // standard input; empty = /dev/null
    void (*child_setup)() = nullptr; // called in the child just before exec
    int timeout_seconds = 60;        // then the program is killed (a test must never hang)
};

// Path of the velmo program under test.
inline std::string e2e_velmo_path() {
    return std::string(VELMO_BIN_DIR) + "/velmo";
}

// Path of a program built next to velmo (a module).
inline std::string e2e_program_path(const std::string& name) {
    return std::string(VELMO_BIN_DIR) + "/" + name;
}

// Makes a new scratch directory under $TMPDIR (or /tmp). Returns its path, "" on failure.
inline std::string e2e_dir_create() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmo-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

// Removes a directory and everything in it.
inline void e2e_dir_remove(const std::string& dir) {
    if (dir.empty()) return;
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Writes a whole file. Returns 1, or -1.
inline int e2e_file_write(const std::string& path, std::string_view content) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return -1;
    size_t n = fwrite(content.data(), 1, content.size(), f);
    return fclose(f) == 0 && n == content.size() ? 1 : -1;
}

// Reads a whole file; "" when it cannot be read.
inline std::string e2e_file_read(const std::string& path) {
    std::string content;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return content;
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, n);
    fclose(f);
    return content;
}

// Returns 1 when the path names an existing entry, else 0.
inline int e2e_file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? 1 : 0;
}

// Names of the entries of a directory (without "." and ".."); empty when it cannot be read.
inline std::set<std::string> e2e_dir_entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent* entry = readdir(d))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.insert(entry->d_name);
    closedir(d);
    return names;
}

// Writes an edit-field file: each string is one line, control column first. Returns 1, or -1.
inline int e2e_field_write(const std::string& path, const std::vector<std::string>& lines) {
    std::string content;
    for (const std::string& line : lines)
        content += line + "\n";
    return e2e_file_write(path, content);
}

// Splits text into lines at "\n" (a last line without "\n" still counts).
inline std::vector<std::string> e2e_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Reads the text part of an edit-field file as lines (the shadow section is left out).
inline std::vector<std::string> e2e_field_read(const std::string& path) {
    std::vector<std::string> lines = e2e_lines(e2e_file_read(path));
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "\f#SHADOWS") {
            lines.resize(i);
            break;
        }
    return lines;
}

// A child_setup: the program (and every program it starts) obeys the permission bits of files
// also when the tests run as root, as any other user's run does.
inline void e2e_permissions_obeyed() {
    if (geteuid() != 0) return;
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// Runs program with the arguments (argument 0 is the program's path) and waits for it,
// capturing its standard output and standard error.
inline e2e_result e2e_program_run(const std::string& program, const std::vector<std::string>& args,
                                  const e2e_run_options& options = {}) {
    e2e_result result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0) return result;
    if (pipe(err_pipe) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    if (pipe(in_pipe) != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        return result;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (options.input.empty()) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        } else {
            dup2(in_pipe[0], 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        unsetenv("VELMO_HOST_FD");
        if (options.child_setup != nullptr) options.child_setup();
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (pid < 0) {
        for (int fd : {out_pipe[0], err_pipe[0], in_pipe[1]})
            close(fd);
        return result;
    }
    // The input is small; a program that does not read it gets a broken pipe, which is fine.
    void (*saved)(int) = signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty() &&
        write(in_pipe[1], options.input.data(), options.input.size()) < 0) {
        // nothing: the program may have ended already
    }
    close(in_pipe[1]);
    signal(SIGPIPE, saved);
    const time_t deadline = time(nullptr) + options.timeout_seconds;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    bool killed = false;
    while (open_count > 0) {
        int ready = poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (!killed && time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    for (const struct pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Runs "velmo run FIELD ARGS..." in the field's directory.
inline e2e_result e2e_velmo_run(const std::string& field, const std::vector<std::string>& args = {},
                                e2e_run_options options = {}) {
    std::vector<std::string> all = {"run", field};
    all.insert(all.end(), args.begin(), args.end());
    if (options.cwd.empty()) {
        size_t slash = field.rfind('/');
        if (slash != std::string::npos) options.cwd = field.substr(0, slash == 0 ? 1 : slash);
    }
    return e2e_program_run(e2e_velmo_path(), all, options);
}

// A fixture with a fresh scratch directory per test.
class e2e_test : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = e2e_dir_create();
        ASSERT_FALSE(dir.empty()) << "cannot make a scratch directory";
    }
    void TearDown() override { e2e_dir_remove(dir); }

    // Path of a file in the scratch directory.
    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

// True when lines hold block as consecutive lines (an empty block always).
inline bool lines_hold(const std::vector<std::string>& lines,
                       const std::vector<std::string>& block) {
    for (size_t at = 0; at + block.size() <= lines.size(); ++at) {
        size_t k = 0;
        while (k < block.size() && lines[at + k] == block[k])
            ++k;
        if (k == block.size()) return true;
    }
    return false;
}

// The first of the lines that begins with text, or "" when none does.
inline std::string line_starting(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.compare(0, text.size(), text) == 0) return line;
    return "";
}

// The lines, each in brackets on a line of its own (for failure messages).
inline std::string lines_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "[" + line + "]\n";
    return text;
}

// A fixture that runs one edit field "field.edt" of the scratch directory through velmo.
class e2e_module_test : public e2e_test {
  protected:
    // Writes a file of the scratch directory.
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_EQ(e2e_file_write(path(name), bytes), 1);
    }

    // Writes the edit field and runs it; field and out hold the field and the screen lines.
    e2e_result run(const std::vector<std::string>& lines, const std::vector<std::string>& args = {},
                   e2e_run_options options = {}) {
        EXPECT_EQ(e2e_field_write(path("field.edt"), lines), 1);
        e2e_result r = e2e_velmo_run(path("field.edt"), args, options);
        // A sanitizer build reports its findings on standard error, also on failure paths.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        field = e2e_field_read(path("field.edt"));
        out = e2e_lines(r.out);
        return r;
    }

    // The field from line first (1-based) on.
    std::vector<std::string> field_from(size_t first) const {
        if (field.size() < first) return {};
        return std::vector<std::string>(field.begin() + static_cast<long>(first) - 1, field.end());
    }

    std::vector<std::string> field;
    std::vector<std::string> out;
};
