// Edit-field files: parsing and its refusals, formatting, the copy into a host image and back,
// and the atomic save.
#include <string>

#include "host/field_file.h"
#include "tests/support/e2e.h"

namespace {

// Follows an edit field from text to host image and back. field_text_parse splits the content into
// lines and shadow lines, field_image_fill lays them into an image, field_image_read takes them
// out again and field_text_format writes the text; field_image_format must give the same text
// straight from the image. field_file_write puts a text in place of a file. The tests cover
// refusals with their messages, round trips with changes made in the image, and what a write
// leaves in the directory.
TEST(field_text_parse, refuses_bad_content) {
    struct {
        const char* label;
        // A std::string can hold the NUL byte of the second row, given its length of 5; a plain
        // literal would end there.
        std::string content;
        int width;
        const char* message;
    } cases[] = {
        {"long line", " ok\n 1234567890\n", 10, "line 2 is longer than the width 10 (11 bytes)"},
        {"NUL byte", std::string(" a\0b\n", 5), 10, "line 1 holds a NUL byte"},
        {"shadow without colon", " a\n\f#SHADOWS\n1 77\n", 10,
         "line 3 is not a shadow line (lines:text)"},
        {"shadow owner zero", " a\n\f#SHADOWS\n0:77\n", 10,
         "line 3 is not a shadow line (lines:text)"},
        {"shadow owner too big", " a\n\f#SHADOWS\n32768:7\n", 10,
         "line 3 is not a shadow line (lines:text)"},
        {"shadow trailing comma", " a\n\f#SHADOWS\n1,:7\n", 10,
         "line 3 is not a shadow line (lines:text)"},
        {"shadow owner twice", " a\n\f#SHADOWS\n1:7\n2,1:8\n", 10,
         "line 4: line 1 has a second shadow line"},
        {"long shadow", " a\n\f#SHADOWS\n1:12345678901\n", 10,
         "line 3 is longer than the width 10 (11 bytes)"},
    };
    for (const auto& c : cases) {
        field_text field;
        std::string message;
        EXPECT_EQ(field_text_parse(c.content, c.width, &field, &message), -1) << c.label;
        EXPECT_EQ(message, c.message) << c.label;
    }
}

TEST(field_text_parse, reads_lines_and_shadows) {
    field_text field;
    std::string message;
    const std::string content = "A first\r\n\n second  \n\f#SHADOWS\n3:  77\n:\n2,5:1\n";
    ASSERT_EQ(field_text_parse(content, 10, &field, &message), 1) << message;
    // Parsing drops the CR but keeps trailing blanks; those go when the field is formatted.
    EXPECT_EQ(field.lines, (std::vector<std::string>{"A first", "", " second  "}));
    EXPECT_FALSE(field.crlf); // not every line ends with CRLF
    ASSERT_EQ(field_text_parse("A x\r\n y\r\n", 10, &field, &message), 1);
    EXPECT_TRUE(field.crlf);
    EXPECT_EQ(field_text_format(field), "A x\r\n y\r\n");
    ASSERT_EQ(field_text_parse(content, 10, &field, &message), 1);
    // Three shadow lines and not six, although this content was parsed into the same field before:
    // a parse replaces what the field held.
    ASSERT_EQ(field.shadows.size(), 3u);
    EXPECT_EQ(field.shadows[0].owners, std::vector<int>{3});
    EXPECT_EQ(field.shadows[0].text, "  77");
    EXPECT_TRUE(field.shadows[1].owners.empty());
    EXPECT_EQ(field.shadows[2].owners, (std::vector<int>{2, 5}));
    // Shadow owner 5 lies past the three text lines, so five lines are needed.
    EXPECT_EQ(field_text_line_need(field), 5);
}

// Blank lines inside the text stay, those at its end go. A NUL or newline byte inside a line
// becomes a blank, as a newline would otherwise split the line when the text is parsed again. An
// empty shadow line without owners is still written, as a bare colon.
TEST(field_text_format, drops_trailing_blanks_and_blank_lines) {
    struct {
        const char* label;
        field_text field;
        std::string expected;
    } cases[] = {
        {"empty", {}, ""},
        {"trailing blanks", {{"A x   ", "    ", " y"}, {}}, "A x\n\n y\n"},
        {"trailing blank lines", {{" x", "   ", ""}, {}}, " x\n"},
        {"label only", {{"B   "}, {}}, "B\n"},
        {"line-breaking bytes", {{std::string(" a\0b\nc", 6)}, {}}, " a b c\n"},
        {"eight-bit bytes", {{" \xfe\x81x"}, {}}, " \xfe\x81x\n"},
        {"shadows", {{" x", ""}, {{{1, 4}, "  77  "}, {{}, ""}}}, " x\n\f#SHADOWS\n1,4:  77\n:\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(field_text_format(c.field), c.expected) << c.label;
}

TEST(field_image, fill_and_read_back_keep_lines_and_shadows) {
    field_text field;
    std::string message;
    const std::string content = "A first\n\n second\n\f#SHADOWS\n3:  77\n:9\n1,2:1\n";
    ASSERT_EQ(field_text_parse(content, 12, &field, &message), 1);
    host_settings settings;
    settings.line_length = 12;
    settings.line_count = 20;
    host_image image;
    ASSERT_EQ(host_image_create(settings, 3, &image), 1);
    field_image_fill(field, &image);
    EXPECT_EQ(std::string(host_image_line(&image, 1), 12), "A first     ");
    EXPECT_EQ(std::string(host_image_line(&image, 21), 12), "  77        ");
    const uint16_t* table = host_image_shadow_table(&image);
    EXPECT_EQ(table[1], 23);
    EXPECT_EQ(table[2], 23);
    EXPECT_EQ(table[3], 21);
    EXPECT_EQ(table[4], 0);

    // A module's writes into lines and shadow lines come back.
    memcpy(host_image_line(&image, 20), " last", 5);
    // Offset 2 leaves a blank after the 9, so this shadow line comes back as ":9 7".
    memcpy(host_image_line(&image, 22) + 2, "7", 1);
    field_text back;
    field_image_read(image, &back);
    host_image_release(&image);
    std::string expected = "A first\n\n second\n";
    for (int j = 4; j < 20; ++j)
        expected += "\n";
    expected += " last\n\f#SHADOWS\n3:  77\n:9 7\n1,2:1\n";
    EXPECT_EQ(field_text_format(back), expected);
}

TEST(field_image_format, formats_the_image_as_the_text_format_does) {
    // Each field is loaded into an image, changed as a module might change it (a line written
    // near the end, NUL and newline bytes, trailing blanks, a shadow byte), and formatted
    // straight from the image; it must equal the format of what is read back, with either
    // line end.
    struct {
        const char* label;
        std::string content;
        int shadows;
    } cases[] = {
        {"empty", "", 0},
        {"lines", "A first\n\n second  \n", 0},
        {"shadows", "A first\n\n second\n\f#SHADOWS\n3:  77\n:9\n1,2,19:1\n", 3},
        {"shadow of the last line only", " x\n\f#SHADOWS\n20:7\n", 1},
        {"full lines", "A123456789ab\nB123456789ab\n", 0},
    };
    for (const auto& c : cases) {
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (crlf ? " crlf" : ""));
            field_text field;
            std::string message;
            ASSERT_EQ(field_text_parse(c.content, 12, &field, &message), 1) << message;
            field.crlf = crlf;
            host_settings settings;
            settings.line_length = 12;
            settings.line_count = 20;
            host_image image;
            ASSERT_EQ(host_image_create(settings, c.shadows, &image), 1);
            field_image_fill(field, &image);
            // The literal has ten bytes, so the 11 copied include its closing NUL, which puts a
            // NUL byte after the z. Without the explicit length the string would stop at the first
            // NUL.
            memcpy(host_image_line(&image, 18), std::string(" a\0b\nc  \0z", 11).data(), 11);
            if (c.shadows > 0) memcpy(host_image_line(&image, 21) + 5, "7", 1);
            field_save_room room;
            ASSERT_EQ(field_save_room_make(image, &room), 1);
            field_text back;
            // field_image_read is given no line end, so the one under test is set by hand for
            // field_text_format.
            back.crlf = crlf;
            field_image_read(image, &back);
            const std::string expected = field_text_format(back);
            EXPECT_EQ(field_image_format(image, crlf, &room), expected);
            size_t line_ends = 0, crlf_ends = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                if (expected[i] == '\n') {
                    ++line_ends;
                    crlf_ends += i > 0 && expected[i - 1] == '\r';
                }
            // With crlf each newline must follow a CR; without it none may.
            EXPECT_EQ(crlf_ends, crlf ? line_ends : 0);
            field_save_room_release(&room);
            host_image_release(&image);
        }
    }
}

class field_file_test : public e2e_test {};

TEST_F(field_file_test, write_replaces_and_keeps_permissions) {
    const std::string p = path("f.edt");
    ASSERT_EQ(e2e_file_write(p, "old\n"), 1);
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    std::string message;
    ASSERT_EQ(field_file_write(p.c_str(), " new\n", &message), 1) << message;
    EXPECT_EQ(e2e_file_read(p), " new\n");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A temporary file left beside the target would show up here.
    EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"f.edt"});
}

TEST_F(field_file_test, failed_write_leaves_nothing_behind) {
    ASSERT_EQ(mkdir(path("taken").c_str(), 0755), 0);
    struct {
        const char* label;
        std::string target;
        std::string message;
    } cases[] = {
        {"no directory", path("nodir/f.edt"),
         "cannot write " + path("nodir/f.edt") + ": No such file or directory"},
        {"target is a directory", path("taken"),
         "cannot write " + path("taken") + ": Is a directory"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(field_file_write(c.target.c_str(), " x\n", &message), -1) << c.label;
        EXPECT_EQ(message, c.message) << c.label;
        // One write fails for lack of a directory, the other because a directory stands in the
        // target's place; neither may leave a file next to that directory or inside it.
        EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"taken"}) << c.label;
        EXPECT_TRUE(e2e_dir_entries(path("taken")).empty()) << c.label;
    }
}

} // namespace
