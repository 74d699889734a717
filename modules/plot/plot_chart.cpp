// The character picture of a plot.
#include "modules/plot/plot_chart.h"

#include <cmath>
#include <cstring>

namespace {

// The characters of the frame, by set.
struct frame_glyphs {
    const char* top_left;
    const char* top_right;
    const char* bottom_left;
    const char* bottom_right;
    const char* across; // the top and bottom edges
    const char* down;   // the left and right edges
    const char* tick_left;
    const char* tick_bottom;
};
constexpr frame_glyphs ascii_frame = {"+", "+", "+", "+", "-", "|", "+", "+"};
constexpr frame_glyphs utf8_frame = {"\u250c", "\u2510", "\u2514", "\u2518",
                                     "\u2500", "\u2502", "\u2524", "\u252c"};

// The marks of the series, the fit, the band and the bars, by set.
constexpr const char* ascii_series[plot_series_max] = {"*", "o", "x", "#", "@", "%", "&", "$"};
constexpr const char* utf8_series[plot_series_max] = {"\u25cf", "\u25cb", "\u25a0", "\u25a1",
                                                      "\u25b2", "\u25b3", "\u25c6", "\u25c7"};

const frame_glyphs& frame_of(plot_chars chars) {
    return chars == plot_chars_utf8 ? utf8_frame : ascii_frame;
}

// Appends text to line at *used, keeping within plot_line_size.
void line_append(char* line, int* used, const char* text) {
    const int length = static_cast<int>(strlen(text));
    if (*used + length >= plot_line_size) return;
    memcpy(line + *used, text, static_cast<size_t>(length));
    *used += length;
    line[*used] = '\0';
}

// Appends count blanks.
void blanks_append(char* line, int* used, int count) {
    for (int k = 0; k < count; ++k)
        line_append(line, used, " ");
}

// The line of the x tick labels: each centred under its tick, held inside the line, and left
// out when it would touch a label already written (with one blank between them).
void labels_line(const plot_chart* c, char* text) {
    const int offset = c->label_width + 2; // the line's column of cell 0
    const int width = offset + c->columns + 1;
    char line[plot_line_size];
    memset(line, ' ', sizeof line);
    int end = 0;        // one past the last character written
    int last_stop = -2; // the last column of the previous label
    for (int k = 0; k < c->x.count; ++k) {
        const char* label = c->x.labels[k];
        const int length = static_cast<int>(strlen(label));
        int start = offset + c->x.positions[k] - (length - 1) / 2;
        if (start + length > width) start = width - length;
        if (start < 0) start = 0;
        if (start <= last_stop + 1 || start + length >= plot_line_size) continue;
        memcpy(line + start, label, static_cast<size_t>(length));
        last_stop = start + length - 1;
        end = start + length;
    }
    memcpy(text, line, static_cast<size_t>(end));
    text[end] = '\0';
}

} // namespace

const char* plot_code_glyph(uint8_t code, plot_chars chars) {
    const bool utf8 = chars == plot_chars_utf8;
    switch (code) {
    case plot_code_empty:
        return " ";
    case plot_code_band:
        return utf8 ? "\u2591" : ".";
    case plot_code_fit:
        return utf8 ? "\u2022" : "~";
    case plot_code_bar:
        return utf8 ? "\u2588" : "#";
    default:
        break;
    }
    const int k = plot_series_max - 1 - (code - plot_code_series(plot_series_max - 1));
    if (k < 0 || k >= plot_series_max) return "?";
    return utf8 ? utf8_series[k] : ascii_series[k];
}

int plot_chars_bytes(plot_chars chars) {
    return chars == plot_chars_utf8 ? 3 : 1;
}

int plot_chart_row(const plot_chart* c, double y) {
    return c->rows - 1 - plot_axis_cell(&c->y, y);
}

void plot_chart_mark(plot_chart* c, int row, int column, uint8_t code) {
    if (row < 0 || row >= c->rows || column < 0 || column >= c->columns) return;
    uint8_t* cell = c->cells + static_cast<size_t>(row) * c->columns + column;
    if (*cell < code) *cell = code;
}

void plot_chart_run(plot_chart* c, int column, int a, int b, uint8_t code) {
    if (a > b) {
        const int t = a;
        a = b;
        b = t;
    }
    for (int r = a; r <= b; ++r)
        plot_chart_mark(c, r, column, code);
}

void plot_chart_segment(plot_chart* c, int c0, int r0, int c1, int r1, uint8_t code) {
    if (c1 <= c0) {
        plot_chart_run(c, c0, r0, r1, code);
        return;
    }
    const double length = c1 - c0;
    for (int column = c0; column <= c1; ++column) {
        const double from = std::fmax(0.0, column - 0.5 - c0) / length;
        const double to = std::fmin(length, column + 0.5 - c0) / length;
        const int a = static_cast<int>(std::lround(r0 + (r1 - r0) * from));
        const int b = static_cast<int>(std::lround(r0 + (r1 - r0) * to));
        plot_chart_run(c, column, a, b, code);
    }
}

int plot_chart_line(const plot_chart* c, int k, char* text) {
    const frame_glyphs& g = frame_of(c->chars);
    const int count = c->rows + 3;
    int used = 0;
    text[0] = '\0';
    if (k == c->rows + 2) {
        labels_line(c, text);
        return count;
    }
    if (k == 0 || k == c->rows + 1) {
        blanks_append(text, &used, c->label_width + 1);
        const bool bottom = k != 0;
        line_append(text, &used, bottom ? g.bottom_left : g.top_left);
        int tick = 0;
        for (int column = 0; column < c->columns; ++column) {
            bool at_tick = false;
            while (bottom && tick < c->x.count && c->x.positions[tick] <= column)
                at_tick = c->x.positions[tick++] == column || at_tick;
            line_append(text, &used, at_tick ? g.tick_bottom : g.across);
        }
        line_append(text, &used, bottom ? g.bottom_right : g.top_right);
        return count;
    }
    const int row = k - 1;
    // The y tick of this row, if any (the last one wins when two share a row).
    const char* label = "";
    for (int t = 0; t < c->y.count; ++t)
        if (plot_chart_row(c, c->y.ticks[t]) == row) label = c->y.labels[t];
    const int length = static_cast<int>(strlen(label));
    blanks_append(text, &used, c->label_width - length);
    line_append(text, &used, label);
    line_append(text, &used, " ");
    line_append(text, &used, length > 0 ? g.tick_left : g.down);
    const uint8_t* cells = c->cells + static_cast<size_t>(row) * c->columns;
    for (int column = 0; column < c->columns; ++column)
        line_append(text, &used, plot_code_glyph(cells[column], c->chars));
    line_append(text, &used, g.down);
    return count;
}
