// Starting programs: exit status, death by a signal, the start failures, the argument passed,
// and replacing the running program.
#include <fcntl.h>
#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "tests/support/e2e.h"

namespace {

// Runs small shell scripts as child programs and checks what the process functions report about
// them. Each test writes its script into the scratch directory and starts it by waiting for it, by
// replacing a forked copy of the test, or by starting it and polling. Results come back as return
// codes and a process_end, or through a file the script writes, since that shows what the child
// itself saw.
class process_test : public e2e_test {
  protected:
    // Writes an executable shell script into the scratch directory; returns its path.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        std::string p = path(name);
        EXPECT_EQ(e2e_file_write(p, "#!/bin/sh\n" + body + "\n"), 1);
        // chmod sets the bits exactly, whatever the umask; a mode such as 0644 gives a script that
        // exists but cannot be executed.
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return p;
    }
};

TEST_F(process_test, child_ends_by_status_or_signal) {
    struct {
        const char* label;
        const char* body;
        int result;
        int status;
        int signal;
    } cases[] = {
        {"normal", "exit 0", 1, 0, 0},
        {"status", "exit 3", 1, 3, 0},
        {"status 255", "exit 255", 1, 255, 0},
        {"killed", "kill -KILL $$", 1, 0, SIGKILL},
        {"interrupted", "kill -INT $$", 1, 0, SIGINT},
    };
    for (const auto& c : cases) {
        std::string p = script("s", c.body);
        process_end end;
        EXPECT_EQ(process_child_run(p.c_str(), "arg", &end), c.result) << c.label;
        EXPECT_EQ(end.status, c.status) << c.label;
        EXPECT_EQ(end.signal, c.signal) << c.label;
        // process_run folds both kinds of end into one number, as a shell does: exit 3 gives 3,
        // and SIGKILL (9) gives 128 + 9 = 137.
        int expected = c.signal != 0 ? 128 + c.signal : c.status;
        EXPECT_EQ(process_run(p.c_str(), "arg"), expected) << c.label;
    }
}

TEST_F(process_test, start_failures_are_told_apart) {
    script("plain", "exit 0", 0644);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    struct {
        const char* label;
        std::string program;
        int code;
    } cases[] = {
        {"missing", path("missing"), process_not_found},
        {"missing directory", path("nodir/x"), process_not_found},
        {"not executable", path("plain"), process_no_access},
        {"directory", path("dir"), process_no_access},
    };
    for (const auto& c : cases) {
        process_end end;
        EXPECT_EQ(process_child_run(c.program.c_str(), "arg", &end), c.code) << c.label;
        EXPECT_EQ(process_run(c.program.c_str(), "arg"), c.code) << c.label;
    }
}

TEST_F(process_test, child_gets_its_path_and_the_argument) {
    // The script records its own path, its first argument and the argument count, so "-1234 x"
    // arriving as one argument with its space intact reads "-1234 x|1" after the path.
    std::string p =
        script("echo", "printf '%s|%s|%s' \"$0\" \"$1\" \"$#\" > \"$(dirname \"$0\")/got\"");
    EXPECT_EQ(process_run(p.c_str(), "-1234 x"), 0);
    EXPECT_EQ(e2e_file_read(path("got")), p + "|-1234 x|1");
}

TEST_F(process_test, replace_runs_the_program_in_place) {
    std::string p = script("echo", "printf '%s' \"$1\" > \"$(dirname \"$0\")/got\"; exit 7");
    std::string missing = path("missing");
    // A successful replacement never returns, so it runs in a forked copy; exit status 7 can then
    // only come from the script, as the copy's own exits use 1 and 2.
    pid_t pid = fork();
    if (pid == 0) {
        // A failed replacement returns; the second one does not.
        if (process_replace(missing.c_str(), "no") != process_not_found) _exit(1);
        process_replace(p.c_str(), "65536");
        _exit(2);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(e2e_file_read(path("got")), "65536");
}

// A child started without waiting: its standard streams as given, its end learnt by polling,
// signals sent to it, and SIGINT back at its default action when this program ignores it.
TEST_F(process_test, started_child_is_polled_and_signalled) {
    // The read holds the script until the test sends a line, and exec keeps the same pid for
    // sleep, so the later SIGINT reaches the sleeping process directly.
    std::string p = script("cat", "read line; echo \"got $line\"; echo err >&2; exec sleep 30");
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const int output = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(output, 0);
    // An ignored signal stays ignored across exec, so without a reset in the child the SIGINT
    // below would not end it.
    void (*saved)(int) = signal(SIGINT, SIG_IGN);
    process_streams streams{input[0], output, output};
    int pid = 0;
    ASSERT_EQ(process_child_start(p.c_str(), "arg", &streams, &pid), 1);
    signal(SIGINT, saved);
    close(input[0]);
    close(output);
    process_end end;
    EXPECT_EQ(process_child_poll(pid, 0, &end), 0); // still waiting for its line
    ASSERT_EQ(write(input[1], "keys\n", 5), 5);
    close(input[1]);
    // Polls every 10 ms, up to 500 times, so about 5 seconds at least before the check below
    // fails.
    for (int k = 0; k < 500 && e2e_file_read(path("out")) != "got keys\nerr\n"; ++k)
        usleep(10000);
    EXPECT_EQ(e2e_file_read(path("out")), "got keys\nerr\n");
    EXPECT_EQ(process_child_poll(pid, 0, &end), 0);
    EXPECT_EQ(process_child_signal(pid, SIGINT), 1);
    // With 1 as second argument the call waits for the end; with 0 above it returned 0 while the
    // child was running.
    ASSERT_EQ(process_child_poll(pid, 1, &end), 1);
    EXPECT_EQ(end.signal, SIGINT);
    EXPECT_EQ(end.status, 0);

    int missing = 0;
    EXPECT_EQ(process_child_start(path("missing").c_str(), "arg", nullptr, &missing),
              process_not_found);
}

} // namespace

// The cleanups of an early end: every ending runs those registered, newest first and the
// last-placed ones after all others, each once; one unregistered does not run, and one that
// ends the program itself leaves the rest to run. Each case runs in a child that writes the
// letters of its cleanups into a pipe.
namespace cleanup_order {

int out_fd = -1;
process_cleanup records[4];

void letter(void* context) {
    const char c = *static_cast<const char*>(context);
    if (write(out_fd, &c, 1) != 1) _exit(99);
}

// Ends the program from inside a cleanup, as a failed allocation in it would.
void ending(void*) {
    letter(const_cast<char*>("x"));
    process_exit(7);
}

} // namespace cleanup_order

TEST(process_cleanup, every_ending_runs_the_cleanups_in_order) {
    using namespace cleanup_order;
    static char letters[] = "abcd";
    struct {
        const char* label;
        const char* steps; // a-d: add that record, A-D: add it last, -a: remove it, x: ending
        int stop; // 1: SIGTERM noted, process_stop_finish; 2: noted to end at a poll, key_waiting;
                  // 3: noted for the module to ask, key_waiting; then process_exit(5)
        const char* ran;
        int status;
        int signal;
    } cases[] = {
        {"newest first", "abc", 0, "cba", 5, 0},
        {"last placed after all", "aBc", 0, "cab", 5, 0},
        {"last placed in their order", "ABc", 0, "cab", 5, 0},
        {"removed", "abc-b", 0, "ca", 5, 0},
        {"added again keeps its place", "abca", 0, "cba", 5, 0},
        {"none", "", 0, "", 5, 0},
        {"ended inside", "axb", 0, "bxa", 7, 0},
        {"stop signal", "ab", 1, "ba", 0, SIGTERM},
        {"stop signal at a poll of the keyboard", "aB", 2, "ab", 0, SIGTERM},
        {"stop signal the module asks for", "ab", 3, "ba", 5, 0},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            out_fd = fds[1];
            static process_cleanup inside;
            for (const char* p = c.steps; *p != '\0'; ++p) {
                if (*p == '-') {
                    ++p;
                    process_cleanup_remove(&records[*p - 'a']);
                } else if (*p == 'x') {
                    process_cleanup_add(&inside, ending, nullptr);
                } else if (*p >= 'A' && *p <= 'D') {
                    process_cleanup_add_last(&records[*p - 'A'], letter, &letters[*p - 'A']);
                } else {
                    process_cleanup_add(&records[*p - 'a'], letter, &letters[*p - 'a']);
                }
            }
            if (c.stop != 0) {
                process_stop_signals_note(c.stop == 2 ? 1 : 0);
                raise(SIGTERM);
                if (c.stop == 1) process_stop_finish();
                key_waiting();
            }
            process_exit(5);
        }
        close(fds[1]);
        std::string ran;
        char buffer[16];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
            ran.append(buffer, static_cast<size_t>(got));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(ran, c.ran) << c.label;
        if (c.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.label;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.label;
        }
    }
}
