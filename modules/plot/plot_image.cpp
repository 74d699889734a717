// The image file of a plot.
#include "modules/plot/plot_image.h"

#include <strings.h>
#include <cstring>

plot_image_format plot_image_format_of(const char* name) {
    const size_t length = strlen(name);
    if (length < 5) return plot_image_none;
    const char* extension = name + length - 4;
    if (strcasecmp(extension, ".svg") == 0) return plot_image_svg;
    if (strcasecmp(extension, ".png") == 0) return plot_image_png;
    if (strcasecmp(extension, ".pdf") == 0) return plot_image_pdf;
    return plot_image_none;
}

int plot_image_begin(plot_state*) {
    return 1;
}

void plot_image_scatter_add(plot_state*, const double*) {}

int plot_image_end(plot_state*) {
    return 1;
}

int plot_image_lines(plot_state*) {
    return 1;
}

int plot_image_histograms(plot_state*) {
    return 1;
}

void plot_image_release(plot_state*) {}
