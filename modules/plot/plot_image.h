// The image file of a plot (IMAGE=name.svg, .png or .pdf): the same picture drawn by PLplot,
// with the data set's name as its title, axis titles from the field names, a legend and the
// band filled translucent; written whole through a file replacement, so that a failed write
// leaves an earlier image as it was.
#pragma once
#include "modules/plot/plot.h"

// The formats an image is written in, by the name's extension (in any letter case).
enum plot_image_format {
    plot_image_none, // not an image name
    plot_image_svg,
    plot_image_png,
    plot_image_pdf,
};

// Bounds of the image's width and height (IMAGESIZE=800x500: pixels of a PNG, points of an
// SVG or PDF).
constexpr int plot_image_size_min = 100;
constexpr int plot_image_size_max = 10000;

// Returns the format a name asks for by its extension.
plot_image_format plot_image_format_of(const char* name);

// Scatter with IMAGE: obtains the cells the image gathers the points in. Returns 1 (also
// without IMAGE), or -1 after "\nNot enough memory! (PLOT)".
int plot_image_begin(plot_state* s);

// Scatter with IMAGE: adds the points of an observation (values as a pass loads them, X
// drawn) to the cells.
void plot_image_scatter_add(plot_state* s, const double* values);

// Writes the image of a scatter from its cells, of a line plot from its bins, or of the
// histograms from their tables, and says where ("\n" results_image_note and the path). Each returns
// 1 (also without IMAGE), or -1 after "\nCannot write image %s" with the reason, or a memory
// message.
int plot_image_end(plot_state* s);
int plot_image_lines(plot_state* s);
int plot_image_histograms(plot_state* s);

// Releases the image's cells.
void plot_image_release(plot_state* s);
