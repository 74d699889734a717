// COMPARE: the choice of sibling, the bounded path, and the hand-over to a fake sibling that
// records what it got.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modules/compare/compare.h"
#include "platform/process.h"
#include "tests/support/e2e.h"
#include "tests/support/memory_host.h"

namespace {

// These tests check how compare picks a sibling program from its second operand, how it builds the
// sibling's path within a fixed buffer, and how it hands over its own argument. The fixture hosts
// an edit field in memory, runs the real compare binary against it and reads back three traces:
// captured output, the log the fake sibling leaves in the data directory, and the line below the
// command. The last tests go through a full velmo run and start modules with no argument at all.
const std::string compare_program = std::string(VELMO_BIN_DIR) + "/compare";

// An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so it needs a writable,
// null-terminated copy of the pattern. The returned name has no trailing slash; callers that join
// file names to it must add one.
std::string temp_dir(const char* stem) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "_XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    EXPECT_NE(mkdtemp(text.data()), nullptr);
    return text.data();
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(compare, second_operand_chooses_the_sibling) {
    struct {
        const char* operand;
        const char* program;
    } cases[] = {
        {"#D2(Y)", "PAIRX.EXE"}, {"D2(Y)", "PAIRY.EXE"}, {"D#2", "PAIRY.EXE"}, {"#", "PAIRX.EXE"}};
    // Only a leading # selects PAIRX.EXE: "D#2" contains one further in and still gives PAIRY.EXE.
    for (const auto& c : cases)
        EXPECT_STREQ(compare_program_name(c.operand), c.program);
}

TEST(compare, path_fits_its_buffer_or_is_refused) {
    // "PAIRX.EXE" has 9 characters, so a directory of 54 makes a path of 63 plus the terminator,
    // while 55 is one too many.
    for (size_t length : {0, 1, 54, 55, 200}) {
        std::string directory(length, 'd');
        char path[compare_path_size + 16];
        // The bytes past compare_path_size are guards: if a 'z' there changes, the builder wrote
        // beyond its buffer.
        std::memset(path, 'z', sizeof path);
        int result = compare_path_build(directory.c_str(), "PAIRX.EXE", path);
        EXPECT_EQ(result, length <= 54 ? 1 : -1) << length;
        // A refused path must still be terminated, as an empty string, and not left half built.
        EXPECT_EQ(std::string(path), length <= 54 ? directory + "PAIRX.EXE" : "") << length;
        for (size_t i = compare_path_size; i < sizeof path; ++i)
            ASSERT_EQ(path[i], 'z') << length;
    }
}

// Plays host in memory and runs the compare program as a started module would be run.
struct compare_run_test : ::testing::Test {
    memory_host h;
    bool open_ = false;
    std::string data, system;
    std::string out;

    void SetUp() override {
        data = temp_dir("cmp_data") + "/";
        system = temp_dir("cmp_sys") + "/";
    }
    void TearDown() override {
        if (open_) memory_host_close(&h);
        for (const std::string& d : {data, system}) {
            std::string command = "rm -rf '" + d + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    void sibling(const char* name) {
        // ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
        // here.
        ASSERT_EQ(symlink(VELMO_FAKE_PAIR, (system + name).c_str()), 0) << name;
    }
    // Runs compare for the command line; returns its exit status.
    int run(const std::string& line, const std::string& system_directory) {
        // The host stays open after a run so that the test can inspect its lines; it is closed
        // here before the next run, or in TearDown after the last.
        if (open_) memory_host_close(&h);
        host_settings s;
        s.data_directory = data;
        s.system_directory = system_directory;
        memory_host_open(&h, s, {" before", line, " after"}, 2);
        open_ = true;
        // Removes the log of an earlier run, so that a log found afterwards can only come from
        // this one.
        std::remove((data + "PAIR.LOG").c_str());
        EXPECT_EQ(host_memory_pass(&h.image.memory), 1);
        // The capture works on the file descriptor, so it also catches what the child process
        // prints.
        testing::internal::CaptureStdout();
        int status = process_run(compare_program.c_str(), host_image_argument(&h.image).c_str());
        out = testing::internal::GetCapturedStdout();
        return status;
    }
    std::string log() { return file_text(data + "PAIR.LOG"); }
};

TEST_F(compare_run_test, hands_over_to_the_chosen_sibling_with_the_same_argument) {
    sibling("PAIRX");     // found without ".EXE"
    sibling("pairy.exe"); // found case-insensitively
    struct {
        const char* line;
        const char* started;
        const char* marker;
    } cases[] = {
        {" COMPARE D1(X),#D2(Y)", "PAIRX", " PAIRX got D1(X) #D2(Y)"},
        {" COMPARE #D1(X),D2(Y),L", "pairy.exe", " pairy.exe got #D1(X) D2(Y) L"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line, system), 0) << c.line;
        EXPECT_EQ(out, "") << c.line;
        // The log holds the sibling's name as found on disk, the unchanged image argument, and an
        // argc of 2: the program name and that single argument.
        EXPECT_EQ(log(), std::string(c.started) + "\n" + host_image_argument(&h.image) + "\n2\n")
            << c.line;
        EXPECT_EQ(memory_host_line(&h, 3), c.marker) << c.line;
        EXPECT_EQ(memory_host_line(&h, 2), c.line) << c.line;
    }
}

TEST_F(compare_run_test, too_few_operands_show_the_usage) {
    sibling("PAIRY.EXE");
    // In the second line D2(Y) stands after a slash and does not count as an operand.
    for (const char* line : {" COMPARE D1(X)", " COMPARE D1(X) / D2(Y)", " COMPARE"}) {
        EXPECT_EQ(run(line, system), module_status_failed) << line;
        EXPECT_EQ(out, "\nUsage: COMPARE data1(variable),data2(variable),...,L\nPress any key!")
            << line;
        // PAIRY.EXE is there to be started, so the absent log shows that compare stopped before
        // the hand-over.
        EXPECT_EQ(access((data + "PAIR.LOG").c_str(), F_OK), -1) << line;
    }
}

TEST_F(compare_run_test, a_sibling_that_cannot_start_ends_silently) {
    // No sibling at all, and one that is not executable.
    EXPECT_EQ(run(" COMPARE D1(X),#D2(Y)", system), module_status_failed);
    EXPECT_EQ(out, "");
    // fopen creates the file without execute permission, so it is found but cannot be run.
    FILE* f = std::fopen((system + "PAIRY.EXE").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(run(" COMPARE D1(X),D2(Y)", system), module_status_failed);
    EXPECT_EQ(out, "");
    EXPECT_EQ(memory_host_line(&h, 3), " after");
}

TEST_F(compare_run_test, system_directory_longest_that_fits) {
    // Pad the directory name so that directory + "PAIRX.EXE" is exactly 63 characters.
    if (system.size() > 50) GTEST_SKIP() << "temporary directory too long";
    // For a system directory of 20 characters this adds 33 p's and a slash, 54 in all. The skip
    // above also keeps the unsigned subtraction from wrapping.
    std::string fits = system + std::string(54 - system.size() - 1, 'p') + "/";
    ASSERT_EQ(fits.size(), 54u);
    ASSERT_EQ(mkdir(fits.c_str(), 0700), 0);
    ASSERT_EQ(symlink(VELMO_FAKE_PAIR, (fits + "PAIRX.EXE").c_str()), 0);
    EXPECT_EQ(run(" COMPARE D1(X),#D2(Y)", fits), 0);
    EXPECT_EQ(memory_host_line(&h, 3), " PAIRX.EXE got D1(X) #D2(Y)");

    // This directory has 56 characters and holds a working sibling, so the failure can come only
    // from the length.
    std::string longer = fits + "q/";
    ASSERT_EQ(mkdir(longer.c_str(), 0700), 0);
    ASSERT_EQ(symlink(VELMO_FAKE_PAIR, (longer + "PAIRX.EXE").c_str()), 0);
    EXPECT_EQ(run(" COMPARE D1(X),#D2(Y)", longer), module_status_failed);
    EXPECT_EQ(out,
              "\nSystem directory too long for PAIRX.EXE (max 54 characters)!\nPress any key!");
    EXPECT_EQ(memory_host_line(&h, 3), " after");
}

using compare_velmo = e2e_test;

TEST_F(compare_velmo, velmo_run_hands_the_command_to_the_sibling) {
    ASSERT_EQ(mkdir(path("sys").c_str(), 0700), 0);
    std::string field = path("f.edt");
    ASSERT_EQ(e2e_field_write(field, {" COMPARE D1(X),#D2(Y)", " after"}), 1);
    e2e_result r = e2e_velmo_run(field, {"--system-dir", path("sys") + "/"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("line 1: COMPARE failed (status 2)"), std::string::npos) << r.err;

    // The same field is run again once the sibling exists, so the link alone turns failure into
    // success.
    ASSERT_EQ(symlink(VELMO_FAKE_PAIR, path("sys/PAIRX.EXE").c_str()), 0);
    r = e2e_velmo_run(field, {"--system-dir", path("sys") + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e_field_read(field),
              (std::vector<std::string>{" COMPARE D1(X),#D2(Y)", " PAIRX.EXE got D1(X) #D2(Y)"}));
    std::vector<std::string> log = e2e_lines(e2e_file_read(path("PAIR.LOG")));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "PAIRX.EXE");
    EXPECT_FALSE(log[1].empty());
    // The argument differs from run to run, so only its form, all digits, is checked.
    EXPECT_EQ(log[1].find_first_not_of("0123456789"), std::string::npos) << log[1];
    EXPECT_EQ(log[2], "2");
}

TEST(module_start, without_an_argument_a_module_ends_at_once) {
    for (const char* name : {"compare", "touchchain"}) {
        // popen reads standard output only; joining standard error to it lets the test prove that
        // both stay empty.
        std::string command = std::string(VELMO_BIN_DIR) + "/" + name + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string text;
        for (int c; (c = std::fgetc(p)) != EOF;)
            text += static_cast<char>(c);
        EXPECT_EQ(pclose(p), 0) << name;
        EXPECT_EQ(text, "") << name;
    }
}

} // namespace
