// Characters of texts. Texts are 8-bit, and in practice UTF-8: where a text is cut or padded
// for a user to read, a character is a well-formed UTF-8 sequence of 1 to 4 bytes, or else a
// single byte (so ASCII and texts of any other 8-bit code are measured as before, in bytes),
// and a text is never cut inside a character.
#pragma once
#include <cstddef>

// Returns the bytes of the character that begins text (length bytes available): 2 to 4 for a
// well-formed UTF-8 sequence of that length, else 1; 0 when length is 0.
size_t text_character_bytes(const char* text, size_t length);

// Returns the number of characters of the length bytes of text.
size_t text_characters_count(const char* text, size_t length);

// Returns the bytes of the longest start of text (length bytes) that holds at most count
// characters.
size_t text_characters_cut(const char* text, size_t length, size_t count);

// Returns the bytes of the longest start of text (length bytes) that takes at most bytes bytes
// and ends with a whole character.
size_t text_bytes_cut(const char* text, size_t length, size_t bytes);

// A text fitted to a column of width characters: the bytes of it to write (cut at width
// characters) and the blanks that then fill the column.
struct text_column {
    int bytes = 0;
    int blanks = 0;
};

// Fits the NUL-terminated text to width characters ("%.*s%*s" with bytes, text, blanks, ""
// writes it left-aligned; "%*s%.*s" right-aligned).
text_column text_column_fit(const char* text, int width);
