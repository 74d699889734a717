// The editor's text: edits of lines and their shadow lines, the field's fixed size, undo,
// cut and paste, search, and the screen layout.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/edit_buffer.h"
#include "host/edit_layout.h"

namespace {

// Column 0 holds the label and the text runs from column 1 to 11, so " abcdefghijk" with its 12
// characters is a full line.
constexpr int width = 12;

// A buffer of line_count lines of width 12 holding the lines (shadows: owner lists and text).
edit_buffer buffer_make(const std::vector<std::string>& lines, int line_count = 6,
                        const std::vector<field_shadow>& shadows = {}) {
    // The field may hold fewer lines than line_count. The rest is room to grow: a case with two
    // lines can still take four more before an insert is refused.
    field_text field;
    field.lines = lines;
    field.shadows = shadows;
    edit_buffer b;
    edit_buffer_open(&b, field, width, line_count);
    return b;
}

// The field's lines without their trailing blanks.
std::vector<std::string> lines_of(const edit_buffer& b) {
    std::vector<std::string> out;
    // A blank line gives npos, and npos + 1 wraps to 0, so it becomes an empty string. The field's
    // unused lines at the end do not come back, so a field of six lines with one in use compares
    // equal to a list of one.
    for (const std::string& line : edit_buffer_field(b).lines)
        out.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return out;
}

// The saved form of the field, shadow section included.
std::string saved(const edit_buffer& b) {
    return field_text_format(edit_buffer_field(b));
}

// One editing step: a key's operation at a cursor position.
enum step_kind { type_text, backspace, delete_key, split, insert_line, delete_line };

// The default text lets the steps that type nothing be written with a kind, a line and a column.
struct step {
    step_kind kind;
    int line;
    int column;
    std::string text = ""; // type_text
};

// Places the cursor and then does the one operation, passing on its result: 1 when done, -1 when
// refused. Typing stops at the first refused byte, and bytes typed before that one stay in the
// buffer.
int step_do(edit_buffer* b, const step& s) {
    edit_cursor_set(b, s.line, s.column);
    switch (s.kind) {
    case type_text:
        // Plain char may be signed, so without the cast a byte from 0x80 up would reach the editor
        // as a negative number.
        for (char c : s.text)
            if (edit_byte_type(b, static_cast<unsigned char>(c)) != 1) return -1;
        return 1;
    case backspace:
        return edit_backspace(b);
    case delete_key:
        return edit_delete(b);
    case split:
        return edit_line_split(b);
    case insert_line:
        return edit_line_insert(b);
    case delete_line:
        return edit_line_delete(b);
    }
    // Reached only with a kind outside the enum, since the cases above all return.
    return -1;
}

TEST(edit_buffer, edits_of_lines) {
    // A refused step must leave both text and cursor as they were. A join drops the label column
    // of the lower line: " ab" and " cd" give " abcd", while " abcdefgh" and " 1234" would need 8
    // + 4 text columns and there are 11. Deleting at column 5 of " ab" first fills columns 3 and 4
    // with blanks, so the "cd" lands at 5 and the label L is lost. A split gives the new line a
    // blank label column and puts the cursor at its column 1.
    struct {
        const char* label;
        std::vector<std::string> lines;
        step s;
        int result;
        std::vector<std::string> after;
        int line, column; // the cursor afterwards
    } cases[] = {
        {"insert", {" abc"}, {type_text, 1, 2, "XY"}, 1, {" aXYbc"}, 1, 4},
        {"label", {" abc"}, {type_text, 1, 0, "A"}, 1, {"Aabc"}, 1, 1},
        {"insert into a full line",
         {" abcdefghijk"},
         {type_text, 1, 3, "X"},
         -1,
         {" abcdefghijk"},
         1,
         3},
        {"backspace", {" abc"}, {backspace, 1, 3}, 1, {" ac"}, 1, 2},
        {"backspace joins to the line above",
         {" ab", " cd"},
         {backspace, 2, 1},
         1,
         {" abcd"},
         1,
         3},
        {"backspace on the first line", {" ab"}, {backspace, 1, 1}, -1, {" ab"}, 1, 1},
        {"join that does not fit",
         {" abcdefgh", " 1234"},
         {backspace, 2, 1},
         -1,
         {" abcdefgh", " 1234"},
         2,
         1},
        {"delete", {" abc"}, {delete_key, 1, 1}, 1, {" bc"}, 1, 1},
        {"delete after the end joins",
         {" ab", "Lcd", " e"},
         {delete_key, 1, 5},
         1,
         {" ab  cd", " e"},
         1,
         5},
        {"delete the label", {"Aab"}, {delete_key, 1, 0}, 1, {" ab"}, 1, 0},
        {"split", {"Aabcd", " e"}, {split, 1, 3}, 1, {"Aab", " cd", " e"}, 2, 1},
        {"insert a line", {" a", " b"}, {insert_line, 2, 4}, 1, {" a", "", " b"}, 2, 4},
        {"delete a line", {" a", " b", " c"}, {delete_line, 2, 1}, 1, {" a", " c"}, 2, 1},
        {"the field is full",
         {" 1", " 2", " 3", " 4", " 5", " 6"},
         {insert_line, 1, 1},
         -1,
         {" 1", " 2", " 3", " 4", " 5", " 6"},
         1,
         1},
        {"split on a full field",
         {" 1", " 2", " 3", " 4", " 5", " 6"},
         {split, 1, 2},
         -1,
         {" 1", " 2", " 3", " 4", " 5", " 6"},
         1,
         2},
        {"insert with a blank last line",
         {" 1", " 2", " 3", " 4", " 5", ""},
         {insert_line, 1, 1},
         1,
         {"", " 1", " 2", " 3", " 4", " 5"},
         1,
         1},
    };
    for (const auto& c : cases) {
        // A fresh buffer for each case keeps the undo history empty, which the check after a
        // refused edit depends on.
        edit_buffer b = buffer_make(c.lines);
        EXPECT_EQ(step_do(&b, c.s), c.result) << c.label;
        EXPECT_EQ(lines_of(b), c.after) << c.label;
        EXPECT_EQ(b.line, c.line) << c.label;
        EXPECT_EQ(b.column, c.column) << c.label;
        EXPECT_EQ(edit_buffer_modified(b), c.result == 1 ? 1 : 0) << c.label;
        if (c.result != 1) {
            EXPECT_FALSE(b.message.empty()) << c.label;
            EXPECT_EQ(edit_undo(&b), -1) << c.label; // a refused edit leaves no undo step
        }
    }
}

// Starting at column 9, w, x and y fill columns 9, 10 and 11. The cursor cannot go past 11, so z
// replaces y and the call still returns 1, where inserting into a full line is refused.
TEST(edit_buffer, overwrite_replaces_and_stops_at_the_last_column) {
    edit_buffer b = buffer_make({" abc"});
    b.overwrite = 1;
    edit_cursor_set(&b, 1, 9);
    for (char c : std::string("wxyz"))
        ASSERT_EQ(edit_byte_type(&b, static_cast<unsigned char>(c)), 1);
    EXPECT_EQ(lines_of(b), (std::vector<std::string>{" abc     wxz"}));
    EXPECT_EQ(b.column, width - 1);
}

// Shadow lines go with the characters of their line and with the line itself; a shared one
// is copied before it changes, and one that no line used when loaded is kept.
TEST(edit_buffer, shadows_follow_their_lines) {
    const std::vector<field_shadow> shadows = {{{1, 3}, " 77"}, {{}, " spare"}, {{2}, "  1"}};
    edit_buffer b = buffer_make({" abc", " def", " ghi"}, 6, shadows);
    EXPECT_EQ(saved(b), " abc\n def\n ghi\n\f#SHADOWS\n1,3: 77\n: spare\n2:  1\n");

    edit_cursor_set(&b, 1, 1);
    ASSERT_EQ(edit_byte_type(&b, 'X'), 1); // line 1 gets its own copy, shifted
    EXPECT_EQ(saved(b), " Xabc\n def\n ghi\n\f#SHADOWS\n3: 77\n: spare\n2:  1\n1:  77\n");

    edit_cursor_set(&b, 2, 0);
    ASSERT_EQ(edit_line_insert(&b), 1); // the lines below move, their shadows with them
    EXPECT_EQ(saved(b), " Xabc\n\n def\n ghi\n\f#SHADOWS\n4: 77\n: spare\n3:  1\n1:  77\n");

    edit_cursor_set(&b, 3, 2);
    ASSERT_EQ(edit_line_split(&b), 1); // " d" | "ef": the shadow's 1 goes with the "e"
    EXPECT_EQ(saved(b), " Xabc\n\n d\n ef\n ghi\n\f#SHADOWS\n5: 77\n: spare\n3:\n1:  77\n4: 1\n");

    edit_cursor_set(&b, 5, 1);
    ASSERT_EQ(edit_line_delete(&b), 1); // its shadow line goes with it; the spare one stays
    // Two entries could look ownerless here: the one that just lost its last line is dropped, the
    // one loaded without an owner is kept.
    EXPECT_EQ(saved(b), " Xabc\n\n d\n ef\n\f#SHADOWS\n: spare\n3:\n1:  77\n4: 1\n");

    // Typing, line insert, split and line delete are one step each, so four undos lead back to the
    // loaded field, with the shared shadow whole again and the buffer unmodified.
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(edit_undo(&b), 1);
    EXPECT_EQ(saved(b), " abc\n def\n ghi\n\f#SHADOWS\n1,3: 77\n: spare\n2:  1\n");
    EXPECT_EQ(edit_buffer_modified(b), 0);
}

TEST(edit_buffer, undo_takes_typing_on_a_line_as_one_step) {
    edit_buffer b = buffer_make({" one", " two"});
    edit_cursor_set(&b, 1, 4);
    for (char c : std::string(" more"))
        ASSERT_EQ(edit_byte_type(&b, static_cast<unsigned char>(c)), 1);
    ASSERT_EQ(edit_backspace(&b), 1);
    edit_cursor_set(&b, 2, 1);
    ASSERT_EQ(edit_byte_type(&b, '2'), 1);
    // Saving marks the present text as unmodified but keeps the undo steps, so undoing past this
    // point makes the buffer differ from the saved text again.
    edit_buffer_saved(&b);
    EXPECT_EQ(lines_of(b), (std::vector<std::string>{" one mor", " 2two"}));

    ASSERT_EQ(edit_undo(&b), 1);
    EXPECT_EQ(lines_of(b), (std::vector<std::string>{" one mor", " two"}));
    EXPECT_EQ(edit_buffer_modified(b), 1); // back before the save
    ASSERT_EQ(edit_undo(&b), 1);
    EXPECT_EQ(lines_of(b), (std::vector<std::string>{" one", " two"}));
    // The cursor returns to where the undone step began, before the first typed character.
    EXPECT_EQ(b.line, 1);
    EXPECT_EQ(b.column, 4);
    EXPECT_EQ(edit_undo(&b), -1);
}

// Redo does again what undo took back, line splits and shadows included, with the cursor
// where the change left it; a new change forgets the undone steps; and a text reached by
// undo then a different change is not taken for the one that was saved.
TEST(edit_buffer, redo_after_undo) {
    edit_buffer b = buffer_make({" one", " two"}, 6, {{{2}, "  77"}});
    const std::string loaded = saved(b);
    edit_cursor_set(&b, 2, 2);
    ASSERT_EQ(edit_line_split(&b), 1);
    ASSERT_EQ(edit_byte_type(&b, 'x'), 1);
    const std::string changed = saved(b);
    EXPECT_EQ(changed, " one\n t\n xwo\n\f#SHADOWS\n2:\n3:  77\n");
    ASSERT_EQ(edit_undo(&b), 1);
    ASSERT_EQ(edit_undo(&b), 1);
    EXPECT_EQ(saved(b), loaded);
    EXPECT_EQ(edit_buffer_modified(b), 0);
    ASSERT_EQ(edit_redo(&b), 1);
    ASSERT_EQ(edit_redo(&b), 1);
    EXPECT_EQ(saved(b), changed);
    EXPECT_EQ(b.line, 3);
    EXPECT_EQ(b.column, 2);
    EXPECT_EQ(edit_redo(&b), -1);
    EXPECT_EQ(b.message, "Nothing to redo");

    // Saved, undone, changed otherwise: modified, and nothing left to redo.
    edit_buffer_saved(&b);
    ASSERT_EQ(edit_undo(&b), 1);
    edit_cursor_set(&b, 1, 4);
    ASSERT_EQ(edit_byte_type(&b, 'y'), 1);
    EXPECT_EQ(edit_buffer_modified(b), 1);
    EXPECT_EQ(edit_redo(&b), -1);
}

// A paste is one change at the cursor: its first line joins the cursor's line, the text after
// the cursor (and its shadow characters) follows its last line; a paste that does not fit is
// refused whole.
TEST(edit_buffer, pasted_text_goes_in_whole_or_not_at_all) {
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::vector<field_shadow> shadows;
        int line, column;
        std::string text;
        std::string saved; // "" when refused
        int cursor_line, cursor_column;
        std::string message;
    } cases[] = {
        {"into a line", {" one two"}, {}, 1, 5, "ab", " one abtwo\n", 1, 7, ""},
        {"lines, the tail after the last",
         {" one two"},
         {},
         1,
         5,
         "alpha\nbe",
         " one alpha\n betwo\n",
         2,
         3,
         ""},
        {"ending with a line end", {" ab"}, {}, 1, 2, "x\n", " ax\n b\n", 2, 1, ""},
        {"from the control column", {" ab"}, {}, 1, 0, "x", " xab\n", 1, 2, ""},
        {"past the end of the text", {" ab"}, {}, 1, 5, "x", " ab  x\n", 1, 6, ""},
        {"shadow characters go with the tail",
         {" abcd"},
         {{{1}, "  77"}},
         1,
         2,
         "X\nY",
         " aX\n Ybcd\n\f#SHADOWS\n1:\n2:  77\n",
         2,
         2,
         ""},
        {"a line too long",
         {" one two"},
         {},
         1,
         5,
         "abcdef",
         "",
         1,
         5,
         "The paste does not fit: its line 1 would make line 1 longer than 11 columns"},
        {"no room for its lines",
         {" a", " b", " c", " d", " e", " f"},
         {},
         1,
         2,
         "x\ny",
         "",
         1,
         2,
         "The paste does not fit: the field has no room for 1 more lines"},
    };
    for (const auto& c : cases) {
        edit_buffer b = buffer_make(c.lines, 6, c.shadows);
        const std::string before = saved(b);
        edit_cursor_set(&b, c.line, c.column);
        const int pasted = edit_text_paste(&b, c.text);
        EXPECT_EQ(pasted, c.saved.empty() ? -1 : 1) << c.label;
        EXPECT_EQ(saved(b), c.saved.empty() ? before : c.saved) << c.label;
        EXPECT_EQ(b.line, c.cursor_line) << c.label;
        EXPECT_EQ(b.column, c.cursor_column) << c.label;
        if (!c.message.empty()) {
            EXPECT_EQ(b.message, c.message) << c.label;
        }
        if (pasted == 1) {
            ASSERT_EQ(edit_undo(&b), 1) << c.label;
            EXPECT_EQ(saved(b), before) << c.label; // one step
        }
    }
}

TEST(edit_buffer, cut_lines_gather_and_paste) {
    edit_buffer b = buffer_make({" a", " b", " c", " d"}, 6, {{{2}, " 7"}});
    edit_cursor_set(&b, 2, 1);
    ASSERT_EQ(edit_line_cut(&b), 1);
    ASSERT_EQ(edit_line_cut(&b), 1); // the next one joins the cut lines
    EXPECT_EQ(lines_of(b), (std::vector<std::string>{" a", " d"}));
    edit_cursor_set(&b, 3, 1);
    ASSERT_EQ(edit_lines_paste(&b), 1);
    ASSERT_EQ(edit_lines_paste(&b), 1);
    EXPECT_EQ(saved(b), " a\n d\n b\n c\n b\n c\n\f#SHADOWS\n5: 7\n3: 7\n");
    EXPECT_EQ(edit_lines_paste(&b), -1); // six lines are all the field has
    // While cut_open is set, a cut adds to the lines cut before. Clearing it makes the next cut
    // replace them, so one line is left instead of three.
    b.cut_open = 0;
    edit_cursor_set(&b, 1, 1);
    ASSERT_EQ(edit_line_cut(&b), 1); // a new cut starts afresh
    EXPECT_EQ(b.cut.size(), 1u);
}

TEST(edit_buffer, search_goes_on_from_the_top) {
    edit_buffer b = buffer_make({" CORR X", " DER x", " CORR Y"});
    struct {
        int line, column;
        std::string text;
        int result, found_line, found_column;
    } cases[] = {
        {1, 1, "CORR", 1, 3, 1}, {3, 1, "CORR", 1, 1, 1},    {1, 3, "DER", 1, 2, 1},
        {2, 1, "DER", 1, 2, 1},  {1, 1, "LINREG", -1, 1, 1},
    };
    for (const auto& c : cases) {
        edit_cursor_set(&b, c.line, c.column);
        EXPECT_EQ(edit_search(&b, c.text), c.result) << c.text << " from " << c.line;
        EXPECT_EQ(b.line, c.found_line) << c.text << " from " << c.line;
        EXPECT_EQ(b.column, c.found_column) << c.text << " from " << c.line;
    }
}

TEST(edit_buffer, utf8_characters_move_and_go_whole) {
    // Columns count bytes: J is at 1, the a-umlaut takes 2 and 3, and r is at 4.
    edit_buffer b = buffer_make({" J\xc3\xa4rvi"});
    b.utf8 = 1;
    edit_cursor_set(&b, 1, 2);
    edit_cursor_step(&b, 1);
    EXPECT_EQ(b.column, 4); // over both bytes of the a-umlaut
    edit_cursor_step(&b, -1);
    EXPECT_EQ(b.column, 2);
    edit_cursor_set(&b, 1, 3); // inside the character: its first byte
    EXPECT_EQ(b.column, 2);
    // Both bytes must go together, since removing one would leave a broken character in the line.
    // The backspace from column 4 below takes the same two and ends at 2.
    ASSERT_EQ(edit_delete(&b), 1);
    EXPECT_EQ(lines_of(b), (std::vector<std::string>{" Jrvi"}));
    ASSERT_EQ(edit_undo(&b), 1);
    edit_cursor_set(&b, 1, 4);
    ASSERT_EQ(edit_backspace(&b), 1);
    EXPECT_EQ(lines_of(b), (std::vector<std::string>{" Jrvi"}));
    EXPECT_EQ(b.column, 2);
}

TEST(edit_buffer, module_results_are_one_undo_step) {
    edit_buffer b = buffer_make({" DER x^2"});
    edit_cursor_set(&b, 1, 5);
    field_text after;
    after.lines = {" DER x^2", "  2*x"};
    after.shadows = {{{}, " spare"}};
    // Replaces lines and shadows together and leaves the cursor where it was, so a single undo
    // takes back the result line and the added shadow.
    edit_buffer_field_set(&b, after);
    EXPECT_EQ(saved(b), " DER x^2\n  2*x\n\f#SHADOWS\n: spare\n");
    EXPECT_EQ(b.line, 1);
    EXPECT_EQ(b.column, 5);
    ASSERT_EQ(edit_undo(&b), 1);
    EXPECT_EQ(saved(b), " DER x^2\n");
}

TEST(edit_layout, screen_parts_and_small_terminals) {
    struct {
        int rows, columns, line_count, window_columns;
        int shown, status; // message rows wanted, status rows wanted
        int too_small, edit_rows, text_left, text_columns, message_top, message_rows, status_rows;
    } cases[] = {
        {24, 80, 1000, 72, 10, 1, 0, 13, 7, 73, 13, 10, 1},
        {30, 100, 99, 72, 10, 1, 0, 19, 5, 95, 19, 10, 1},
        {14, 80, 1000, 72, 10, 1, 0, 3, 7, 73, 3, 10, 1},
        {13, 80, 1000, 72, 10, 1, 1, 2, 7, 73, 2, 10, 1},
        {24, 79, 1000, 72, 10, 1, 1, 13, 7, 72, 13, 10, 1},
        {24, 60, 1000, 52, 10, 1, 0, 13, 7, 53, 13, 10, 1},
        // The message area folded away, shrunk to a module's output, or larger than it is.
        {24, 80, 1000, 72, 0, 1, 0, 23, 7, 73, 23, 0, 1},
        {24, 80, 1000, 72, 3, 2, 0, 19, 7, 73, 19, 3, 2},
        {24, 80, 1000, 72, 40, 1, 0, 13, 7, 73, 13, 10, 1},
        // Status rows beyond the first never take the smallest window's rows.
        {14, 80, 1000, 72, 10, 3, 0, 3, 7, 73, 3, 10, 1},
        {15, 80, 1000, 72, 10, 3, 0, 3, 7, 73, 3, 10, 2},
    };
    for (const auto& c : cases) {
        edit_layout l = edit_layout_compute(c.rows, c.columns, c.line_count, 23, 16,
                                            c.window_columns, c.shown, c.status);
        const std::string label = std::to_string(c.rows) + "x" + std::to_string(c.columns) +
                                  " shown " + std::to_string(c.shown) + " status " +
                                  std::to_string(c.status);
        EXPECT_EQ(l.too_small, c.too_small) << label;
        EXPECT_EQ(l.edit_rows, c.edit_rows) << label;
        EXPECT_EQ(l.text_left, c.text_left) << label;
        EXPECT_EQ(l.text_columns, c.text_columns) << label;
        EXPECT_EQ(l.message_top, c.message_top) << label;
        EXPECT_EQ(l.message_rows, c.message_rows) << label;
        EXPECT_EQ(l.message_first, 25 - c.message_rows + 1) << label;
        EXPECT_EQ(l.status_rows, c.status_rows) << label;
        EXPECT_EQ(l.status_row, c.rows - c.status_rows) << label;
        EXPECT_EQ(l.message_top + l.message_rows, l.status_row) << label;
    }
}

TEST(edit_layout, attributes_become_colours) {
    // The low four bits are the foreground, with 8 as the bold bit, and the high ones the
    // background. Attributes count blue as 1 and red as 4, terminals the other way round, so 0x0c
    // gives 1 and the background of 0x1f gives 4. A foreground of 7 and a background of 0 become
    // -1, but 0x70 keeps its 0 and 7 because they stand on the other side.
    struct {
        uint8_t attribute;
        int foreground, background, bold;
    } cases[] = {
        {0x07, -1, -1, 0}, // light grey on black: the terminal's own colours
        {0x0c, 1, -1, 1},  // bright red (the shadow 7)
        {0x0e, 3, -1, 1},  // yellow (the shadow 1)
        {0x1f, -1, 4, 1},  // bright white on blue
        {0x70, 0, 7, 0},   // black on light grey
    };
    for (const auto& c : cases) {
        edit_colours colours = edit_attribute_colours(c.attribute);
        // A uint8_t would be printed as a character, so int makes the failure message show the
        // number.
        EXPECT_EQ(colours.foreground, c.foreground) << int{c.attribute};
        EXPECT_EQ(colours.background, c.background) << int{c.attribute};
        EXPECT_EQ(colours.bold, c.bold) << int{c.attribute};
    }
}

} // namespace
