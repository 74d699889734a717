// Where velmo edit puts things on a terminal of a given size: the edit window with line
// numbers and the control column, the message area that shows the modules' video memory, and
// the status line; and how a cell's display attribute becomes terminal colours.
#pragma once
#include <cstdint>

struct edit_layout {
    int rows = 0; // the terminal's size
    int columns = 0;
    int too_small = 0; // 1: the terminal cannot hold the message area and a window
    int need_rows = 0; // the smallest size that can
    int need_columns = 0;
    int edit_rows = 0;       // rows 0 .. edit_rows - 1 show lines of the field
    int number_width = 0;    // digits of the line numbers
    int control_left = 0;    // terminal column of the control column
    int text_left = 0;       // terminal column of the first text column shown
    int text_columns = 0;    // text columns shown
    int message_top = 0;     // terminal row of the message area's first row
    int message_first = 0;   // the video row shown there
    int message_rows = 0;    // video rows shown (message_first .. window_lines + 2)
    int message_columns = 0; // video columns shown (window_columns + 8)
    int status_row = 0;      // the status line's first row
    int status_rows = 1;     // its rows
};

constexpr int edit_rows_min = 3; // the smallest edit window

// Lays the screen out for a terminal of rows x columns, a field of line_count lines and the
// host's message area geometry (rows message_first_row .. window_lines + 2), of which the last
// message_shown rows show (all of them when it is larger), above status_rows rows of status.
// The terminal must hold the whole message area, a status row and a few lines of the field.
edit_layout edit_layout_compute(int rows, int columns, int line_count, int window_lines,
                                int message_first_row, int window_columns, int message_shown,
                                int status_rows);

// Terminal colours for a display attribute (foreground in bits 0-3, background in bits 4-6,
// in the PC's colour order blue, green, red): the colours in curses' order (0 black, 1 red,
// 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white), -1 for the terminal's own
// foreground (light grey) or background (black), and bold for the bright foregrounds.
struct edit_colours {
    int foreground = -1;
    int background = -1;
    int bold = 0;
};
edit_colours edit_attribute_colours(uint8_t attribute);

// Moves a window start so that position lies in the window of size cells: first is the
// first position shown. Returns the new first position (at least lowest).
int edit_window_follow(int first, int position, int size, int lowest);
