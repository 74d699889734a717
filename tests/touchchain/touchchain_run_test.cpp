// TCHSAVE and TCHLOAD run by velmo on an edit-field file.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using touchchain_run = e2e_test;

// The literal is split because a hex escape takes in any hex digits that follow: "\x03" directly
// before "1" would be read as one escape. The 17 bytes are those of "Mtext d3 ln x END", and the
// closing 0 is added as a character of its own.
const std::string example_file = std::string("0Mtext@1\x1f\x03"
                                             "1\x1d\xff"
                                             "0x1\xb2",
                                             17) +
                                 '\0';

TEST_F(touchchain_run, save_and_load_in_one_field) {
    std::string field = path("f.edt");
    ASSERT_EQ(
        e2e_field_write(field, {" TCHSAVE CH", " Mtext d3 ln x END", " TCHLOAD ch", "", " after"}),
        1);
    e2e_result r = e2e_velmo_run(field);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e_file_read(path("CH.TCH")), example_file);
    EXPECT_EQ(e2e_field_read(field),
              (std::vector<std::string>{" TCHSAVE CH", " Mtext d3 ln x END", " TCHLOAD ch",
                                        " Mtext d3 ln x END", " after"}));
}

TEST_F(touchchain_run, names_with_a_drive_or_an_extension) {
    ASSERT_EQ(mkdir(path("abs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("data").c_str(), 0700), 0);
    std::string field = path("f.edt");
    ASSERT_EQ(e2e_field_write(field, {" TCHSAVE " + path("abs/CHAIN"), " x CTNUE",
                                      " TCHSAVE CHAIN.X", " y END"}),
              1);
    // The data directory applies to CHAIN.X alone; the absolute name goes where it points and
    // still gets .TCH.
    e2e_result r = e2e_velmo_run(field, {"--data-dir", path("data")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text "0x1" is no number here: '0' and x are a key, '1' and 128 the CTNUE item.
    EXPECT_EQ(e2e_file_read(path("abs/CHAIN.TCH")), std::string("0x1\x80", 4) + '\0');
    EXPECT_EQ(e2e_file_read(path("data/CHAIN.X")), std::string("0y1\xb2", 4) + '\0');
    EXPECT_EQ(e2e_dir_entries(path("data")), (std::set<std::string>{"CHAIN.X"}));
}

TEST_F(touchchain_run, failures_show_their_message_on_standard_output) {
    // The byte 5 follows the move mark '1' and is neither a direction nor an end byte, so the load
    // names it as unknown.
    ASSERT_EQ(e2e_file_write(path("ODD.TCH"), std::string("0a1\x05", 4)), 1);
    struct {
        std::vector<std::string> field;
        const char* message;
    } cases[] = {
        {{" TCHLOAD NONE", " keep"}, "\nTouch chain NONE not found!"},
        {{" TCHLOAD ODD", " keep"}, "\nUnknown char 5"},
        {{" TCHSAVE CH", "", " x END"}, "\nNo chain below the TCHSAVE line!"},
    };
    for (const auto& c : cases) {
        std::string field = path("f.edt");
        ASSERT_EQ(e2e_field_write(field, c.field), 1);
        e2e_result r = e2e_velmo_run(field);
        EXPECT_NE(r.status, 0) << c.message;
        // Run by velmo, the output ends with a line end after "Press any key!".
        EXPECT_EQ(r.out, std::string(c.message) + "\nPress any key!\n");
        // The seven characters after the control column are the command word, TCHLOAD or TCHSAVE.
        EXPECT_NE(r.err.find("line 1: " + c.field[0].substr(1, 7) + " failed (status 2)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(e2e_field_read(field), c.field);
    }
    EXPECT_EQ(e2e_file_exists(path("CH.TCH")), 0);
}

TEST_F(touchchain_run, chain_that_does_not_fit_below_the_command) {
    // 40 keys and END need 5 lines of ten keys at 20 columns; the field has 2 below the command.
    std::string keys;
    for (int i = 0; i < 40; ++i)
        keys += " k";
    ASSERT_EQ(e2e_file_write(path("K.TCH"),
                             [] {
                                 std::string s;
                                 // The file holds 40 keys in 80 bytes, then END and the closing 0.
                                 for (int i = 0; i < 40; ++i)
                                     s += "0k";
                                 return s + "1\xb2" + '\0';
                             }()),
              1);
    std::string field = path("f.edt");
    ASSERT_EQ(e2e_field_write(field, {" TCHLOAD K"}), 1);
    e2e_result r = e2e_velmo_run(field, {"--columns", "20", "--lines", "3"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "\nNot enough lines in the edit field!\nPress any key!\n");
    std::vector<std::string> lines = e2e_field_read(field);
    // The field is written back although the command failed, and it keeps the two lines filled
    // before the room ran out.
    ASSERT_EQ(lines.size(), 3u);
    // A slice of 20 characters is the blank control column and ten keys.
    EXPECT_EQ(lines[1], keys.substr(0, 20));
    EXPECT_EQ(lines[2], keys.substr(20, 20));
}

} // namespace
