// Console services: the video memory cells, the cursor and window scroll of the display
// ("BIOS" state in the host block), and the keyboard.
#pragma once
#include <cstdint>

// Stores length characters (at most 80) with the attribute into consecutive cells from
// (row, column), both 1-based. Cells outside the screen are not written.
void video_cells_write(unsigned char* video, const char* text, int length, uint8_t attribute,
                       int row, int column);

// Sets and reads the cursor (1-based row and column).
void cursor_set(int row, int column);
void cursor_get(int* row, int* column);

// Scrolls the window (top, left)-(bottom, right) up by lines rows (0 = clear it), filling the
// new rows with blanks of the attribute.
void area_scroll(unsigned char* video, int lines, int top, int left, int bottom, int right,
                 uint8_t attribute);

// Echoes message text to standard output when the block asks for it: text continues the
// current output line, a newline ends it.
void console_echo(const char* text, int length, int newline);

// Keys. Carriage return is 13, SPACE 32.
constexpr int key_enter = 13;

// Returns 1 when a key is waiting (pushed back, scripted, or typed on a terminal), else 0.
int key_waiting();

// Reads a key without echo. Without scripted keys or a terminal, returns Enter at once.
int key_read();

// Pushes one key back; the next key_read returns it.
void key_push(int key);
