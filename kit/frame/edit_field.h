// Edit field access: reading and writing lines, splitting words, line references.
#pragma once

// The line of an edit-field file after which its shadow lines follow: a form feed in the
// control column and "#SHADOWS", nothing after it (trailing blanks are not saved). No line of
// the field may read so.
constexpr char edit_shadow_marker[] = "\f#SHADOWS";

// Returns 1 when a line of length bytes reads as edit_shadow_marker once its trailing blanks
// are dropped, else 0.
int edit_line_is_shadow_marker(const char* line, int length);

// Copies the line (1 .. line_count + shadow_line_count) into buffer (line_length + 1 bytes)
// and puts a NUL after it. A number outside the field gives a blank line.
void edit_line_read(char* buffer, int line);

// Copies text (without its NUL) into the line from the column; what does not fit is dropped.
// Returns 1; -1 after "\nLine number error! (%u)" and a key for a line number outside the
// field (shadow lines are inside it), nothing written. A column outside the line writes
// nothing and is no failure.
int edit_line_write(const char* text, int line, int column);

// Turns a line reference (number, END, CUR, label with offset) into a line number >= lowest,
// or 0 when it is not valid (reported when report is nonzero, and for numbers out of range).
int edit_line_number(const char* word, int lowest, int report);

// Returns the last line whose text columns are not all blank, 0 when all are blank.
int edit_field_last_line();

// Returns the first line from first_line whose text begins with word (and then second, when
// not null), or -1.
int edit_line_find(const char* word, const char* second, int first_line);

// Splits text in place into at most maximum words separated by blanks and commas.
int split_words(char* text, char** words, int maximum);

// As split_words, but blanks and commas inside parentheses do not separate.
int split_words_nested(char* text, char** words, int maximum);

// The current line: line_origin + line_offset - 1.
int edit_line_current();
