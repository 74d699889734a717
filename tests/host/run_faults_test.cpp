// velmo run under faults: runs at the same time on one field, hostile field files.
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>

#include "tests/host/host_run_fixture.h"

namespace {

// Holds an advisory lock on a file as another velmo run would.
struct held_lock {
    int fd = -1;
    explicit held_lock(const std::string& path) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
            close(fd);
            fd = -1;
        }
    }
    void release() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~held_lock() { release(); }
};

TEST_F(host_run_test, runs_on_one_field_take_turns) {
    // Each run adds one to the number under its command; runs that overlap without a lock
    // each add one to the same loaded number, and all but one result are lost.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(e2e_field_write(field, {" STAT COUNT", " 0"}), 1);
        e2e_result results[3];
        std::vector<std::thread> runs;
        for (e2e_result& r : results)
            runs.emplace_back([this, &r] { r = run_only(); });
        for (std::thread& t : runs)
            t.join();
        for (const e2e_result& r : results)
            EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(e2e_field_read(field), (std::vector<std::string>{" STAT COUNT", " 3"}))
            << "round " << round;
    }
}

TEST_F(host_run_test, a_field_in_use_is_waited_for_then_refused) {
    const std::vector<std::string> lines = {" STAT WRITE mine", ""};
    ASSERT_EQ(e2e_field_write(field, lines), 1);
    {
        held_lock other(field);
        ASSERT_GE(other.fd, 0);
        e2e_result r = run_only();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "velmo: " + field + " is in use by another velmo run (waited 3 seconds)\n");
        EXPECT_EQ(e2e_field_read(field), lines);
    }

    // The other run saves its field (a new file renamed over the old one) and ends while this
    // one waits: this one runs on the saved field.
    held_lock other(field);
    ASSERT_GE(other.fd, 0);
    e2e_result r;
    std::thread waiting([this, &r] { r = run_only(); });
    usleep(300 * 1000);
    ASSERT_EQ(e2e_field_write(path("saved.edt"), {" STAT WRITE theirs", ""}), 1);
    ASSERT_EQ(rename(path("saved.edt").c_str(), field.c_str()), 0);
    other.release();
    waiting.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e_field_read(field), (std::vector<std::string>{" STAT WRITE theirs", " theirs"}));
}

TEST_F(host_run_test, stop_signals_end_the_run_with_the_field_saved) {
    // The module on line 3 sends the signal to velmo. With STAY it waits to be ended by the
    // signal velmo passes on, and what it wrote is dropped; without, it ends normally first and
    // what it wrote stays. No command after it runs, and velmo ends by the signal.
    struct {
        const char* label;
        const char* command;
        int signal;
        const char* line4;
        std::string err;
    } cases[] = {
        {"SIGTERM, module running", " STAT STOP 15 STAY", SIGTERM, "",
         "velmo: line 3: STAT killed by signal 15 (Terminated)\n"
         "velmo: stopped by signal 15 (Terminated); the field is saved as it stood before line "
         "3\n"},
        {"SIGHUP, module running", " STAT STOP 1 STAY", SIGHUP, "",
         "velmo: line 3: STAT killed by signal 1 (Hangup)\n"
         "velmo: stopped by signal 1 (Hangup); the field is saved as it stood before line 3\n"},
        {"SIGTERM, module ends", " STAT STOP 15", SIGTERM, " stop sent",
         "velmo: stopped by signal 15 (Terminated)\n"},
    };
    for (const auto& c : cases) {
        e2e_result r = run({" STAT WRITE first", "", c.command, "", " STAT WRITE never", ""});
        EXPECT_EQ(r.signal, c.signal) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(e2e_field_read(field),
                  (std::vector<std::string>{" STAT WRITE first", " first", c.command, c.line4,
                                            " STAT WRITE never"}))
            << c.label;
        // The module has ended and been waited for: no orphan runs on.
        pid_t module = static_cast<pid_t>(atol(e2e_file_read(path("module.pid")).c_str()));
        ASSERT_GT(module, 0) << c.label;
        EXPECT_EQ(kill(module, 0), -1) << c.label;
        EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"f.edt", "module.pid", "programs"}))
            << c.label;
        unlink(path("module.pid").c_str());
    }
}

TEST_F(host_run_test, field_files_that_are_no_regular_files_are_refused_unread) {
    ASSERT_EQ(mkfifo(path("fifo.edt").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("fifo.edt").c_str(), path("link.edt").c_str()), 0);
    ASSERT_EQ(mkdir(path("dir.edt").c_str(), 0755), 0);
    // A sparse file one byte larger than any field file can be: refused by its size.
    const std::string big = path("big.edt");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 * 1024 * 1024 + 1024 * 1024 + 1), 0);
    close(fd);
    struct {
        std::string field;
        std::string err;
    } cases[] = {
        {path("fifo.edt"), "cannot read " + path("fifo.edt") + ": not a regular file"},
        {path("link.edt"), "cannot read " + path("link.edt") + ": not a regular file"},
        {path("dir.edt"), "cannot read " + path("dir.edt") + ": Is a directory"},
        {"/dev/zero", "cannot read /dev/zero: not a regular file"},
        {big, big + " is larger than a field file can be (68157441 bytes, at most 68157440)"},
    };
    for (const auto& c : cases) {
        e2e_run_options options;
        options.cwd = dir;
        options.timeout_seconds = 10;
        e2e_result r = e2e_velmo_run(c.field, {"--program-dir", programs}, options);
        EXPECT_EQ(r.status, 2) << c.field;
        EXPECT_EQ(r.err, "velmo: " + c.err + "\n") << c.field;
    }
    struct stat st;
    ASSERT_EQ(lstat(path("link.edt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(path("fifo.edt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(e2e_dir_entries(dir),
              (std::set<std::string>{"big.edt", "dir.edt", "fifo.edt", "link.edt", "programs"}));
}

TEST_F(host_run_test, a_file_size_limit_below_the_host_block_is_reported) {
    const std::vector<std::string> lines = {" STAT WRITE never", ""};
    e2e_run_options options;
    options.child_setup = [] {
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    e2e_result r = run(lines, {}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo: cannot create the host memory block: File too large\n");
    EXPECT_EQ(e2e_field_read(field), lines);
}

TEST_F(host_run_test, a_field_the_user_may_not_write_is_refused_before_the_run) {
    // Run as an ordinary user: as root (who may write anything) velmo runs as nobody.
    e2e_run_options options;
    if (geteuid() == 0)
        options.child_setup = [] {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        };
    const std::vector<std::string> lines = {" STAT WRITE ran", ""};
    struct {
        const char* label;
        mode_t field_mode, dir_mode;
        int status;
        std::string err;
    } cases[] = {
        {"field not writable", 0444, 0777, 2, "cannot write " + field + ": Permission denied"},
        {"directory not writable", 0666, 0555, 2,
         "cannot save " + field + " in " + dir + ": Permission denied"},
        {"both writable", 0666, 0777, 0, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        ASSERT_EQ(e2e_field_write(field, lines), 1);
        ASSERT_EQ(chmod(field.c_str(), c.field_mode), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
        e2e_result r = run_only({}, options);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.err, c.err.empty() ? "" : "velmo: " + c.err + "\n") << c.label;
        const std::vector<std::string> ran = {" STAT WRITE ran", " ran"};
        EXPECT_EQ(e2e_field_read(field), c.status == 0 ? ran : lines) << c.label;
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_limits_testable = false; // the sanitizer's own mappings need room
#else
constexpr bool address_limits_testable = true;
#endif

TEST_F(host_run_test, memory_running_out_after_the_modules_ran_still_saves_the_field) {
    if (!address_limits_testable) GTEST_SKIP() << "address space limits under a sanitizer";
    // The module leaves velmo no room to map or allocate anything more; a large field makes
    // reading it back take megabytes.
    const std::vector<std::string> args = {"--lines", "20000", "--width", "200"};
    e2e_result r = run({" STAT MEMLIMIT", ""}, args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e_field_read(field), (std::vector<std::string>{" STAT MEMLIMIT", " limit set"}));

    // A command after it may still start (as a child that needs no new mapping) or not, or the
    // run may end for want of memory: the field is saved in every case, and a failure is told.
    r = run({" STAT MEMLIMIT", "", " STAT WRITE after", ""}, args);
    EXPECT_EQ(r.signal, 0);
    std::vector<std::string> saved = {" STAT MEMLIMIT", " limit set", " STAT WRITE after"};
    if (r.status == 0) {
        saved.push_back(" after");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, 7), "velmo: ") << r.err;
    }
    EXPECT_EQ(e2e_field_read(field), saved);
}

rlim_t address_limit = 0; // for the child of address_limit_set

void address_limit_set() {
    struct rlimit limit = {address_limit, address_limit};
    setrlimit(RLIMIT_AS, &limit);
}

TEST_F(host_run_test, every_address_space_limit_gives_a_message_or_a_run) {
    if (!address_limits_testable) GTEST_SKIP() << "address space limits under a sanitizer";
    // From a limit under which not even the program loads, up in small steps to one under which
    // the run succeeds: velmo either does not load (status 127, the system's loader says why),
    // or refuses with its own message and status 1; it never aborts.
    const std::vector<std::string> lines = {" STAT WRITE x", ""};
    e2e_run_options options;
    options.child_setup = address_limit_set;
    bool succeeded = false;
    for (address_limit = 2u << 20; !succeeded && address_limit < (256u << 20);
         address_limit += 32u << 10) {
        e2e_result r = run(lines, {}, options);
        const std::string label = std::to_string(address_limit >> 10) + " KiB";
        ASSERT_EQ(r.signal, 0) << label << ": " << r.err;
        if (r.status == 0) {
            succeeded = true;
            EXPECT_EQ(e2e_field_read(field), (std::vector<std::string>{" STAT WRITE x", " x"}));
            continue;
        }
        if (r.status == 127) continue;
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.err.substr(0, 7), "velmo: ") << label << ": " << r.err;
        // Untouched, or saved after a module that could not be started.
        const std::vector<std::string> saved = e2e_field_read(field);
        EXPECT_TRUE(saved == lines || saved == std::vector<std::string>{" STAT WRITE x"})
            << label << ": " << lines_text(saved);
    }
    EXPECT_TRUE(succeeded);
}

} // namespace
