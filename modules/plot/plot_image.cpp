// The image file of a plot, drawn by PLplot: its SVG driver writes the texts of the picture
// as text, its cairo drivers anti-aliased PNG and PDF pages.
#include "modules/plot/plot_image.h"

#include <plplot/plplot.h>
#include <strings.h>
#include <sys/stat.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kit/frame/host_link.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/results.h"
#include "kit/frame/screen.h"
#include "platform/files.h"
#include "platform/host_memory.h"
#include "platform/process.h"

namespace {

// PLplot's colour map 0 as the image uses it.
constexpr int colour_background = 0;
constexpr int colour_frame = 1;
constexpr int colour_fit = 2;
constexpr int colour_band = 3;
constexpr int colour_series = 4; // .. 4 + plot_series_max - 1
constexpr int colour_bar = 12;   // .. 12 + plot_series_max - 1: translucent bars

struct rgb {
    int r, g, b;
};
// The series' colours, well apart for readers who see colours differently.
constexpr rgb series_colours[plot_series_max] = {{31, 119, 180},  {214, 39, 40}, {44, 160, 44},
                                                 {148, 103, 189}, {140, 86, 75}, {227, 119, 194},
                                                 {127, 127, 127}, {188, 189, 34}};
constexpr rgb fit_colour = {255, 127, 14};
constexpr rgb band_colour = {31, 119, 180};
constexpr double band_alpha = 0.25;
constexpr double bar_alpha = 0.5;

// Line plots of at most this many observations show each observation as a point too.
constexpr int32_t points_shown_max = 200;

// The image being written: its file, and the points a scatter gathered.
struct image_state {
    file_replace replace;
    int open = 0;
    char path[file_replace_path_size] = {};
    double* xs = nullptr; // room for the points of one series
    double* ys = nullptr;
};
image_state image;

process_cleanup image_cleanup;

// Drops an image not yet in its place (a run that ends early leaves no part of one).
void image_abandon(void*) {
    if (image.open) file_replace_abandon(&image.replace);
    image.open = 0;
}

// PLplot's end on an error it cannot go on from: the module's message, then the module's end.
int plplot_failed(const char* message) {
    screen_refuse("\nCannot draw image %s: %s", image.path, message);
    process_exit(module_status_failed);
}

// The colour map's entries in use.
constexpr int colours_used = colour_bar + plot_series_max;

void colours_set(int histogram) {
    plscmap0n(colours_used);
    plscolbg(255, 255, 255);
    plscol0(colour_frame, 0, 0, 0);
    plscol0(colour_fit, fit_colour.r, fit_colour.g, fit_colour.b);
    plscol0a(colour_band, band_colour.r, band_colour.g, band_colour.b, band_alpha);
    for (int k = 0; k < plot_series_max; ++k) {
        const rgb& c = series_colours[k];
        plscol0(colour_series + k, c.r, c.g, c.b);
        plscol0a(colour_bar + k, c.r, c.g, c.b, histogram ? bar_alpha : 1.0);
    }
}

// Builds the image's path: the name as given when it names a directory, else in the data
// directory. Returns 1, or -1 when it does not fit.
int path_make(const char* name) {
    const bool directory = strchr(name, '/') || strchr(name, '\\') || strchr(name, ':');
    const char* prefix = directory ? "" : host_link.data_directory;
    const int length = snprintf(image.path, sizeof image.path, "%s%s", prefix, name);
    return length >= 0 && static_cast<size_t>(length) < sizeof image.path ? 1 : -1;
}

// Opens the image file and PLplot's page over it. Returns 1, or -1 after "\nCannot write
// image %s" with the reason.
int page_open(plot_state* s, int histogram) {
    if (path_make(s->image) != 1)
        return screen_refuse("\nCannot write image %s: the name is too long", s->image);
    if (file_replace_open(image.path, &image.replace) != 1)
        return screen_refuse("\nCannot write image %s: %s", image.path, strerror(errno));
    image.open = 1;
    process_cleanup_add(&image_cleanup, image_abandon, nullptr);
    // PLplot closes the stream it is given when the page ends.
    FILE* stream = file_replace_stream_open(&image.replace, "wb");
    if (stream == nullptr) {
        const int error = errno;
        image_abandon(nullptr);
        return screen_refuse("\nCannot write image %s: %s", image.path, strerror(error));
    }
    static const char* const devices[] = {"", "svg", "pngcairo", "pdfcairo"};
    plsexit(plplot_failed);
    plsdev(devices[plot_image_format_of(s->image)]);
    plsfile(stream);
    plspage(0, 0, s->image_width, s->image_height, 0, 0);
    colours_set(histogram);
    plinit();
    pladv(0);
    return 1;
}

// Ends the page and puts the image in its place. Returns 1, or -1 after "\nCannot write
// image %s" with the reason.
int page_close() {
    plend();
    struct stat st;
    if (fstat(image.replace.fd, &st) != 0 || st.st_size == 0) {
        image_abandon(nullptr);
        return screen_refuse("\nCannot write image %s: nothing was drawn", image.path);
    }
    const int committed = file_replace_commit(&image.replace);
    const int error = errno;
    image.open = 0;
    process_cleanup_remove(&image_cleanup);
    if (committed != 1)
        return screen_refuse("\nCannot write image %s: %s", image.path, strerror(error));
    screen_printf("\n%s%s", results_image_note, image.path);
    // A host that does not echo the messages (velmo edit) reads the note from standard error.
    if (host_block_current() != nullptr && !host_block_current()->echo)
        fprintf(stderr, "%s%s\n", results_image_note, image.path);
    return 1;
}

// The name of a field without its trailing blanks (16 bytes).
void name_of(const plot_state* s, int field, char* text) {
    snprintf(text, 16, "%.8s", s->data.names[field]);
    for (int k = static_cast<int>(strlen(text)) - 1; k >= 0 && text[k] == ' '; --k)
        text[k] = '\0';
}

// The step of the ticks over an axis of length characters: 1, 2 or 5 times a power of ten
// with the labels apart, as the character picture chooses them.
double tick_step(double lo, double hi, int characters, int across, int whole) {
    plot_axis a;
    if (plot_axis_range(&a, lo, hi) != 1) return 0;
    if (plot_axis_ticks(&a, characters, across ? 1 : 2, across, whole) == 0) return 0;
    return a.step;
}

// The frame's place on the page: room on the left for the labels, on the right for the legend.
constexpr double frame_left = 0.1, frame_right = 0.8, frame_bottom = 0.13, frame_top = 0.9;
// The page's pixels a label character takes across, and a label line up.
constexpr double label_character_pixels = 10, label_line_pixels = 22;
// The room left about the data inside the frame, as a share of its range.
constexpr double frame_margin = 0.03;

// The frame, its ticks and the titles, over the world of the axes' ranges with a margin.
void frame_draw(plot_state* s, const plot_axis& x, const plot_axis& y, int whole_x, int whole_y,
                const char* x_title, const char* y_title, const char* title) {
    plcol0(colour_frame);
    plvpor(frame_left, frame_right, frame_bottom, frame_top);
    const double x_margin = (x.hi * 0.5 - x.lo * 0.5) * 2 * frame_margin;
    const double y_margin = (y.hi * 0.5 - y.lo * 0.5) * 2 * frame_margin;
    const double x_lo = std::isfinite(x.lo - x_margin) ? x.lo - x_margin : x.lo;
    const double x_hi = std::isfinite(x.hi + x_margin) ? x.hi + x_margin : x.hi;
    const double y_lo = std::isfinite(y.lo - y_margin) ? y.lo - y_margin : y.lo;
    const double y_hi = std::isfinite(y.hi + y_margin) ? y.hi + y_margin : y.hi;
    plwind(x_lo, x_hi, y_lo, y_hi);
    const int across =
        static_cast<int>(s->image_width * (frame_right - frame_left) / label_character_pixels);
    const int up =
        static_cast<int>(s->image_height * (frame_top - frame_bottom) / label_line_pixels);
    const double x_step = tick_step(x_lo, x_hi, across, 1, whole_x);
    const double y_step = tick_step(y_lo, y_hi, up, 0, whole_y);
    plbox("bcnst", x_step, 0, "bcnstv", y_step, 0);
    pllab(x_title, y_title, title);
}

// The legend right of the frame: each series' line, point or bar and name.
void legend_draw(int count, const int* options, const int* colours, const char* const* texts) {
    PLINT opt_array[plot_series_max + 2];
    PLINT text_colours[plot_series_max + 2];
    PLINT box_colours[plot_series_max + 2];
    PLINT box_patterns[plot_series_max + 2];
    PLFLT box_scales[plot_series_max + 2];
    PLFLT box_widths[plot_series_max + 2];
    PLINT line_colours[plot_series_max + 2];
    PLINT line_styles[plot_series_max + 2];
    PLFLT line_widths[plot_series_max + 2];
    PLINT symbol_colours[plot_series_max + 2];
    PLFLT symbol_scales[plot_series_max + 2];
    PLINT symbol_numbers[plot_series_max + 2];
    const char* symbols[plot_series_max + 2];
    for (int k = 0; k < count; ++k) {
        opt_array[k] = options[k];
        text_colours[k] = colour_frame;
        box_colours[k] = colours[k];
        box_patterns[k] = 0;
        box_scales[k] = 0.8;
        box_widths[k] = 1;
        line_colours[k] = colours[k];
        line_styles[k] = 1;
        line_widths[k] = 2;
        symbol_colours[k] = colours[k];
        symbol_scales[k] = 1.6;
        symbol_numbers[k] = 1;
        symbols[k] = "\u2022";
    }
    PLFLT width = 0, height = 0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, 0.02, 0, 0.05, colour_background,
             colour_frame, 1, 0, 0, count, opt_array, 1.0, 0.9, 1.8, 0, text_colours, texts,
             box_colours, box_patterns, box_scales, box_widths, line_colours, line_styles,
             line_widths, symbol_colours, symbol_scales, symbol_numbers, symbols);
}

// The legend of a line plot or scatter.
void series_legend_draw(plot_state* s) {
    int options[plot_series_max + 2];
    int colours[plot_series_max + 2];
    char names[plot_series_max + 2][40];
    const char* texts[plot_series_max + 2];
    int count = 0;
    for (int k = 0; k < s->series_count; ++k) {
        // A scatter's Y fields are points, its fitted values a line and points.
        options[count] = PL_LEGEND_LINE;
        if (s->kind == plot_kind_scatter)
            options[count] = k < s->y_count ? PL_LEGEND_SYMBOL : PL_LEGEND_LINE | PL_LEGEND_SYMBOL;
        colours[count] = k < s->y_count ? colour_series + k : colour_fit;
        name_of(s, s->series[k], names[count]);
        texts[count] = names[count];
        ++count;
    }
    if (s->l_field >= 0) {
        char lower[16], upper[16];
        name_of(s, s->l_field, lower);
        name_of(s, s->u_field, upper);
        options[count] = PL_LEGEND_COLOR_BOX;
        colours[count] = colour_band;
        snprintf(names[count], sizeof names[count], "%s..%s", lower, upper);
        texts[count] = names[count];
        ++count;
    }
    legend_draw(count, options, colours, texts);
}

// The names of the Y fields, ", " between them, into text.
void y_names_write(const plot_state* s, char* text, int size) {
    text[0] = '\0';
    char name[16];
    for (int k = 0; k < s->y_count; ++k) {
        name_of(s, s->series[k], name);
        const size_t used = strlen(text);
        snprintf(text + used, static_cast<size_t>(size) - used, "%s%s", k > 0 ? ", " : "", name);
    }
}

// Obtains the room for the points of one series. Returns 1, or -1 after a report.
int points_obtain(size_t count) {
    memory_block_release(image.xs);
    memory_block_release(image.ys);
    image.xs = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    image.ys = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    if (!image.xs || !image.ys) return screen_refuse("\nNot enough memory! (PLOT)");
    return 1;
}

// The observation in the middle of bin b of a line plot.
double bin_middle(const plot_state* s, int32_t b) {
    const double span = static_cast<double>(s->data.l2) - s->data.l1 + 1;
    return s->data.l1 + (b + 0.5) * span / s->bins - 0.5;
}

// Draws the band of a line plot: one translucent area for each run of bins with bounds.
void lines_band_draw(plot_state* s) {
    plcol0(colour_band);
    int32_t b = 0;
    while (b < s->bins) {
        if (!s->band[b].filled) {
            ++b;
            continue;
        }
        int32_t end = b;
        while (end < s->bins && s->band[end].filled)
            ++end;
        int n = 0;
        for (int32_t k = b; k < end; ++k) {
            image.xs[n] = bin_middle(s, k);
            image.ys[n++] = s->band[k].hi;
        }
        for (int32_t k = end - 1; k >= b; --k) {
            image.xs[n] = bin_middle(s, k);
            image.ys[n++] = s->band[k].lo;
        }
        if (end - b == 1) {
            // One observation: a thin bar of its bounds.
            plline(2, image.xs, image.ys);
        } else {
            plfill(n, image.xs, image.ys);
        }
        b = end;
    }
}

// Draws series k of a line plot: lines through its bins, broken where observations are
// missing or not selected; each observation as a point too when there are few.
void lines_series_draw(plot_state* s, int k) {
    const int colour = k < s->y_count ? colour_series + k : colour_fit;
    plcol0(colour);
    plwidth(2);
    const bool points =
        s->bins == static_cast<int32_t>(s->data.l2 - s->data.l1 + 1) && s->bins <= points_shown_max;
    int n = 0;
    int32_t previous_j = 0;
    auto flush = [&]() {
        if (n == 1) plpoin(1, image.xs, image.ys, 17);
        if (n > 1) plline(n, image.xs, image.ys);
        if (points && n > 0) plpoin(n, image.xs, image.ys, 17);
        n = 0;
    };
    for (int32_t b = 0; b < s->bins; ++b) {
        const plot_bin* bin = s->bin + static_cast<size_t>(b) * s->series_count + k;
        if (bin->first_j == 0) continue;
        if (n > 0 && previous_j + 1 != bin->first_j) flush();
        const double x = bin_middle(s, b);
        const double values[4] = {bin->first, bin->min, bin->max, bin->last};
        for (const double y : values) {
            if (n > 0 && image.xs[n - 1] == x && image.ys[n - 1] == y) continue;
            image.xs[n] = x;
            image.ys[n++] = y;
        }
        previous_j = bin->last_j;
    }
    flush();
    plwidth(1);
}

// The lower and upper limit of entry e of a table: its class, or about a distinct value
// two fifths of the least gap of the values on either side.
void entry_limits(const stat_table* t, int e, double* lower, double* upper) {
    if (t->width > 0) {
        *lower = t->values[e] - t->width;
        *upper = t->values[e];
        return;
    }
    double gap = 0;
    for (int k = 1; k < t->count; ++k) {
        const double d = t->values[k] - t->values[k - 1];
        if (gap == 0 || d < gap) gap = d;
    }
    if (gap == 0) gap = t->values[e] == 0 ? 1 : std::fabs(t->values[e]) * 0.2;
    *lower = t->values[e] - 0.4 * gap;
    *upper = t->values[e] + 0.4 * gap;
}

} // namespace

plot_image_format plot_image_format_of(const char* name) {
    const size_t length = strlen(name);
    if (length < 5) return plot_image_none;
    const char* extension = name + length - 4;
    if (strcasecmp(extension, ".svg") == 0) return plot_image_svg;
    if (strcasecmp(extension, ".png") == 0) return plot_image_png;
    if (strcasecmp(extension, ".pdf") == 0) return plot_image_pdf;
    return plot_image_none;
}

int plot_image_begin(plot_state* s) {
    if (s->image == nullptr) return 1;
    plot_image_grid* g = &s->grid;
    const size_t cells = static_cast<size_t>(plot_grid_rows) * plot_grid_columns;
    g->cells = static_cast<uint16_t*>(memory_block_allocate_array(cells, sizeof(uint16_t)));
    g->band_lo = static_cast<int16_t*>(memory_block_allocate_array(plot_grid_columns, 2));
    g->band_hi = static_cast<int16_t*>(memory_block_allocate_array(plot_grid_columns, 2));
    if (!g->cells || !g->band_lo || !g->band_hi) {
        plot_image_release(s);
        return screen_refuse("\nNot enough memory! (PLOT)");
    }
    for (int c = 0; c < plot_grid_columns; ++c)
        g->band_lo[c] = g->band_hi[c] = -1;
    return 1;
}

void plot_image_scatter_add(plot_state* s, const double* values) {
    plot_image_grid* g = &s->grid;
    if (g->cells == nullptr) return;
    plot_axis x = s->chart.x, y = s->chart.y;
    x.cells = plot_grid_columns;
    y.cells = plot_grid_rows;
    const int column = plot_axis_cell(&x, values[plot_value_x]);
    if (values[plot_value_lower] != MISSING_VALUE) {
        int lo = plot_axis_cell(&y, values[plot_value_lower]);
        int hi = plot_axis_cell(&y, values[plot_value_upper]);
        if (lo > hi) {
            const int t = lo;
            lo = hi;
            hi = t;
        }
        if (g->band_lo[column] < 0 || lo < g->band_lo[column])
            g->band_lo[column] = static_cast<int16_t>(lo);
        if (hi > g->band_hi[column]) g->band_hi[column] = static_cast<int16_t>(hi);
    }
    for (int k = 0; k < s->series_count; ++k) {
        const double v = values[k];
        if (v == MISSING_VALUE || !std::isfinite(v)) continue;
        g->cells[static_cast<size_t>(plot_axis_cell(&y, v)) * plot_grid_columns + column] |=
            static_cast<uint16_t>(1u << k);
    }
}

int plot_image_end(plot_state* s) {
    if (s->image == nullptr || s->grid.cells == nullptr) return 1;
    if (points_obtain(static_cast<size_t>(plot_grid_rows) * plot_grid_columns) != 1) return -1;
    if (page_open(s, 0) != 1) return -1;
    plot_axis x = s->chart.x, y = s->chart.y;
    x.cells = plot_grid_columns;
    y.cells = plot_grid_rows;
    char y_title[plot_line_size], x_title[16];
    y_names_write(s, y_title, plot_line_size);
    name_of(s, s->x_field, x_title);
    frame_draw(s, x, y, 0, 0, x_title, y_title, s->data_name);
    // A cell's width and height, on halves as the axes measure.
    const double dx = 2 * ((x.hi * 0.5 - x.lo * 0.5) / (plot_grid_columns - 1));
    const double dy = 2 * ((y.hi * 0.5 - y.lo * 0.5) / (plot_grid_rows - 1));
    // The band: a translucent bar at each column of bounds.
    plcol0(colour_band);
    for (int c = 0; c < plot_grid_columns; ++c) {
        if (s->grid.band_lo[c] < 0) continue;
        const double x0 = x.lo + (c - 0.5) * dx, x1 = x.lo + (c + 0.5) * dx;
        const double y0 = y.lo + (s->grid.band_lo[c] - 0.5) * dy;
        const double y1 = y.lo + (s->grid.band_hi[c] + 0.5) * dy;
        const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
        plfill(4, xs, ys);
    }
    // The points of each series, the fit's first, the first series' last (on top), large
    // enough to see at a glance.
    plssym(0, 1.6);
    for (int k = s->series_count - 1; k >= 0; --k) {
        const unsigned bit = 1u << k;
        int n = 0;
        for (int r = 0; r < plot_grid_rows; ++r)
            for (int c = 0; c < plot_grid_columns; ++c)
                if (s->grid.cells[static_cast<size_t>(r) * plot_grid_columns + c] & bit) {
                    image.xs[n] = x.lo + c * dx;
                    image.ys[n++] = y.lo + r * dy;
                }
        plcol0(k < s->y_count ? colour_series + k : colour_fit);
        if (n > 0) plpoin(n, image.xs, image.ys, 17);
        if (k < s->y_count) continue;
        // The fitted values as a line too, from left to right through each column's middle.
        n = 0;
        for (int c = 0; c < plot_grid_columns; ++c) {
            double sum = 0;
            int rows = 0;
            for (int r = 0; r < plot_grid_rows; ++r)
                if (s->grid.cells[static_cast<size_t>(r) * plot_grid_columns + c] & bit) {
                    sum += r;
                    ++rows;
                }
            if (rows == 0) continue;
            image.xs[n] = x.lo + c * dx;
            image.ys[n++] = y.lo + sum / rows * dy;
        }
        plwidth(2);
        if (n > 1) plline(n, image.xs, image.ys);
        plwidth(1);
    }
    series_legend_draw(s);
    return page_close();
}

int plot_image_lines(plot_state* s) {
    if (s->image == nullptr) return 1;
    // A run of bins makes a line of up to four points a bin, and a band twice a bin.
    if (points_obtain(static_cast<size_t>(s->bins) * 4 + 8) != 1) return -1;
    if (page_open(s, 0) != 1) return -1;
    char y_title[plot_line_size];
    y_names_write(s, y_title, plot_line_size);
    frame_draw(s, s->chart.x, s->chart.y, 1, 0, "ORDER", y_title, s->data_name);
    if (s->l_field >= 0) lines_band_draw(s);
    for (int k = s->series_count - 1; k >= 0; --k)
        lines_series_draw(s, k);
    series_legend_draw(s);
    return page_close();
}

int plot_image_histograms(plot_state* s) {
    if (s->image == nullptr) return 1;
    // The range of every field's classes, and the largest count.
    double x_lo = HUGE_VAL, x_hi = -HUGE_VAL;
    int32_t most = 0;
    for (int k = 0; k < s->y_count; ++k) {
        const stat_table* t = &s->tables[k];
        if (s->table_n[k] == 0 || t->count == stat_unclassified) continue;
        const int entries = stat_table_entries(t);
        for (int e = 0; e < entries; ++e) {
            if (t->counts[e] == 0) continue;
            double lower, upper;
            entry_limits(t, e, &lower, &upper);
            x_lo = std::fmin(x_lo, lower);
            x_hi = std::fmax(x_hi, upper);
            if (t->counts[e] > most) most = t->counts[e];
        }
    }
    plot_axis x, y;
    if (most == 0 || plot_axis_range(&x, x_lo, x_hi) != 1 || plot_axis_range(&y, 0, most) != 1)
        return 1;
    y.hi = most * 1.05;
    if (page_open(s, 1) != 1) return -1;
    char x_title[plot_line_size];
    y_names_write(s, x_title, plot_line_size);
    frame_draw(s, x, y, 0, 1, x_title, "count", s->data_name);
    int options[plot_series_max];
    int colours[plot_series_max];
    char names[plot_series_max][16];
    const char* texts[plot_series_max];
    int count = 0;
    for (int k = 0; k < s->y_count; ++k) {
        const stat_table* t = &s->tables[k];
        if (s->table_n[k] == 0 || t->count == stat_unclassified) continue;
        const int entries = stat_table_entries(t);
        for (int e = 0; e < entries; ++e) {
            if (t->counts[e] == 0) continue;
            double x0, x1;
            entry_limits(t, e, &x0, &x1);
            const double xs[4] = {x0, x1, x1, x0};
            const double ys[4] = {0, 0, static_cast<double>(t->counts[e]),
                                  static_cast<double>(t->counts[e])};
            plcol0(colour_bar + k);
            plfill(4, xs, ys);
            plcol0(colour_series + k);
            const double outline_x[5] = {x0, x0, x1, x1, x0};
            const double outline_y[5] = {0, ys[2], ys[2], 0, 0};
            plline(5, outline_x, outline_y);
        }
        options[count] = PL_LEGEND_COLOR_BOX;
        colours[count] = colour_bar + k;
        name_of(s, s->series[k], names[count]);
        texts[count] = names[count];
        ++count;
    }
    legend_draw(count, options, colours, texts);
    return page_close();
}

void plot_image_release(plot_state* s) {
    image_abandon(nullptr);
    process_cleanup_remove(&image_cleanup);
    memory_block_release(image.xs);
    memory_block_release(image.ys);
    image.xs = image.ys = nullptr;
    memory_block_release(s->grid.cells);
    memory_block_release(s->grid.band_lo);
    memory_block_release(s->grid.band_hi);
    s->grid = plot_image_grid{};
}
