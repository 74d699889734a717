// The module frame: start-up and command words, edit field access and line references, the
// message area, keys and error-report lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "kit/frame/text_characters.h"
#include "platform/console.h"
#include "tests/support/memory_host.h"

namespace {

host_settings small_settings() {
    host_settings s;
    s.line_length = 73;
    s.line_count = 30;
    s.window_lines = 23;
    s.window_columns = 72;
    s.message_first_row = 20;
    return s;
}

struct frame_test : ::testing::Test {
    memory_host h;
    void open(const std::vector<std::string>& lines, int current = 1,
              host_settings s = small_settings(), int shadows = 0) {
        memory_host_open(&h, s, lines, current, shadows);
    }
    void TearDown() override { memory_host_close(&h); }
    std::vector<std::string> words() {
        return std::vector<std::string>(command_words, command_words + command_word_count);
    }
};

TEST_F(frame_test, command_words_from_the_current_line) {
    struct {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {" STAT DATA1 / more words", {"STAT", "DATA1"}},
        {" STAT DATA1/ x", {"STAT", "DATA1/", "x"}},
        {" CORR DATA1,20", {"CORR", "DATA1", "20"}},
        {"ASTAT X", {"STAT", "X"}},
        {" old words \xfe"
         "DER x^2",
         {"DER", "x^2"}},
    };
    for (const auto& c : cases) {
        open({" first line", c.line}, 2);
        EXPECT_EQ(words(), c.expected) << c.line;
        memory_host_close(&h);
    }
    open({""});
}

TEST_F(frame_test, command_line_keeps_the_first_24_words) {
    std::string line = " W";
    for (int i = 1; i < 30; ++i)
        line += " w" + std::to_string(i);
    host_settings s = small_settings();
    s.line_length = 200;
    open({line}, 1, s);
    ASSERT_EQ(command_word_count, 24);
    EXPECT_STREQ(command_words[23], "w23");
    // The rest of the line stays unsplit after the 24th word's terminator.
    EXPECT_EQ(std::string(command_words[23] + 4).substr(0, 24), "w24 w25 w26 w27 w28 w29 ");
}

TEST(split_words, separators_and_maximum) {
    char text[] = " X,,Y  Z ";
    char* w[24];
    ASSERT_EQ(split_words(text, w, 24), 3);
    EXPECT_STREQ(w[0], "X");
    EXPECT_STREQ(w[1], "Y");
    EXPECT_STREQ(w[2], "Z");
    char text2[] = " X,,Y  Z ";
    ASSERT_EQ(split_words(text2, w, 2), 2);
    EXPECT_STREQ(w[1], "Y");
    EXPECT_STREQ(w[1] + 2, " Z ");
    char text3[] = "X=f(a, b) TO D";
    ASSERT_EQ(split_words_nested(text3, w, 24), 3);
    EXPECT_STREQ(w[0], "X=f(a, b)");
    EXPECT_STREQ(w[1], "TO");
    EXPECT_STREQ(w[2], "D");
}

TEST_F(frame_test, line_references) {
    std::vector<std::string> lines(20, " text");
    lines[4] = "A text";   // line 5
    lines[7] = "0 label";  // line 8
    lines[11] = "A again"; // line 12
    lines[15] = "B last";  // line 16
    for (int j = 17; j <= 20; ++j)
        lines[j - 1] = " ";
    open(lines, 6);
    struct {
        const char* word;
        int lowest;
        int expected;
    } cases[] = {
        // "012" is the label 0 (line 8) with offset 12; "A+2" from lowest 10 searches from
        // line 8 and finds line 12; "A5" is a label and one more character: the label's line.
        {"7", 1, 7},      {"30", 1, 30},   {"012", 1, 20},  {"end", 1, 16},  {"end-3", 1, 13},
        {"END+1", 1, 17}, {"CUR", 1, 6},   {"cur+1", 1, 7}, {"CUR-2", 1, 4}, {"A", 1, 5},
        {"A+2", 1, 7},    {"A+2", 10, 14}, {"A5", 1, 5},    {"B-20", 1, 0},  {"Z", 1, 0},
        {"A+30", 1, 0},   {"4", 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit_line_number(c.word, c.lowest, 0), c.expected) << c.word << " " << c.lowest;
}

TEST_F(frame_test, end_of_a_blank_field_is_zero_without_message) {
    open({});
    EXPECT_EQ(edit_field_last_line(), 0);
    EXPECT_EQ(edit_line_number("END", 1, 1), 0);
    EXPECT_EQ(memory_host_row(&h, 25).find("not found"), std::string::npos);
}

TEST_F(frame_test, bad_reference_is_reported) {
    open({" x"});
    EXPECT_EQ(edit_line_number("Q+1", 1, 1), 0);
    EXPECT_EQ(host_link.message_shadow, '7');
    EXPECT_EQ(memory_host_row(&h, 24).substr(0, 21), "Line 'Q+1' not found!");
    EXPECT_EQ(memory_host_row(&h, 25).substr(0, 14), "Press any key!");
    // A number out of range is reported whatever the flag says.
    EXPECT_EQ(edit_line_number("99", 1, 0), 0);
    EXPECT_EQ(memory_host_row(&h, 24).substr(0, 20), "Line '99' not found!");
}

TEST_F(frame_test, writing_lines) {
    host_settings s = small_settings();
    open({" abc"}, 1, s, 2);
    edit_line_write(std::string(100, 'x').c_str(), 1, 70);
    EXPECT_EQ(memory_host_line(&h, 1), " abc" + std::string(66, ' ') + "xxx");
    edit_line_write("SH", 31, 1); // a shadow line
    EXPECT_EQ(memory_host_line(&h, 31), " SH");
    edit_line_write("no", 33, 1);
    EXPECT_EQ(memory_host_row(&h, 24).substr(0, 23), "Line number error! (33)");
    EXPECT_EQ(edit_line_find("abc", nullptr, 1), 1);
    EXPECT_EQ(edit_line_find("abc", "x", 1), -1);
    EXPECT_EQ(edit_line_find("abc", nullptr, 2), -1);
}

TEST_F(frame_test, messages_wrap_scroll_and_cut) {
    open({" x"});
    cursor_set(25, 1);
    screen_print(std::string(100, 'a').c_str());
    // The row scrolled up once: 80 characters on row 24, 20 on row 25.
    EXPECT_EQ(memory_host_row(&h, 24), std::string(80, 'a'));
    EXPECT_EQ(memory_host_row(&h, 25), std::string(20, 'a') + std::string(60, ' '));
    int row, column;
    cursor_get(&row, &column);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(column, 21);
    // Rows above the message area are never scrolled.
    EXPECT_EQ(memory_host_row(&h, 19), std::string(80, ' '));
    std::string long_message = "\n" + std::string(299, 'b');
    screen_print(long_message.c_str());
    cursor_get(&row, &column);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(column, 254 - 240 + 1); // 254 b's after the newline: rows of 80, 80, 80, 14
}

// A text over many rows ends as if written row by row with a scroll at each row below the
// area: each row's part goes up with the rows after it, parts that go beyond the top of the
// area are lost, and the rows above it keep what they hold.
TEST_F(frame_test, long_texts_scroll_as_row_by_row) {
    struct long_case {
        const char* label;
        int row, column;
        std::string text;
        std::vector<std::string> rows; // rows 19 .. 25 afterwards
        int end_row, end_column;
    };
    auto rows_of = [](const std::string& letters) {
        std::string text;
        for (char c : letters)
            text += std::string(80, c);
        return text;
    };
    const std::string blank(80, ' ');
    const long_case cases[] = {
        {"three scrolls",
         23,
         41,
         std::string(40, 'a') + rows_of("bcde") + std::string(10, 'f'),
         {blank, std::string(40, ' ') + std::string(40, 'a'), std::string(80, 'b'),
          std::string(80, 'c'), std::string(80, 'd'), std::string(80, 'e'),
          std::string(10, 'f') + std::string(70, ' ')},
         25,
         11},
        {"parts beyond the top",
         20,
         1,
         rows_of("ghijklmno"),
         {blank, std::string(80, 'j'), std::string(80, 'k'), std::string(80, 'l'),
          std::string(80, 'm'), std::string(80, 'n'), std::string(80, 'o')},
         25,
         81},
        {"more rows than are laid out at once",
         25,
         1,
         rows_of("ABCDEFGHIJKLMNOPQRST") + "z",
         {blank, std::string(80, 'P'), std::string(80, 'Q'), std::string(80, 'R'),
          std::string(80, 'S'), std::string(80, 'T'), "z" + std::string(79, ' ')},
         25,
         2},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.label);
        open({" x"});
        cursor_set(c.row, c.column);
        screen_text(c.text.c_str(), 0);
        for (int r = 19; r <= 25; ++r)
            EXPECT_EQ(memory_host_row(&h, r), c.rows[r - 19]) << "row " << r;
        int row, column;
        cursor_get(&row, &column);
        EXPECT_EQ(row, c.end_row);
        EXPECT_EQ(column, c.end_column);
        memory_host_close(&h);
    }
    open({""});
}

// A text that fills its row exactly leaves the cursor after the last column; more text goes on
// at column 1 of the next row, none of it lost past the width.
TEST_F(frame_test, text_after_a_full_row_starts_the_next_row) {
    open({" x"});
    cursor_set(25, 1);
    screen_print(std::string(80, 'a').c_str());
    int row, column;
    cursor_get(&row, &column);
    EXPECT_EQ(column, 81);
    screen_print("bc");
    EXPECT_EQ(memory_host_row(&h, 24), std::string(80, 'a'));
    EXPECT_EQ(memory_host_row(&h, 25), "bc" + std::string(78, ' '));
    cursor_get(&row, &column);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(column, 3);
}

// The reference in the message is cut only where the whole message is cut, at 255 characters.
TEST_F(frame_test, long_bad_reference_is_cut_with_its_message) {
    open({" x"});
    std::string word = "Q" + std::string(249, 'x');
    EXPECT_EQ(edit_line_number(word.c_str(), 1, 1), 0);
    // "Line '" and 248 characters of the word fill rows of 80, 80, 80 and 14.
    EXPECT_EQ(memory_host_row(&h, 21), "Line 'Q" + std::string(73, 'x'));
    EXPECT_EQ(memory_host_row(&h, 24), std::string(14, 'x') + std::string(66, ' '));
    EXPECT_EQ(memory_host_row(&h, 25).substr(0, 14), "Press any key!");
}

TEST_F(frame_test, keys_during_output) {
    open({" x"});
    auto* header = host_block_current();
    header->keys_scripted = 1;
    header->key_count = 2;
    header->key_next = 0;
    header->keys[0] = 'q';
    header->keys[1] = 'r';
    host_link.interrupt_check = 1;
    screen_print("\nhello");
    EXPECT_EQ(key_read(), 'q'); // pushed back, not lost
    host_link.interrupt_check = 0;
    screen_print("\nagain");
    EXPECT_EQ(key_read(), 'r'); // left waiting for the next read
    EXPECT_EQ(key_read(), key_enter);
    header->key_count = 2;
    header->key_next = 0;
    header->keys[0] = ' ';
    header->keys[1] = 'y';
    host_link.interrupt_check = 1;
    screen_print("\nmore");
    EXPECT_EQ(memory_host_row(&h, 24).substr(0, 27), "Continue operation (Y/N)? Y");
}

TEST_F(frame_test, answer_n_ends_the_module_with_status_1) {
    open({" x"});
    auto* header = host_block_current();
    header->keys_scripted = 1;
    header->key_count = 2;
    header->keys[0] = ' ';
    header->keys[1] = 'n';
    host_link.interrupt_check = 1;
    EXPECT_EXIT(screen_print("\nwork"), ::testing::ExitedWithCode(1), "");
}

// Message text takes the attribute of message_shadow from the shadow attribute table, and so
// does the row a scroll brings in; rows written earlier keep theirs.
TEST_F(frame_test, messages_in_the_attribute_of_their_shadow) {
    open({" x"});
    unsigned char* attributes = host_link.shadow_attributes;
    attributes[static_cast<unsigned char>(' ')] = 0x07;
    attributes[static_cast<unsigned char>('7')] = 0x4e;
    attributes[static_cast<unsigned char>('1')] = 0x1f;
    auto* header = reinterpret_cast<host_block_header*>(h.image.memory.base);
    const unsigned char* video = h.image.memory.base + header->video;
    auto attribute = [&](int row, int column) {
        return static_cast<int>(video[((row - 1) * 80 + column - 1) * 2 + 1]);
    };
    cursor_set(24, 1);
    host_link.message_shadow = '1';
    screen_print("one");
    host_link.message_shadow = '7';
    screen_print("\ntwo");
    EXPECT_EQ(memory_host_row(&h, 24).substr(0, 3), "one");
    EXPECT_EQ(memory_host_row(&h, 25).substr(0, 3), "two");
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(attribute(24, c), 0x1f) << c;
        EXPECT_EQ(attribute(25, c), 0x4e) << c;
    }
    EXPECT_EQ(attribute(24, 4), 0x07); // never written
    // The next row scrolls the area: "one" goes up with its attribute, and the new last row is
    // blank in the attribute of the shadow at that moment.
    host_link.message_shadow = '1';
    screen_print("\n");
    EXPECT_EQ(memory_host_row(&h, 23).substr(0, 3), "one");
    EXPECT_EQ(attribute(23, 1), 0x1f);
    EXPECT_EQ(attribute(24, 1), 0x4e);
    EXPECT_EQ(memory_host_row(&h, 25), std::string(80, ' '));
    for (int c = 1; c <= 80; ++c)
        EXPECT_EQ(attribute(25, c), 0x1f) << c;
}

TEST_F(frame_test, display_off_moves_the_cursor_only) {
    open({" x"});
    host_link.display_off = 1;
    cursor_set(25, 1);
    screen_print("quiet");
    EXPECT_EQ(memory_host_row(&h, 25), std::string(80, ' '));
    int row, column;
    cursor_get(&row, &column);
    EXPECT_EQ(column, 6);
    // On the last row of the message area a new row scrolls nothing either: the rows keep
    // what they showed, and the cursor stays on the last row.
    host_link.display_off = 0;
    cursor_set(24, 1);
    screen_print("shown");
    host_link.display_off = 1;
    cursor_set(25, 1);
    screen_print("\nquiet\nagain");
    EXPECT_EQ(memory_host_row(&h, 24), "shown" + std::string(75, ' '));
    EXPECT_EQ(memory_host_row(&h, 25), std::string(80, ' '));
    cursor_get(&row, &column);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(column, 6);
}

TEST_F(frame_test, error_report_line) {
    open({" x"});
    error_report(3, "VARFIND", "Variable X not found!");
    EXPECT_STREQ(host_link.report_buffer, "\376\376\376@3@VARFIND@Variable X not found!@");
}

TEST(host_link_bind, refuses_a_table_outside_the_block) {
    host_image image;
    ASSERT_EQ(host_image_create(host_settings{}, 0, &image), 1);
    host_memory_use(&image.memory);
    char message[256];
    std::string outside = std::to_string(image.memory.size - 8);
    EXPECT_EQ(host_link_bind_checked(outside.c_str(), message, sizeof message), -1);
    EXPECT_EQ(host_link_bind_checked("x", message, sizeof message), -1);
    // An entry pointing outside the block.
    uint32_t far = image.memory.size + 100;
    memcpy(image.memory.base + image.table + 4 * 13, &far, 4);
    EXPECT_EQ(host_link_bind_checked(host_image_argument(&image).c_str(), message, sizeof message),
              -1);
    EXPECT_NE(std::string(message).find("entry 13"), std::string::npos);
    host_memory_use(nullptr);
    host_image_release(&image);
}

// Characters of 8-bit texts: well-formed UTF-8 sequences, any other byte alone.
TEST(text_characters, measured_cut_and_fitted) {
    struct {
        const char* label;
        std::string text;
        size_t first;      // bytes of the first character
        size_t characters; // characters of the whole text
        size_t cut3;       // bytes of its first 3 characters
        size_t within5;    // bytes of its longest start of whole characters within 5 bytes
    } cases[] = {
        {"ascii", "Helsinki", 1, 8, 3, 5},
        {"two-byte letters", "\xc3\x84\xc3\x96\xc3\x9c\xc3\x84", 2, 4, 6, 4},
        {"three and four bytes", "\xe2\x82\xac\xf0\x9f\x98\x80x", 3, 3, 8, 3},
        {"mixed", "a\xc3\x84\xc3\x96\xc3\x9c", 1, 4, 5, 5},
        {"lone lead byte",
         "\xc3"
         "ab",
         1, 3, 3, 3},
        {"latin-1 letter", "P\xe4ij\xe4t", 1, 6, 3, 5},
        {"overlong form", "\xe0\x80\x80", 1, 3, 3, 3},
        {"surrogate", "\xed\xa0\x80", 1, 3, 3, 3},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 1, 4, 3, 4},
        {"cut short", "\xe2\x82", 1, 2, 2, 2},
        {"empty", "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const char* t = c.text.data();
        const size_t n = c.text.size();
        EXPECT_EQ(text_character_bytes(t, n), c.first);
        EXPECT_EQ(text_characters_count(t, n), c.characters);
        EXPECT_EQ(text_characters_cut(t, n, 3), c.cut3);
        EXPECT_EQ(text_bytes_cut(t, n, 5), c.within5);
    }
    // A column of 8 characters: P, a-umlaut, i, j, a-umlaut, t, -, H of Paijat-Hame (10 bytes).
    const text_column cut = text_column_fit("P\xc3\xa4ij\xc3\xa4t-H\xc3\xa4me", 8);
    EXPECT_EQ(cut.bytes, 10);
    EXPECT_EQ(cut.blanks, 0);
    const text_column padded = text_column_fit("\xc3\x84\xc3\x96", 8);
    EXPECT_EQ(padded.bytes, 4);
    EXPECT_EQ(padded.blanks, 6);
    EXPECT_EQ(text_column_fit("abc", 0).bytes, 0);
}

} // namespace
