// Screen layout and colours of velmo edit.
#include "host/edit_layout.h"

namespace {

// Zero and negative numbers count as one digit, since the loop only divides while n is at least
// 10.
int digits(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

} // namespace

edit_layout edit_layout_compute(int rows, int columns, int line_count, int window_lines,
                                int message_first_row, int window_columns, int message_shown,
                                int status_rows) {
    edit_layout l;
    l.rows = rows;
    l.columns = columns;
    int area_rows = window_lines + 2 - message_first_row + 1;
    if (area_rows < 0) area_rows = 0;
    l.message_columns = window_columns + 8;
    l.number_width = digits(line_count);
    // Number, blank, control column, blank, then the text: at least a few text columns.
    l.control_left = l.number_width + 1;
    l.text_left = l.control_left + 2;
    l.need_rows = edit_rows_min + area_rows + 1;
    l.need_columns = l.message_columns > l.text_left + 8 ? l.message_columns : l.text_left + 8;
    l.too_small = rows < l.need_rows || columns < l.need_columns ? 1 : 0;
    l.message_rows = message_shown < 0 ? 0 : message_shown > area_rows ? area_rows : message_shown;
    l.message_first = window_lines + 2 - l.message_rows + 1;
    // Status rows beyond the first take field rows, never the smallest window's.
    const int spare = rows - l.message_rows - 1 - edit_rows_min;
    l.status_rows = status_rows < 1 ? 1 : status_rows;
    if (l.status_rows - 1 > spare) l.status_rows = spare > 0 ? spare + 1 : 1;
    l.status_row = rows - l.status_rows;
    l.message_top = l.status_row - l.message_rows;
    l.edit_rows = l.message_top;
    l.text_columns = columns - l.text_left;
    return l;
}

edit_colours edit_attribute_colours(uint8_t attribute) {
    // The PC's colour numbers (bit 0 blue, bit 1 green, bit 2 red) in curses' order.
    constexpr int curses_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    edit_colours c;
    const int foreground = attribute & 0x07;
    // Bit 7 is masked off. Attribute 0x1F gives foreground -1, background 4 and bold 1.
    const int background = (attribute >> 4) & 0x07;
    c.foreground = foreground == 7 ? -1 : curses_colour[foreground];
    c.background = background == 0 ? -1 : curses_colour[background];
    c.bold = (attribute & 0x08) != 0 ? 1 : 0;
    return c;
}

int edit_window_follow(int first, int position, int size, int lowest) {
    // With size 0 the second test below would move the start past position.
    if (size < 1) size = 1;
    if (position < first) first = position;
    // With first 1, size 20 and position 25 the window starts at 6, so position is its last cell.
    if (position > first + size - 1) first = position - size + 1;
    return first < lowest ? lowest : first;
}
