// Path conventions: drives, "\" separators, the case-insensitive fallback, program names.
#include <algorithm>
#include <climits>
#include <string>

#include "platform/files.h"
#include "tests/support/e2e.h"

namespace {

TEST(path_has_drive, cases) {
    struct {
        const char* name;
        int expected;
    } cases[] = {
        {"C:DATA1", 1}, {"A:\\X\\Y", 1}, {"/tmp/x", 1}, {"DATA1", 0},
        {"DATA\\X", 0}, {"\\ROOT", 0},   {"", 0},       {"x/y:z", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_has_drive(c.name), c.expected) << c.name;
}

TEST(path_build, directory_and_extension_rules) {
    struct {
        const char* directory;
        const char* name;
        path_extension_rule rule;
        const char* expected;
    } cases[] = {
        {"D\\", "DATA1", path_extension_name_tail, "D\\DATA1.SVO"},
        {"D\\", "X.A", path_extension_name_tail, "D\\X.A"},
        {"D\\", "C:DATA1", path_extension_name_tail, "C:DATA1.SVO"},
        {"D\\", "/abs/f", path_extension_name_tail, "/abs/f.SVO"},
        {nullptr, "F", path_extension_name_tail, "F.SVO"},
        {"D.\\", "AB", path_extension_name_tail, "D.\\AB.SVO"}, // the directory is not looked at
        {"D\\", "LONG.NAME", path_extension_name_tail, "D\\LONG.NAME.SVO"},
        {"D\\", "A.B", path_extension_name_tail, "D\\A.B"},
        // A short name's first character is passed over.
        {"D\\", ".AB", path_extension_name_later, "D\\.AB.SVO"},
        {"D\\", "A.B", path_extension_name_later, "D\\A.B"},
        {"D\\", "X", path_extension_name_later, "D\\X.SVO"},
        {"D\\", "LONG.NAME", path_extension_name_any, "D\\LONG.NAME"},
        {"D\\", "NAME", path_extension_name_any, "D\\NAME.SVO"},
        {"D\\", "NAME", path_extension_never, "D\\NAME"},
    };
    for (const auto& c : cases) {
        char out[64];
        ASSERT_EQ(path_build(out, sizeof out, c.directory, c.name, ".SVO", c.rule), 1) << c.name;
        EXPECT_STREQ(out, c.expected) << c.name;
    }
    // A path that does not fit, without or with its extension.
    char small[8];
    EXPECT_EQ(path_build(small, sizeof small, "DIR\\", "NAME", ".SVO", path_extension_never), -1);
    EXPECT_EQ(path_build(small, sizeof small, "D\\", "NAME", ".SVO", path_extension_name_any), -1);
    EXPECT_STREQ(small, "D\\NAME");
    EXPECT_EQ(path_build(small, sizeof small, "D\\", "NAM", ".X", path_extension_name_any), 1);
    EXPECT_STREQ(small, "D\\NAM.X");
}

class files_test : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        ASSERT_EQ(mkdir(path("Data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("Data/sub").c_str(), 0755), 0);
        ASSERT_EQ(e2e_file_write(path("Data/data1.svo"), "one"), 1);
        ASSERT_EQ(e2e_file_write(path("Data/sub/Deep.M"), "deep"), 1);
        ASSERT_EQ(e2e_file_write(path("AB"), "upper"), 1);
        ASSERT_EQ(e2e_file_write(path("ab"), "lower"), 1);
    }

    // The translation of a name under the scratch directory, relative to it.
    std::string translated(const std::string& name) {
        char out[PATH_MAX];
        if (path_translate((dir + "\\" + name).c_str(), out, sizeof out) != 1) return "<none>";
        std::string text = out;
        return text.compare(0, dir.size() + 1, dir + "/") == 0 ? text.substr(dir.size() + 1)
                                                               : "<outside> " + text;
    }
};

TEST_F(files_test, translate_matches_each_component) {
    struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Data\\data1.svo", "Data/data1.svo"}, // exact
        {"DATA\\DATA1.SVO", "Data/data1.svo"}, // every component by case
        {"data/Data1.Svo", "Data/data1.svo"},  // "/" as well as "\"
        {"DATA\\SUB\\deep.m", "Data/sub/Deep.M"},
        {"DATA\\new.svo", "Data/new.svo"},       // missing last component: as written
        {"NODIR\\DATA1.SVO", "NODIR/DATA1.SVO"}, // nothing matches from the first miss on
        {"Ab", "AB"},                            // several matches: the smallest name
        {"ab", "ab"},                            // an exact name always wins
        {"DATA\\.\\data1.svo", "Data/./data1.svo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translated(c.name), c.expected) << c.name;
}

TEST_F(files_test, translate_refuses_a_short_buffer) {
    char out[8];
    EXPECT_EQ(path_translate("ABCDEFGH", out, sizeof out), -1);
    EXPECT_EQ(path_translate("ABCDEFG", out, sizeof out), 1);
    EXPECT_STREQ(out, "ABCDEFG");
}

// Paths are built in buffers of PATH_MAX bytes: the longest that fits translates as written
// (nothing of it exists), one byte more is refused, and file_open says ENAMETOOLONG.
TEST_F(files_test, translate_takes_paths_up_to_path_max) {
    char out[PATH_MAX];
    struct {
        size_t length;
        int result;
    } cases[] = {{PATH_MAX - 1, 1}, {PATH_MAX, -1}, {PATH_MAX + 50, -1}};
    for (const auto& c : cases) {
        std::string name = "/NOWHERE\\";
        while (name.size() < c.length)
            name += name.size() % 200 == 199 ? '\\' : 'X';
        name.resize(c.length);
        EXPECT_EQ(path_translate(name.c_str(), out, sizeof out), c.result) << c.length;
        if (c.result == 1) {
            std::string expected = name;
            std::replace(expected.begin(), expected.end(), '\\', '/');
            EXPECT_EQ(out, expected);
        } else {
            errno = 0;
            EXPECT_EQ(file_open(name.c_str(), "rb"), nullptr);
            EXPECT_EQ(errno, ENAMETOOLONG);
        }
    }
}

TEST_F(files_test, open_reads_by_case_and_creates_exact_names) {
    FILE* f = file_open((dir + "\\DATA\\DATA1.SVO").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), 3u);
    EXPECT_STREQ(buffer, "one");
    fclose(f);

    // A creating mode writes over the file that matches by case ...
    f = file_open((dir + "\\DATA\\DATA1.SVO").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("two", f);
    fclose(f);
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "two");
    // ... and makes a new file under the name as written, in the matched directory.
    f = file_open((dir + "\\DATA\\NEW.M").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(e2e_dir_entries(path("Data")), (std::set<std::string>{"NEW.M", "data1.svo", "sub"}));

    EXPECT_EQ(file_open((dir + "\\DATA\\MISSING").c_str(), "rb"), nullptr);
}

TEST_F(files_test, replace_keeps_the_old_file_until_the_new_one_is_whole) {
    file_replace r;
    ASSERT_EQ(file_replace_open((dir + "\\DATA\\DATA1.SVO").c_str(), &r), 1);
    fputs("new", r.stream);
    // Until the commit the old contents stand, and an abandoned write leaves them.
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "one");
    file_replace_abandon(&r);
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "one");
    EXPECT_EQ(e2e_dir_entries(path("Data")), (std::set<std::string>{"data1.svo", "sub"}));

    ASSERT_EQ(file_replace_open((dir + "\\DATA\\DATA1.SVO").c_str(), &r), 1);
    fputs("new", r.stream);
    ASSERT_EQ(file_replace_commit(&r), 1);
    EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "new");
    EXPECT_EQ(e2e_dir_entries(path("Data")), (std::set<std::string>{"data1.svo", "sub"}));

    // A device is written in place, and its write error is reported.
    ASSERT_EQ(file_replace_open("/dev/full", &r), 1);
    fputs("x", r.stream);
    EXPECT_EQ(file_replace_commit(&r), -1);
}

TEST_F(files_test, ready_files_wait_for_their_commit) {
    // Two files made ready, with and without a name for the temporary file: both targets keep
    // their contents until each is committed; a ready file abandoned leaves its target and
    // nothing else; readying twice is harmless.
    for (const int unnamed : {1, 0}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        file_replace_unnamed_allow(unnamed);
        ASSERT_EQ(e2e_file_write(path("Data/data1.svo"), "one"), 1);
        remove(path("Data/new.m").c_str());
        file_replace first, second, dropped;
        ASSERT_EQ(file_replace_open(path("Data/data1.svo").c_str(), &first, file_name_linux), 1);
        ASSERT_EQ(file_replace_open(path("Data/new.m").c_str(), &second, file_name_linux), 1);
        ASSERT_EQ(file_replace_open(path("Data/sub/Deep.M").c_str(), &dropped, file_name_linux), 1);
        fputs("first", first.stream);
        fputs("second", second.stream);
        fputs("dropped", dropped.stream);
        EXPECT_EQ(file_replace_ready(&first), 1);
        EXPECT_EQ(file_replace_ready(&second), 1);
        EXPECT_EQ(file_replace_ready(&first), 1);
        EXPECT_EQ(file_replace_ready(&dropped), 1);
        EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "one");
        EXPECT_EQ(e2e_file_exists(path("Data/new.m")), 0);
        file_replace_abandon(&dropped);
        EXPECT_EQ(file_replace_commit(&first), 1);
        EXPECT_EQ(e2e_file_read(path("Data/data1.svo")), "first");
        EXPECT_EQ(e2e_file_exists(path("Data/new.m")), 0);
        EXPECT_EQ(file_replace_commit(&second), 1);
        EXPECT_EQ(e2e_file_read(path("Data/new.m")), "second");
        EXPECT_EQ(e2e_file_read(path("Data/sub/Deep.M")), "deep");
        EXPECT_EQ(e2e_dir_entries(path("Data")),
                  (std::set<std::string>{"data1.svo", "new.m", "sub"}));
        EXPECT_EQ(e2e_dir_entries(path("Data/sub")), (std::set<std::string>{"Deep.M"}));
    }
    file_replace_unnamed_allow(1);
}

// Each way a name can lead to its file, written with and without a name for the temporary
// file: the file the links lead to gets the new content and keeps its permission bits, every
// link stays the link it was, and nothing else is left in either directory.
TEST_F(files_test, replace_writes_through_links_and_keeps_permissions) {
    ASSERT_EQ(symlink(path("Data/data1.svo").c_str(), path("abs.lnk").c_str()), 0);
    ASSERT_EQ(symlink("../data1.svo", path("Data/sub/rel.lnk").c_str()), 0);
    ASSERT_EQ(symlink("abs.lnk", path("chain.lnk").c_str()), 0);
    ASSERT_EQ(symlink("Data/new.svo", path("dangling.lnk").c_str()), 0);
    const std::set<std::string> top = {"AB", "ab", "Data", "abs.lnk", "chain.lnk", "dangling.lnk"};
    struct {
        const char* label;
        std::string name;   // as given, relative to the scratch directory
        std::string target; // the file that gets the content
        std::set<std::string> data_entries;
    } cases[] = {
        {"plain file", "Data/data1.svo", "Data/data1.svo", {"data1.svo", "sub"}},
        {"absolute link", "abs.lnk", "Data/data1.svo", {"data1.svo", "sub"}},
        {"relative link elsewhere", "Data/sub/rel.lnk", "Data/data1.svo", {"data1.svo", "sub"}},
        {"link to a link", "chain.lnk", "Data/data1.svo", {"data1.svo", "sub"}},
        {"link to no file", "dangling.lnk", "Data/new.svo", {"data1.svo", "new.svo", "sub"}},
    };
    for (int unnamed : {1, 0}) {
        file_replace_unnamed_allow(unnamed);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (unnamed ? ", unnamed" : ", named"));
            unlink(path("Data/new.svo").c_str());
            ASSERT_EQ(e2e_file_write(path("Data/data1.svo"), "one"), 1);
            ASSERT_EQ(chmod(path("Data/data1.svo").c_str(), 0640), 0);
            file_replace r;
            ASSERT_EQ(file_replace_open(path(c.name).c_str(), &r, file_name_linux), 1);
            fputs("new", r.stream);
            ASSERT_EQ(file_replace_commit(&r), 1);
            EXPECT_EQ(e2e_file_read(path(c.target)), "new");
            struct stat st;
            ASSERT_EQ(lstat(path(c.target).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            const mode_t mask = umask(0);
            umask(mask);
            EXPECT_EQ(st.st_mode & 07777, c.target == "Data/new.svo" ? 0666 & ~mask : 0640);
            for (const char* link : {"abs.lnk", "Data/sub/rel.lnk", "chain.lnk", "dangling.lnk"}) {
                ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
            }
            EXPECT_EQ(e2e_dir_entries(dir), top);
            EXPECT_EQ(e2e_dir_entries(path("Data")), c.data_entries);
            EXPECT_EQ(e2e_dir_entries(path("Data/sub")),
                      (std::set<std::string>{"Deep.M", "rel.lnk"}));
        }
    }
    file_replace_unnamed_allow(1);

    // A link that leads back to itself cannot be written through.
    ASSERT_EQ(symlink("loop.lnk", path("loop.lnk").c_str()), 0);
    file_replace r;
    EXPECT_EQ(file_replace_open(path("loop.lnk").c_str(), &r, file_name_linux), -1);
    EXPECT_EQ(errno, ELOOP);
}

// A program that a signal ends in the middle of replacing a file: the file keeps its old
// content and no temporary file is left, for the signals a named temporary file is removed on
// and, with an unnamed one, for SIGKILL as well.
struct replace_kill_case {
    const char* label;
    const char* temporary; // "unnamed", "readied" (unnamed, ready for its commit) or "named"
    int sig;
};

// Starts the replacing program on target and waits until it has written. Returns its pid, or
// -1; *reported gets the kind of temporary file it says it has.
pid_t replace_child_start(const std::string& target, const char* temporary, std::string* reported) {
    int out[2];
    if (pipe(out) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(VELMO_REPLACE_CHILD, VELMO_REPLACE_CHILD, target.c_str(), temporary,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char line[64] = {};
    size_t n = 0;
    struct pollfd p = {out[0], POLLIN, 0};
    while (n < sizeof line - 1 && poll(&p, 1, 10000) == 1) {
        ssize_t got = read(out[0], line + n, 1);
        if (got <= 0 || line[n] == '\n') break;
        ++n;
    }
    close(out[0]);
    line[n] = '\0';
    *reported = strncmp(line, "ready ", 6) == 0 ? line + 6 : "";
    return pid;
}

void replace_kill_check(const std::string& dir, const replace_kill_case& c) {
    SCOPED_TRACE(c.label);
    const std::string target = dir + "/field.edt";
    ASSERT_EQ(e2e_file_write(target, "old"), 1);
    std::string reported;
    pid_t pid = replace_child_start(target, c.temporary, &reported);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(reported, c.temporary);
    // While it writes, a named temporary file stands next to the target; an unnamed one does not.
    EXPECT_EQ(e2e_dir_entries(dir).size(), strcmp(c.temporary, "named") == 0 ? 2u : 1u);
    kill(pid, c.sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"field.edt"});
    EXPECT_EQ(e2e_file_read(target), "old");
}

TEST_F(files_test, replace_killed_with_a_named_temporary_leaves_nothing) {
    const std::string scratch = path("Data/sub");
    unlink((scratch + "/Deep.M").c_str());
    const replace_kill_case cases[] = {
        {"named, SIGTERM", "named", SIGTERM},
        {"named, SIGINT", "named", SIGINT},
        {"named, SIGHUP", "named", SIGHUP},
    };
    for (const replace_kill_case& c : cases)
        replace_kill_check(scratch, c);
}

TEST_F(files_test, replace_killed_with_an_unnamed_temporary_leaves_nothing) {
    int probe = open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system of " << dir << " has no unnamed files";
    close(probe);
    const std::string scratch = path("Data/sub");
    unlink((scratch + "/Deep.M").c_str());
    const replace_kill_case cases[] = {
        {"unnamed, SIGKILL", "unnamed", SIGKILL},
        {"unnamed, SIGTERM", "unnamed", SIGTERM},
        // Ready and waiting for its commit, as a file that belongs with others waits.
        {"unnamed and readied, SIGKILL", "readied", SIGKILL},
    };
    for (const replace_kill_case& c : cases)
        replace_kill_check(scratch, c);
}

TEST_F(files_test, program_resolve_tries_case_then_without_suffix) {
    ASSERT_EQ(e2e_file_write(path("pairx"), ""), 1);
    ASSERT_EQ(e2e_file_write(path("PAIRY.EXE"), ""), 1);
    ASSERT_EQ(e2e_file_write(path("Tool.exe"), ""), 1);
    ASSERT_EQ(e2e_file_write(path("!HASH#"), ""), 1);
    struct {
        const char* name;
        const char* expected; // relative to the scratch directory, nullptr: no match
    } cases[] = {
        {"PAIRX.EXE", "pairx"},   {"PAIRY.EXE", "PAIRY.EXE"}, {"pairy.exe", "PAIRY.EXE"},
        {"TOOL.EXE", "Tool.exe"}, {"!HASH#", "!HASH#"},       {"PAIRZ.EXE", nullptr},
        {"SUB.EXE", nullptr},     {".EXE", nullptr},          {"Data", nullptr},
    };
    for (const auto& c : cases) {
        char out[PATH_MAX];
        int result = program_resolve((dir + "\\" + c.name).c_str(), out, sizeof out);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, -1) << c.name;
        } else {
            ASSERT_EQ(result, 1) << c.name;
            EXPECT_EQ(std::string(out), dir + "/" + c.expected) << c.name;
        }
    }
    char small[4];
    EXPECT_EQ(program_resolve((dir + "\\PAIRX.EXE").c_str(), small, sizeof small), -1);
}

} // namespace
