// The axes of a plot: the range a frame spans, the cell a value falls in, and ticks at round
// numbers of 1, 2 or 5 times a power of ten with labels that never overlap.
#pragma once
#include <cstdint>

// Most ticks an axis carries.
constexpr int plot_ticks_max = 40;
// Room for a tick label: 31 characters and a NUL.
constexpr int plot_label_size = 32;

// One axis of a frame of cells cells (0 .. cells - 1, cell 0 at lo, cell cells - 1 at hi).
struct plot_axis {
    double lo = 0, hi = 1; // the range the frame spans; lo < hi
    int cells = 0;
    double step = 0; // distance of the ticks
    int count = 0;   // ticks
    double ticks[plot_ticks_max] = {};
    int positions[plot_ticks_max] = {}; // the cell of each tick
    char labels[plot_ticks_max][plot_label_size] = {};
    int label_width = 0; // characters of the widest label
};

// Sets the range of the axis from the smallest and largest value shown. A range of one
// value (or of two whose halves do not differ) is widened about it (by a tenth of its size, by
// 1 about 0, by 1e-300 at least), so that it sits in the middle. Returns 1, or -1 when lo or hi is
// not finite or lo > hi.
int plot_axis_range(plot_axis* a, double lo, double hi);

// Returns the fraction 0 .. 1 of the way from lo to hi at which x lies, computed on halves so
// that ranges as wide as the doubles allow do not overflow.
double plot_axis_fraction(const plot_axis* a, double x);

// Returns the cell 0 .. cells - 1 that x falls in (the nearest); values outside the range are
// held at its ends.
int plot_axis_cell(const plot_axis* a, double x);

// Chooses the ticks of the axis over its cells: the smallest step of 1, 2 or 5 times a power
// of ten (at least 1 when whole is set) whose ticks lie at least spacing cells apart and, when
// labels_across is set, far enough apart for their labels side by side with two blanks
// between them. Every tick is a whole multiple of the step inside the range; its label is
// written with the decimals the step needs (the exponent form for very large or small
// numbers), never as "-0". Returns the number of ticks (0 when no step serves).
int plot_axis_ticks(plot_axis* a, int cells, double spacing, int labels_across, int whole);

// Writes x as a tick label with the decimals a step of the axis needs into text
// (plot_label_size bytes). Returns its length.
int plot_label_write(double x, double step, double largest, char* text);
