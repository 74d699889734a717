// The text velmo edit works on: the edit field as lines of exactly width bytes (control
// column first), the shadow lines attached to the lines that use them, the cursor, the
// insert/overwrite mode, undo, the cut lines and search. Everything here works on memory
// only; edit_command.cpp puts it on the terminal.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/field_file.h"

constexpr int edit_undo_max = 200; // undo steps kept

// One undo step: lines first .. first + count - 1 replaced what lines held before, and the
// shadow lines, the cursor and the change count as they were.
struct edit_change {
    int first = 1;
    int count = 0;
    std::vector<std::string> lines;
    std::vector<int> line_shadows;
    std::vector<std::string> shadows;
    std::vector<char> shadow_spare;
    int line = 1;
    int column = 1;
    long generation = 0;
    int merge_line = 0; // typing on this line goes on in this step (0: closed)
};

// A cut line with its shadow line (empty: none).
struct edit_cut_line {
    std::string text;
    std::string shadow;
};

struct edit_buffer {
    int width = 0;                    // bytes per line, the control column included
    int line_count = 0;               // lines of the field; those after lines.size() are blank
    std::vector<std::string> lines;   // each exactly width bytes
    std::vector<int> line_shadows;    // per line: its shadow line in shadows, -1 for none
    std::vector<std::string> shadows; // each exactly width bytes; lines may share one
    std::vector<char> shadow_spare;   // 1: used by no line when loaded, kept as it was
    int line = 1;                     // the cursor: line 1 .. line_count,
    int column = 1;                   // column 0 (control column) .. width - 1
    int overwrite = 0;                // 0: typing inserts, 1: typing overwrites
    int utf8 = 0;                     // 1: the cursor steps over UTF-8 sequences whole
    long generation = 0;       // names the text as it is: a new change gets a new number, undo
    long saved_generation = 0; // and redo give back the number their text had
    long generation_last = 0;  // the last number given
    std::vector<edit_change> undo;
    std::vector<edit_change> redo; // the steps undone, until the next change
    std::vector<edit_cut_line> cut;
    int cut_open = 0; // 1: the next cut adds to the cut lines (nothing else came between)
    std::string search;
    std::string message; // why the last operation failed
};

// Takes the field (its lines may be shorter than width; longer ones are cut) into a new
// buffer of line_count lines of width bytes. The cursor goes to line 1, column 1.
void edit_buffer_open(edit_buffer* b, const field_text& field, int width, int line_count);

// The field as it is now, for saving or for the host's memory image: trailing blank lines
// left out, each shadow line with the lines that use it (a shadow line that no line uses any
// more is dropped, unless no line used it when loaded).
field_text edit_buffer_field(const edit_buffer& b);

// Takes a field back after a module changed it (one undo step; the cursor stays).
void edit_buffer_field_set(edit_buffer* b, const field_text& field);

// 1 when the buffer differs from what was last saved (or loaded).
int edit_buffer_modified(const edit_buffer& b);

// Marks the buffer as saved as it is now.
void edit_buffer_saved(edit_buffer* b);

// Line k (1-based) as width bytes, and its shadow line (empty when it has none).
std::string_view edit_buffer_line(const edit_buffer& b, int k);
std::string_view edit_buffer_shadow(const edit_buffer& b, int k);

// The column after the last non-blank text byte of line k (1 when its text is blank).
int edit_line_end(const edit_buffer& b, int k);

// The number of bytes of the character at byte at of text: the length of a whole UTF-8
// sequence that starts there, else 1.
int edit_char_length(std::string_view text, int at);

// The first byte of the UTF-8 sequence that byte at of text belongs to (at itself when it
// begins a character or belongs to no whole sequence).
int edit_char_start(std::string_view text, int at);

// Moves the cursor to (line, column), kept inside the field; in UTF-8 mode a column inside a
// sequence goes to its first byte.
void edit_cursor_set(edit_buffer* b, int line, int column);

// Moves the cursor one character left or right (direction -1 or 1) on its line.
void edit_cursor_step(edit_buffer* b, int direction);

// Types one byte at the cursor. In the control column it becomes the line's label and the
// cursor moves to column 1; elsewhere it is inserted (the line's bytes after it move right)
// or overwrites. Returns 1, or -1 when an insertion would push text off the end of the line.
int edit_byte_type(edit_buffer* b, unsigned char byte);

// Deletes the character before the cursor; at column 1 joins the line to the end of the text
// of the line above; in the control column clears the label. Returns 1, or -1 (nothing
// changed) when there is nothing to delete or the joined text would not fit.
int edit_backspace(edit_buffer* b);

// Deletes the character at the cursor; after the end of the text joins the next line's text
// at the cursor; in the control column clears the label. Returns 1, or -1 as edit_backspace.
int edit_delete(edit_buffer* b);

// Splits the line at the cursor: the text from the cursor on goes to a new line below, and
// the cursor to its column 1. Returns 1, or -1 when the field's last line is not blank.
int edit_line_split(edit_buffer* b);

// Inserts a blank line at the cursor's line (it and the lines below move down). Returns 1,
// or -1 when the field's last line is not blank.
int edit_line_insert(edit_buffer* b);

// Deletes the cursor's line (the lines below move up). Returns 1.
int edit_line_delete(edit_buffer* b);

// Cuts the cursor's line into the cut lines (cuts one after the other gather their lines).
// Returns 1.
int edit_line_cut(edit_buffer* b);

// Inserts the cut lines at the cursor's line. Returns 1, or -1 when there are none or they
// do not fit (the field's last lines must be blank).
int edit_lines_paste(edit_buffer* b);

// Inserts text, whose lines are apart by "\n", at the cursor as one change: its first line
// goes into the cursor's line, each further one onto a new line below, and the text after the
// cursor follows the last one (with its shadow characters). The cursor goes after the text.
// Returns 1, or -1 (nothing changed) when a line would not fit the width or the field has no
// room for the new lines.
int edit_text_paste(edit_buffer* b, std::string_view text);

// Undoes the last change. Returns 1, or -1 when there is none.
int edit_undo(edit_buffer* b);

// Does again the change undone last (a new change forgets the undone ones). Returns 1, or -1
// when there is none.
int edit_redo(edit_buffer* b);

// Makes the field line_count lines long (never shorter than it is). Returns 1.
int edit_buffer_grow(edit_buffer* b, int line_count);

// Finds text after the cursor, going on from the top after the last line; the cursor goes to
// the first byte found. Returns 1, or -1 when the text is nowhere (or empty).
int edit_search(edit_buffer* b, std::string_view text);
