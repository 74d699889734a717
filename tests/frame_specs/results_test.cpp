// Output of results: edit-field lines, screen echo, the output file, the output line and the
// RESULTS level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kit/frame/host_link.h"
#include "kit/frame/results.h"
#include "platform/host_memory.h"
#include "kit/frame/specs.h"
#include "tests/support/memory_host.h"

namespace {

// Checks that a line of results reaches three places: the edit field of a host held in memory,
// standard output, and an output file in a temporary directory. A test opens the host first, since
// the results calls take the file name from the global host_link, then writes with standard output
// captured and closes the output before it reads the file back. TearDown closes the host without
// asking whether one is open, so a test that closes its host opens another before it ends.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct results_test : ::testing::Test {
    memory_host h;
    std::string dir, output;
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/results_XXXXXX";
        // mkdtemp writes the unique name over the six X of pattern itself, so dir can be taken
        // from it only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        output = dir + "/OUT.TXT";
    }
    // A field of 73-byte lines, 72 text columns, results up to line 8, writing to OUT.TXT.
    void open(const std::vector<std::string>& lines, std::string name = "") {
        host_settings s;
        s.line_length = 73;
        s.line_count = 10;
        s.last_line = 8;
        s.keys_scripted = 1;
        s.interrupt_check = 0;
        s.output_name = name;
        memory_host_open(&h, s, lines);
    }
    void TearDown() override {
        results_close(host_link.output_name);
        spec_release();
        memory_host_close(&h);
        // rmdir removes only an empty directory, so the file has to go first.
        std::remove(output.c_str());
        rmdir(dir.c_str());
    }
};

TEST_F(results_test, line_goes_to_field_screen_and_file) {
    struct {
        const char* label;
        std::string text;
        int line;
        std::string field_line; // line 3 afterwards, trailing blanks removed
        std::string echoed;
        std::string file;
    } cases[] = {
        {"60 characters fill the line", std::string(60, 'x'), 3, "L" + std::string(60, 'x'),
         "\n" + std::string(60, 'x'), std::string(60, 'x') + "\n"},
        {"trailing blanks stay off screen and file", "a b   ", 3, "La b", "\na b", "a b\n"},
        {"empty text blanks the line", "", 3, "L", "\n", "\n"},
        {"output line 0 leaves the field", "mean", 0, "L" + std::string(71, 'o'), "\nmean",
         "mean\n"},
        {"past last_line only screen and file", "mean", 9, "L" + std::string(71, 'o'), "\nmean",
         "mean\n"},
        {"text beyond the text columns", std::string(80, 'y'), 3, "L" + std::string(72, 'y'),
         "\n" + std::string(80, 'y'), std::string(80, 'y') + "\n"},
    };
    for (const auto& c : cases) {
        // Column 0 holds the marker L and the letters o fill 71 columns, which shows that results
        // start in column 1 and blank the rest of the line. Of 80 letters y, 72 fit in a 73-byte
        // line, while screen and file get all 80.
        std::vector<std::string> lines(9, "L" + std::string(71, 'o'));
        lines.push_back("L" + std::string(71, 'o'));
        open(lines, output);
        ASSERT_EQ(results_open(host_link.output_name), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(results_line(c.text.c_str(), host_link.output_name, c.line), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echoed) << c.label;
        results_close(host_link.output_name);
        EXPECT_EQ(memory_host_line(&h, 3), c.field_line) << c.label;
        EXPECT_EQ(memory_host_line(&h, 9), "L" + std::string(71, 'o')) << c.label;
        EXPECT_EQ(file_text(output), c.file) << c.label;
        // An existing output file is appended to, so this case's text would otherwise stand before
        // that of the next.
        std::remove(output.c_str());
        memory_host_close(&h);
    }
    open({""});
}

TEST_F(results_test, longest_line_is_255_characters) {
    host_settings s;
    // With 300 text columns the cut cannot come from the width of the field. The text has 254 + 3
    // = 257 characters: b is the 255th and stays, c and d are dropped.
    s.line_length = 301;
    s.line_count = 3;
    s.keys_scripted = 1;
    s.interrupt_check = 0;
    s.output_name = output;
    memory_host_open(&h, s, {""});
    ASSERT_EQ(results_open(host_link.output_name), 1);
    std::string text = std::string(254, 'a') + "bcd";
    testing::internal::CaptureStdout();
    results_line(text.c_str(), host_link.output_name, 2);
    testing::internal::GetCapturedStdout();
    results_close(host_link.output_name);
    EXPECT_EQ(memory_host_line(&h, 2), " " + text.substr(0, 255));
    EXPECT_EQ(file_text(output), text.substr(0, 255) + "\n");
}

TEST_F(results_test, output_line_advances_and_stops_at_last_line) {
    open({""}, output);
    int line = 7;
    ASSERT_EQ(results_open(host_link.output_name), 1);
    testing::internal::CaptureStdout();
    for (const char* text : {"one", "two", "three"})
        results_print(text, &line);
    int none = 0;
    results_print("four", &none);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\none\ntwo\nthree\nfour");
    results_close(host_link.output_name);
    EXPECT_EQ(line, 10);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(memory_host_line(&h, 7), " one");
    EXPECT_EQ(memory_host_line(&h, 8), " two");
    EXPECT_EQ(memory_host_line(&h, 9), "");
    EXPECT_EQ(file_text(output), "one\ntwo\nthree\nfour\n");
    // The line past last_line is counted for the host; a line of 0 asks for no field line.
    EXPECT_EQ(host_block_current()->results_dropped, 1u);
    EXPECT_EQ(host_block_current()->output_error, 0);

    // Closed and opened again, the file is appended to.
    ASSERT_EQ(results_open(host_link.output_name), 1);
    testing::internal::CaptureStdout();
    results_print("five", &line);
    testing::internal::GetCapturedStdout();
    results_close(host_link.output_name);
    EXPECT_EQ(file_text(output), "one\ntwo\nthree\nfour\nfive\n");
    // The count runs on over closing and reopening the file; line was already 10, so "five" misses
    // the field too.
    EXPECT_EQ(host_block_current()->results_dropped, 2u);
}

// The answer N to "Continue operation (Y/N)? " during a line ends the program at once: the
// lines before it stay in the field and the file; the line itself has reached the field (it
// goes there before the screen) but not the file (which comes after the screen).
TEST_F(results_test, answer_n_keeps_what_was_written) {
    open({""}, output);
    host_link.interrupt_check = 1;
    ASSERT_EQ(results_open(host_link.output_name), 1);
    auto* header = host_block_current();
    // The block runs in a child process; the checks after it can see its lines because the field's
    // memory is shared and the file is on disk. The keys are put in only after "one", so that line
    // passes without a question. The empty pattern accepts whatever the child writes to standard
    // error.
    EXPECT_EXIT(
        {
            int line = 2;
            results_print("one", &line);
            header->key_count = 2;
            header->key_next = 0;
            header->keys[0] = ' ';
            header->keys[1] = 'N';
            results_print("two", &line);
            results_print("three", &line);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(memory_host_line(&h, 2), " one");
    EXPECT_EQ(memory_host_line(&h, 3), " two");
    EXPECT_EQ(memory_host_line(&h, 4), "");
    EXPECT_EQ(file_text(output), "one\n");
}

TEST_F(results_test, output_file_names) {
    // No name: nothing to open, lines reach only the field and the screen.
    open({""});
    testing::internal::CaptureStdout();
    EXPECT_EQ(results_open(host_link.output_name), 1);
    results_line("x", host_link.output_name, 2);
    results_close(host_link.output_name);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nx");
    EXPECT_EQ(results.output, nullptr);
    memory_host_close(&h);

    // The directory NO is never made, so the file cannot be created. Opening reports this and
    // returns -1, but a line written afterwards still reaches the field and the screen.
    std::string missing = dir + "/NO/OUT.TXT";
    open({""}, missing);
    testing::internal::CaptureStdout();
    EXPECT_EQ(results_open(host_link.output_name), -1);
    results_line("y", host_link.output_name, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nCannot open output file/device " + missing + "\nPress any key!\ny");
    EXPECT_EQ(memory_host_line(&h, 2), " y");
}

TEST_F(results_test, output_line_operand) {
    open({" CORR DATA1,20"});
    // No operand gives 0, the number that keeps results out of the field. A number must name one
    // of the field's 10 lines, or the result is -1 with a message.
    EXPECT_EQ(results_output_line(nullptr), 0);
    EXPECT_EQ(results_output_line("3"), 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(results_output_line("99"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nLine '99' not found!\nPress any key!");
}

TEST_F(results_test, results_level_from_the_specification) {
    // Without a RESULTS specification the host's level of 70 holds. The first of two wins, the
    // name must be in capitals, a value that is too large becomes 32767, and an empty value counts
    // as 0 instead of leaving the 70.
    struct {
        const char* line;
        int level;
    } cases[] = {
        {" STAT D", 70},
        {" STAT D RESULTS=0", 0},
        {" STAT D RESULTS=3 RESULTS=9", 3},
        {" STAT D results=1", 70},
        {" STAT D RESULTS=-5", -5},
        {" STAT D RESULTS=99999999999", 32767},
        {" STAT D RESULTS=", 0},
    };
    for (const auto& c : cases) {
        open({c.line});
        ASSERT_GE(spec_collect(1), 0);
        EXPECT_EQ(results_level_get(), c.level) << c.line;
        // The specification changes only the level returned; the host's own value stays.
        EXPECT_EQ(host_link.results_level, 70);
        memory_host_close(&h);
    }
    open({""});
}

} // namespace
