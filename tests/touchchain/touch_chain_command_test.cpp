// TCHSAVE and TCHLOAD on an edit field held by a host in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modules/touchchain/touch_chain_command.h"
#include "tests/support/memory_host.h"
#include "tests/touchchain/chain_test_files.h"

namespace {

// Runs the save and load commands on a small edit field in memory and checks exit status, standard
// output, chain files and field lines. A test lays out its field with open, then run executes the
// command on the current line, and chain files pass through a scratch directory made for that
// test. The bytes compared follow one form: '0' and a character for a key, '0', the text and '@'
// for a text item, '1', a direction byte and a count for a move, '1' and 178 for END, then a
// closing 0. So d3 becomes '1', 31, 3.
const bytes example_bytes = {'0', 'M', 't', 'e', 'x', 't', '@', '1', 31,
                             3,   '1', 29,  255, '0', 'x', '1', 178, 0};

// A loaded line of n one-character keys, then the tail.
std::string keys_line(int n, const char* tail = "", char key = 'a') {
    // A key takes two characters, so 20 keys give 40: the blank control column and 39 text
    // columns.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(" ") + key;
    return s + tail;
}

// Holds one host image at a time and the directory its commands work in. The test framework builds
// a new fixture for each test, so state carries over only between runs inside one test, such as a
// save followed by a load.
struct touch_chain_command : ::testing::Test {
    memory_host h;
    // True while h holds an image that close still has to release.
    bool open_ = false;
    std::string dir;
    touchchain_state state;
    std::string out; // what the command wrote to standard output

    void SetUp() override {
        dir = chain_dir_create("tch_cmd_");
        ASSERT_FALSE(dir.empty());
    }
    // Removes the directory with its contents, because tests leave files, subdirectories and a
    // FIFO there that a plain rmdir would refuse.
    void TearDown() override {
        close();
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    host_settings settings(int window_columns = 30, int last_line = 0) {
        host_settings s;
        s.line_length = 40;
        s.line_count = 12;
        s.window_columns = static_cast<int16_t>(window_columns);
        s.last_line = static_cast<int16_t>(last_line);
        s.data_directory = dir + "/";
        return s;
    }
    // An empty data_directory stands for "no settings given": a default argument cannot call the
    // member settings(), so the replacement happens in the body.
    void open(const std::vector<std::string>& lines, int current = 1,
              host_settings s = host_settings()) {
        // Tests call open repeatedly in loops, and h must give up its former image before it is
        // laid out anew.
        close();
        if (s.data_directory.empty()) s = settings();
        memory_host_open(&h, s, lines, current);
        open_ = true;
    }
    // Does nothing when no image is open, so open and TearDown can both call it at any point.
    void close() {
        if (open_) memory_host_close(&h);
        open_ = false;
    }
    // Binds the kit again with another current line of the same field.
    void rebind(int current) {
        // The image is not laid out again, so the lines stay as the former run left them. As in
        // memory_host_open, the current line is set before the bind.
        host_image_current_set(&h.image, current);
        char message[256];
        ASSERT_EQ(
            host_link_bind_checked(host_image_argument(&h.image).c_str(), message, sizeof message),
            1);
    }
    // Runs the command of the current line; returns the exit status.
    int run() {
        // Standard output is captured around the command alone, and out is replaced on every run,
        // so a check of out must come before the next run.
        testing::internal::CaptureStdout();
        int status = touchchain_run(&state);
        out = testing::internal::GetCapturedStdout();
        return status;
    }
    // Both ends are included and count from 1. Trailing blanks are cut, so a blank line comes back
    // as "".
    std::vector<std::string> lines(int first, int last) {
        std::vector<std::string> v;
        for (int j = first; j <= last; ++j)
            v.push_back(memory_host_line(&h, j));
        return v;
    }
};

// Reading stops at END, so the third line leaves no bytes in the file. CH has no extension and
// gets .TCH.
TEST_F(touch_chain_command, save_writes_the_stored_chain) {
    open({" TCHSAVE CH", " Mtext d3 ln x END", " not read"});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(file_bytes(dir + "/CH.TCH"), example_bytes);
}

// The K of "Kkey" stands in the control column and still belongs to the word. Two commas in a row
// yield no empty word, and a blank line between chain lines is passed over, unlike a blank line
// directly below the command, which fails the save.
TEST_F(touch_chain_command, save_reads_further_lines_from_their_control_column) {
    open({" first", " TCHSAVE MULTI.X", " Mtext d3", "Kkey,,x", "    ", "  u2 CTNUE"}, 2);
    EXPECT_EQ(run(), 0);
    const bytes expected = {'0', 'M', 't', 'e', 'x', 't', '@', '1', 31, 3,   '0', 'K',
                            'k', 'e', 'y', '@', '0', 'x', '1', 30,  2,  '1', 128, 0};
    EXPECT_EQ(file_bytes(dir + "/MULTI.X"), expected);
}

// The cases share one directory, so the check for CH.TCH also shows that no earlier case left a
// file behind.
TEST_F(touch_chain_command, failed_saves_write_nothing) {
    struct {
        const char* label;
        std::vector<std::string> field;
        int last_line;
        const char* message;
    } cases[] = {
        {"nothing below", {" TCHSAVE CH", "", " x END"}, 0, "\nNo chain below the TCHSAVE line!"},
        {"no end before last_line",
         {" TCHSAVE CH", " x y", " z", " END"},
         3,
         "\nChain not ending to END or CTNUE"},
        {"no end in the field", {" TCHSAVE CH", " x y"}, 0, "\nChain not ending to END or CTNUE"},
        {"count 0",
         {" TCHSAVE CH", " x d256 END"},
         0,
         "\nMove d256 has the count 0 (mod 256): chain not saved!"},
        {"@ in a text item",
         {" TCHSAVE CH", " x Ma@b END"},
         0,
         "\nText item Ma@b holds '@': chain not saved!"},
    };
    for (const auto& c : cases) {
        // The window is 72 columns wide so that messages stay on one row: the one on d256 has 53
        // characters and would not fit the usual 30.
        open(c.field, 1, settings(72, c.last_line));
        EXPECT_EQ(run(), module_status_failed) << c.label;
        EXPECT_EQ(out, std::string(c.message) + "\nPress any key!") << c.label;
        EXPECT_NE(access((dir + "/CH.TCH").c_str(), F_OK), 0) << c.label;
    }

    // The buffer holds 2000 bytes with the closing 0; 60 text items of 41 characters need 2580.
    host_settings s = settings();
    // A text line here has 42 characters, which the usual line length of 40 would cut, and the
    // field needs 62 lines. An item is stored in 43 bytes, so 46 items take 1978 and the 47th
    // would pass 2000 before END is reached.
    s.line_count = 80;
    s.line_length = 101;
    std::vector<std::string> field = {" TCHSAVE CH"};
    for (int j = 0; j < 60; ++j)
        field.push_back(" M" + std::string(40, 'a'));
    field.push_back(" END");
    open(field, 1, s);
    EXPECT_EQ(run(), module_status_failed);
    EXPECT_EQ(out, "\nChain too long (max 2000 bytes)!\nPress any key!");
    EXPECT_NE(access((dir + "/CH.TCH").c_str(), F_OK), 0);
}

TEST_F(touch_chain_command, save_reports_a_file_it_cannot_write) {
    // A directory under the file's own name makes the open for writing fail even for a user whom
    // permissions would not stop.
    ASSERT_EQ(mkdir((dir + "/CH.TCH").c_str(), 0700), 0);
    open({" TCHSAVE CH", " x END"});
    EXPECT_EQ(run(), module_status_failed);
    // The message may wrap in the message area: compare it without line ends.
    std::erase(out, '\n');
    EXPECT_EQ(out, "Cannot open touch chain file " + dir + "/CH.TCH!Press any key!");
    EXPECT_EQ(host_link.message_shadow, ' ');
}

TEST_F(touch_chain_command, load_writes_the_words_below_the_command_line) {
    file_put(dir + "/CH.TCH", example_bytes);
    open({" first", " TCHLOAD CH", " old text in the way", " next"}, 2);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(lines(1, 4),
              (std::vector<std::string>{" first", " TCHLOAD CH", " Mtext d3 ln x END", " next"}));
    // The word is followed by one blank.
    EXPECT_EQ(std::string(host_image_line(&h.image, 3), 19), " Mtext d3 ln x END ");
}

TEST_F(touch_chain_command, load_wraps_before_window_columns) {
    // Words: "Mabcdefgh" (9), then keys; the line text plus the next word must stay below 20.
    touch_chain chain;
    touch_chain_clear(&chain);
    for (const char* w :
         {"Mabcdefgh", "d12", "u", "x", "y", "rn", "Kkkkkkkkkkkkkkkkkkkkkkkk", "z", "END"})
        chain_word_store(&chain, w);
    ASSERT_EQ(chain_file_write((dir + "/W.TCH").c_str(), &chain), 1);
    // The L in the control column survives, as words start in the second column. "Mabcdefgh d12 u
    // x y" has 19 characters and rn would make it 22, so rn starts a new line. The long K word is
    // wider than the window but is kept whole on a line of its own.
    open({" TCHLOAD W", "Lxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}, 1, settings(20));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(1, 6), (std::vector<std::string>{" TCHLOAD W", "LMabcdefgh d12 u x y", " rn",
                                                     " Kkkkkkkkkkkkkkkkkkkkkkkk", " z END", ""}));
}

// A first word that alone reaches the width goes on the line below the command: no blank line
// comes between, so the loaded chain saves back.
TEST_F(touch_chain_command, load_of_a_first_word_as_wide_as_the_window) {
    touch_chain chain;
    touch_chain_clear(&chain);
    // The K and 19 k make 20 characters, so the word fails the "below 20" rule even on an empty
    // line.
    const std::string wide = "K" + std::string(19, 'k');
    for (const char* w : {wide.c_str(), "x", "END"})
        chain_word_store(&chain, w);
    ASSERT_EQ(chain_file_write((dir + "/F.TCH").c_str(), &chain), 1);
    // Three old lines show how far the load writes: two are replaced, the third is left alone.
    open({" TCHLOAD F", " old one", " old two", " old three", " keep"}, 1, settings(20));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(1, 5), (std::vector<std::string>{" TCHLOAD F", " " + wide, " x END",
                                                     " old three", " keep"}));
}

TEST_F(touch_chain_command, load_wraps_at_the_line_length_when_the_window_is_wider) {
    touch_chain chain;
    touch_chain_clear(&chain);
    // The word "ab" is stored as the key a, which is why the expected lines hold single letters.
    for (int i = 0; i < 30; ++i)
        chain_word_store(&chain, "ab");
    chain_word_store(&chain, "END");
    ASSERT_EQ(chain_file_write((dir + "/W.TCH").c_str(), &chain), 1);
    // The line length of 40 sets the limit here, since a window of 200 columns would take all 31
    // words on one line.
    open({" TCHLOAD W"}, 1, settings(200));
    EXPECT_EQ(run(), 0);
    // 30 keys and END: 20 keys fill the 39 text columns of a line.
    EXPECT_EQ(lines(2, 4), (std::vector<std::string>{keys_line(20), keys_line(10, " END"), ""}));
}

// Fifteen keys take 29 characters, below the width of 30; a sixteenth would make 31. With
// last_line 2 the first line is written before the room runs out, and it stays: a failed load does
// not restore the field. With last_line 1 there is no line to write on.
TEST_F(touch_chain_command, load_stays_within_last_line) {
    touch_chain chain;
    touch_chain_clear(&chain);
    for (int i = 0; i < 20; ++i)
        chain_word_store(&chain, "x");
    chain_word_store(&chain, "END");
    ASSERT_EQ(chain_file_write((dir + "/L.TCH").c_str(), &chain), 1);
    // 20 keys and END: 15 words on a line of width 30, so two lines are needed.
    struct {
        int last_line;
        std::vector<std::string> expected;
    } cases[] = {
        {3, {" TCHLOAD L", keys_line(15, "", 'x'), keys_line(5, " END", 'x'), " keep"}},
        {2, {" TCHLOAD L", keys_line(15, "", 'x'), " keep", " keep"}},
        {1, {" TCHLOAD L", " keep", " keep", " keep"}},
    };
    for (const auto& c : cases) {
        open({" TCHLOAD L", " keep", " keep", " keep"}, 1, settings(30, c.last_line));
        EXPECT_EQ(run(), c.last_line == 3 ? 0 : module_status_failed) << c.last_line;
        EXPECT_EQ(out,
                  c.last_line == 3 ? "" : "\nNot enough lines in the edit field!\nPress any key!");
        EXPECT_EQ(lines(1, 4), c.expected) << c.last_line;
    }
}

TEST_F(touch_chain_command, load_failures) {
    file_put(dir + "/EMPTY.TCH", {});
    file_put(dir + "/ODD.TCH", {'0', 'a', '1', 27, 1, '1', 178, 0});
    ASSERT_EQ(mkdir((dir + "/DIR.TCH").c_str(), 0700), 0);
    // Opening a FIFO for reading normally waits for a writer, so a load that opened it that way
    // would hang this test.
    ASSERT_EQ(mkfifo((dir + "/FIFO.TCH").c_str(), 0600), 0);
    struct {
        const char* name;
        const char* message;
        const char* line2;
    } cases[] = {
        {"NONE", "\nTouch chain NONE not found!", " keep"},
        {"EMPTY", "\nTouch chain EMPTY not found!", " keep"},
        {"ODD", "\nUnknown char 27", " keep"},
        // A directory or a FIFO is no chain file: refused unread.
        {"DIR", "\nTouch chain DIR not found!", " keep"},
        {"FIFO", "\nTouch chain FIFO not found!", " keep"},
    };
    for (const auto& c : cases) {
        open({std::string(" TCHLOAD ") + c.name, " keep"});
        EXPECT_EQ(run(), module_status_failed) << c.name;
        EXPECT_EQ(out, std::string(c.message) + "\nPress any key!") << c.name;
        EXPECT_EQ(memory_host_line(&h, 2), c.line2) << c.name;
        EXPECT_EQ(host_link.message_shadow, ' ') << c.name;
    }
}

TEST_F(touch_chain_command, load_of_a_chain_without_end_stops_at_the_end_of_the_data) {
    // A file from an older build that stored d256 as the count 0 and stopped there; and a file
    // longer than the buffer, read up to 2000 bytes.
    file_put(dir + "/CUT.TCH", {'0', 'a', '1', 31, 0});
    bytes big;
    // This makes 3000 bytes, of which the first 2000 are read: 1000 keys with neither an end item
    // nor a closing 0.
    for (int i = 0; i < 1500; ++i)
        big.insert(big.end(), {'0', 'q'});
    file_put(dir + "/BIG.TCH", big);
    host_settings s = settings(72);
    // Lines longer than the window let the 72 columns decide the wrap: 36 keys take 71 characters,
    // and 27 full lines hold 972 keys, leaving 28.
    s.line_length = 101;
    s.line_count = 40;
    open({" TCHLOAD CUT", " keep"}, 1, s);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(memory_host_line(&h, 2), " a d0");

    open({" TCHLOAD BIG"}, 1, s);
    EXPECT_EQ(run(), 0);
    // 1000 keys, 36 to a line: 28 lines, the last with 28 keys.
    EXPECT_EQ(memory_host_line(&h, 29).size(), 1u + 27 * 2 + 1);
    EXPECT_EQ(memory_host_line(&h, 30), "");
}

TEST_F(touch_chain_command, save_then_load_gives_the_loaded_form) {
    // The loaded form differs from the written one: xyz is kept as x, d1 comes back as d, d-1 is
    // stored as 255 and comes back as dn, and u300 becomes u44 (300 - 256). The result has 33 text
    // characters, which the usual window of 30 would wrap.
    open({" TCHSAVE RT", " Mtext xyz d1 d-1", "Cfoo u300 l", " @at CTNUE", " TCHLOAD RT"}, 1,
         settings(72));
    ASSERT_EQ(run(), 0);
    rebind(5);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(memory_host_line(&h, 6), " Mtext x d dn Cfoo u44 l @at CTNUE");
}

TEST_F(touch_chain_command, other_commands_end_silently) {
    // No name, a slash before the name, a longer command word and a lower-case command word. A
    // valid chain stands below, so the command line alone decides that nothing happens.
    for (const char* line : {" TCHSAVE", " TCHLOAD / CH", " TCHSAVEX CH", " tchsave CH"}) {
        open({line, " x END"});
        EXPECT_EQ(run(), 0) << line;
        EXPECT_EQ(out, "") << line;
        EXPECT_EQ(memory_host_line(&h, 2), " x END") << line;
    }
}

} // namespace
