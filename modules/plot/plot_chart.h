// The character picture of a plot: a frame of rows x columns cells, each holding the code of
// what is drawn there, with ticks and tick labels on the left and bottom edges, written as
// results lines in plain ASCII or with the box-drawing and block characters of UTF-8.
#pragma once
#include <cstdint>

#include "modules/plot/plot_axis.h"

// What a cell shows; a higher code is drawn over a lower one.
constexpr uint8_t plot_code_empty = 0;
constexpr uint8_t plot_code_band = 1; // between the lower and upper bound (L, U)
constexpr uint8_t plot_code_fit = 2;  // the fitted or predicted values (P)
constexpr uint8_t plot_code_bar = 3;  // a histogram's bar
// The Y series k (0 .. plot_series_max - 1) has the code plot_code_series(k): the first
// series is drawn over the others.
constexpr int plot_series_max = 8;
constexpr uint8_t plot_code_series(int k) {
    return static_cast<uint8_t>(4 + plot_series_max - 1 - k);
}

// The character sets of the picture.
enum plot_chars {
    plot_chars_ascii, // plain ASCII (the default)
    plot_chars_utf8,  // box-drawing and block characters (CHARS=UTF8)
};

// Returns the character (a NUL-terminated text of 1 to 3 bytes) that shows a cell code.
const char* plot_code_glyph(uint8_t code, plot_chars chars);

// The bytes of the widest character of a set: what one cell may take in a line.
int plot_chars_bytes(plot_chars chars);

// The frame and its axes. cells is the caller's block of rows x columns codes, row 0 at the
// top.
struct plot_chart {
    int rows = 0, columns = 0;
    uint8_t* cells = nullptr;
    plot_axis x, y;
    int label_width = 0; // the column of the y labels, left of the frame
    plot_chars chars = plot_chars_ascii;
};

// Returns the cells' row of a value on the y axis (row 0 at the top).
int plot_chart_row(const plot_chart* c, double y);

// Marks a cell with code unless a higher code is there; cells outside the frame are passed
// over.
void plot_chart_mark(plot_chart* c, int row, int column, uint8_t code);

// Marks the cells of a column from row a to row b (either order).
void plot_chart_run(plot_chart* c, int column, int a, int b, uint8_t code);

// Marks a line from (column c0, row r0) to (column c1, row r1), c0 <= c1: in each column the
// rows the line passes through within that column.
void plot_chart_segment(plot_chart* c, int c0, int r0, int c1, int r1, uint8_t code);

// Room for one line of the picture: 255 bytes and a NUL.
constexpr int plot_line_size = 256;

// Writes line k of the frame (0: the top edge, 1 .. rows: the rows, rows + 1: the bottom edge
// with its ticks, rows + 2: the labels of the x ticks) into text (plot_line_size bytes).
// Returns the number of lines there are (rows + 3).
int plot_chart_line(const plot_chart* c, int k, char* text);
