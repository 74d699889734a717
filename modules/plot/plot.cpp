// The PLOT command.
#include "modules/plot/plot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/mask.h"
#include "kit/data/observation_pass.h"
#include "kit/data/selection.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/results.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/plot/plot_image.h"
#include "platform/text.h"

namespace {

constexpr int height_min = 8;   // a title, the frame with three rows, the labels, the legend
constexpr int height_max = 500; // lines of one picture
constexpr int columns_min = 10; // cells of the narrowest frame
constexpr int lines_around = 5; // lines of a picture that are not rows of the frame

constexpr int value_lower = plot_value_lower;
constexpr int value_upper = plot_value_upper;
constexpr int value_x = plot_value_x;
constexpr int values_size = plot_values_size;

// A value that can be drawn: present and finite.
inline bool value_drawn(double x) {
    return x != MISSING_VALUE && std::isfinite(x);
}

// The smaller and the larger of two numbers (no NaN reaches them), without a call.
inline double smaller(double a, double b) {
    return b < a ? b : a;
}
inline double larger(double a, double b) {
    return b > a ? b : a;
}

// Writes one result line and advances a non-zero result line.
void report_line(plot_state* s, const char* text) {
    results_print(text, &s->result_line);
}

// Releases what the run holds, each block once.
void run_release(plot_state* s) {
    memory_block_release(s->bin);
    memory_block_release(s->band);
    memory_block_release(s->tables);
    memory_block_release(s->table_values);
    memory_block_release(s->table_counts);
    memory_block_release(s->table_scratch);
    memory_block_release(s->table_n);
    memory_block_release(s->table_min);
    memory_block_release(s->table_max);
    memory_block_release(s->chart.cells);
    plot_scatter_release(&s->scatter);
    s->bin = nullptr;
    s->band = nullptr;
    s->tables = nullptr;
    s->table_values = nullptr;
    s->table_counts = nullptr;
    s->table_scratch = nullptr;
    s->table_n = nullptr;
    s->table_min = nullptr;
    s->table_max = nullptr;
    s->chart.cells = nullptr;
    if (s->data_open) dataset_close(&s->data);
    s->data_open = 0;
    spec_release();
}

// Opens the data set (read only: PLOT changes nothing) and applies the masks and the
// selection. Returns 1, or -1 after a report.
int data_prepare(plot_state* s) {
    snprintf(s->data_name, sizeof s->data_name, "%.*s", data_name_size - 1, command_words[1]);
    if (dataset_open_readonly(s->data_name, &s->data) != 1) return -1;
    s->data_open = 1;
    if (spec_collect_reported(edit_line_current()) < 0) return -1;
    if (mask_apply(&s->data) != 1) return -1;
    if (conditions_init(&s->data) != 1) return -1;
    return 1;
}

// Reads KIND, HEIGHT, CHARS, IMAGE and IMAGESIZE. Returns 1, or -1 after a report.
int options_read(plot_state* s) {
    const char* kind = spec_value_find("KIND");
    if (kind != nullptr) {
        if (strcmp(kind, "HISTOGRAM") != 0)
            return screen_refuse("\nKIND=%s is not known (KIND=HISTOGRAM)!", kind);
        s->kind = plot_kind_histogram;
    }
    const char* height = spec_value_find("HEIGHT");
    if (height != nullptr) {
        char* end = nullptr;
        const long value = strtol(height, &end, 10);
        if (end == height || *end != '\0' || value < height_min || value > height_max)
            return screen_refuse("\nHEIGHT=%s: a plot takes %d to %d lines!", height, height_min,
                                 height_max);
        s->height = static_cast<int>(value);
    }
    const char* chars = spec_value_find("CHARS");
    if (chars != nullptr) {
        if (strcmp(chars, "UTF8") == 0)
            s->chars = plot_chars_utf8;
        else if (strcmp(chars, "ASCII") == 0)
            s->chars = plot_chars_ascii;
        else
            return screen_refuse("\nCHARS=%s is not known (ASCII or UTF8)!", chars);
    }
    s->image = spec_value_find("IMAGE");
    if (s->image != nullptr && plot_image_format_of(s->image) == plot_image_none)
        return screen_refuse("\nIMAGE=%s: the name must end in .svg, .png or .pdf!", s->image);
    const char* size = spec_value_find("IMAGESIZE");
    if (size != nullptr) {
        char* end = nullptr;
        const long width = strtol(size, &end, 10);
        long height_px = 0;
        if (end != size && (*end == 'x' || *end == 'X')) {
            const char* second = end + 1;
            height_px = strtol(second, &end, 10);
            if (end == second) height_px = 0;
        }
        if (*end != '\0' || width < plot_image_size_min || width > plot_image_size_max ||
            height_px < plot_image_size_min || height_px > plot_image_size_max)
            return screen_refuse("\nIMAGESIZE=%s: width x height, each %d to %d!", size,
                                 plot_image_size_min, plot_image_size_max);
        s->image_width = static_cast<int>(width);
        s->image_height = static_cast<int>(height_px);
    }
    return 1;
}

// Whether field i of d is a data file's text field (the other kinds' fields are numbers).
bool field_is_text(const data_set* d, int i) {
    return d->kind == dataset_kind_file && d->types[i][0] == 'S';
}

// Chooses the fields by their activation letters: Y (or, when there is none, every field
// marked A), X, P, L and U, the first of each letter but Y. Returns 1, or -1 after a report.
int fields_choose(plot_state* s) {
    data_set* d = &s->data;
    char y_letter = 'Y';
    if (field_find_by_role(d, 'Y') < 0) y_letter = 'A';
    s->y_count = 0;
    for (int k = 0; k < d->m_act; ++k) {
        const int i = d->v[k];
        if (d->types[i][1] != y_letter) continue;
        // A text field reads as 0 where its text is no number: drawn only when marked Y, which
        // is refused below.
        if (y_letter == 'A' && field_is_text(d, i)) continue;
        if (s->y_count == plot_series_max)
            return screen_refuse("\nToo many variables to plot (at most %d Y)!", plot_series_max);
        s->series[s->y_count++] = static_cast<int16_t>(i);
    }
    if (s->y_count == 0) return screen_refuse("\nNo variables to plot (Y)!");
    s->series_count = s->y_count;
    s->x_field = field_find_by_role(d, 'X');
    s->p_field = field_find_by_role(d, 'P');
    s->l_field = field_find_by_role(d, 'L');
    s->u_field = field_find_by_role(d, 'U');
    if ((s->l_field >= 0) != (s->u_field >= 0))
        return screen_refuse("\nA band needs a lower (L) and an upper (U) variable!");
    if (s->kind == plot_kind_histogram) s->p_field = s->l_field = s->u_field = s->x_field = -1;
    const int chosen[] = {s->x_field, s->p_field, s->l_field, s->u_field};
    for (int k = 0; k < s->y_count + 4; ++k) {
        const int i = k < s->y_count ? s->series[k] : chosen[k - s->y_count];
        if (i < 0 || !field_is_text(d, i)) continue;
        char name[9];
        snprintf(name, sizeof name, "%.8s", d->names[i]);
        for (size_t n = strlen(name); n > 0 && name[n - 1] == ' '; --n)
            name[n - 1] = '\0';
        return screen_refuse("\nVariable %s is a string variable: PLOT draws numbers!", name);
    }
    if (s->kind == plot_kind_histogram) return 1;
    if (s->p_field >= 0) s->series[s->series_count++] = static_cast<int16_t>(s->p_field);
    if (s->x_field >= 0) s->kind = plot_kind_scatter;
    return 1;
}

// Lists the fields a pass loads, and takes the quick path of a data file's singles when every
// one of them is such a single.
void loads_prepare(plot_state* s) {
    int16_t fields[plot_values_size];
    int count = 0;
    for (int k = 0; k < plot_values_size; ++k)
        s->loaded[k] = -1;
    for (int k = 0; k < s->series_count; ++k)
        s->loaded[k] = fields[count++] = s->series[k];
    if (s->l_field >= 0) {
        s->loaded[value_lower] = fields[count++] = static_cast<int16_t>(s->l_field);
        s->loaded[value_upper] = fields[count++] = static_cast<int16_t>(s->u_field);
    }
    if (s->x_field >= 0) s->loaded[value_x] = fields[count++] = static_cast<int16_t>(s->x_field);
    int16_t positions[plot_values_size];
    s->quick = dataset_single_positions(&s->data, fields, count, positions) == 1;
    count = 0;
    for (int k = 0; k < plot_values_size; ++k)
        if (s->loaded[k] >= 0) s->positions[k] = positions[count++];
}

// Loads the values of observation j: the series, L, U and X (MISSING_VALUE for L and U when
// either is missing, 0 for X when there is none). Returns 1, or -1 after a load failure
// (reported by the kit).
int observation_load(plot_state* s, int32_t j, double* values) {
    data_set* d = &s->data;
    const unsigned char* record = s->quick ? data_file_record_bytes(&d->file, j) : nullptr;
    for (int k = 0; k < values_size; ++k) {
        const int field = s->loaded[k];
        values[k] = field < 0 && k == value_x ? 0 : MISSING_VALUE;
        if (field < 0) continue;
        if (record != nullptr)
            values[k] = data_single_decode(record + s->positions[k]);
        else if (data_value_load(d, j, field, &values[k]) != 1)
            return -1;
    }
    if (!value_drawn(values[value_lower]) || !value_drawn(values[value_upper]))
        values[value_lower] = values[value_upper] = MISSING_VALUE;
    return 1;
}

// Takes the values of an observation into the range of the values drawn. Returns 1 when one
// of them is drawn, else 0.
int range_take(plot_state* s, const double* values) {
    int drawn = 0;
    for (int k = 0; k < s->series_count; ++k) {
        if (!value_drawn(values[k])) continue;
        s->y_lo = smaller(s->y_lo, values[k]);
        s->y_hi = larger(s->y_hi, values[k]);
        drawn = 1;
    }
    if (values[value_lower] != MISSING_VALUE) {
        const double lo = smaller(values[value_lower], values[value_upper]);
        const double hi = larger(values[value_lower], values[value_upper]);
        s->y_lo = smaller(s->y_lo, lo);
        s->y_hi = larger(s->y_hi, hi);
        drawn = 1;
    }
    return drawn;
}

// Obtains the bins of a line plot. Returns 1, or -1 after a report.
int bins_obtain(plot_state* s) {
    const int64_t span = static_cast<int64_t>(s->data.l2) - s->data.l1 + 1;
    s->bins = static_cast<int32_t>(span < plot_bins_max ? (span > 0 ? span : 1) : plot_bins_max);
    s->bin = static_cast<plot_bin*>(memory_block_allocate_array(
        static_cast<size_t>(s->bins) * static_cast<size_t>(s->series_count), sizeof(plot_bin)));
    s->band = static_cast<plot_band_bin*>(
        memory_block_allocate_array(static_cast<size_t>(s->bins), sizeof(plot_band_bin)));
    if (!s->bin || !s->band) return screen_refuse("\nNot enough memory! (PLOT)");
    return 1;
}

// Adds observation j with its values to bin b.
void bin_add(plot_state* s, int32_t b, int32_t j, const double* values) {
    for (int k = 0; k < s->series_count; ++k) {
        const double x = values[k];
        if (!value_drawn(x)) continue;
        plot_bin* bin = s->bin + static_cast<size_t>(b) * s->series_count + k;
        if (bin->first_j == 0) {
            bin->min = bin->max = bin->first = x;
            bin->first_j = j;
        }
        bin->min = smaller(bin->min, x);
        bin->max = larger(bin->max, x);
        bin->last = x;
        bin->last_j = j;
    }
    if (values[value_lower] != MISSING_VALUE) {
        plot_band_bin* band = s->band + b;
        const double lo = smaller(values[value_lower], values[value_upper]);
        const double hi = larger(values[value_lower], values[value_upper]);
        if (!band->filled) {
            band->lo = lo;
            band->hi = hi;
            band->filled = 1;
        }
        band->lo = smaller(band->lo, lo);
        band->hi = larger(band->hi, hi);
    }
}

// Obtains STAT's tables for the Y fields. Returns 1, or -1 after a report.
int tables_obtain(plot_state* s) {
    const data_set* d = &s->data;
    s->classmax =
        stat_classmax_choose(static_cast<int64_t>(d->l2) - d->l1, spec_value_find("CLASSMAX"));
    if (s->classmax < 2) s->classmax = 2;
    const size_t m = static_cast<size_t>(s->y_count);
    const size_t size = static_cast<size_t>(s->classmax);
    s->tables = static_cast<stat_table*>(memory_block_allocate_array(m, sizeof(stat_table)));
    s->table_values = static_cast<double*>(memory_block_allocate_array(m * size, sizeof(double)));
    s->table_counts = static_cast<int32_t*>(memory_block_allocate_array(m * size, sizeof(int32_t)));
    s->table_scratch = static_cast<int32_t*>(memory_block_allocate_array(size, sizeof(int32_t)));
    s->table_n = static_cast<int32_t*>(memory_block_allocate_array(m, sizeof(int32_t)));
    s->table_min = static_cast<double*>(memory_block_allocate_array(m, sizeof(double)));
    s->table_max = static_cast<double*>(memory_block_allocate_array(m, sizeof(double)));
    if (!s->tables || !s->table_values || !s->table_counts || !s->table_scratch || !s->table_n ||
        !s->table_min || !s->table_max)
        return screen_refuse("\nNot enough memory! (PLOT)");
    for (size_t k = 0; k < m; ++k) {
        s->tables[k] = stat_table{};
        stat_table_clear(&s->tables[k], s->classmax, s->table_values + k * size,
                         s->table_counts + k * size, s->table_scratch);
        s->table_min[k] = HUGE_VAL;
        s->table_max[k] = -HUGE_VAL;
    }
    return 1;
}

// Enters the values of an observation into the Y fields' tables. Returns 1 when one of them is
// drawn, else 0.
int tables_enter(plot_state* s, const double* values) {
    int drawn = 0;
    for (int k = 0; k < s->y_count; ++k) {
        const double x = values[k];
        if (!value_drawn(x)) continue;
        s->table_min[k] = smaller(s->table_min[k], x);
        s->table_max[k] = larger(s->table_max[k], x);
        ++s->table_n[k];
        stat_table_enter(&s->tables[k], x, s->table_min[k], s->table_max[k]);
        drawn = 1;
    }
    return drawn;
}

// Marks the points of an observation in the scatter's cells (and the image's).
void scatter_mark(plot_state* s, const double* values) {
    plot_chart* c = &s->chart;
    const int column = plot_axis_cell(&c->x, values[value_x]);
    if (values[value_lower] != MISSING_VALUE)
        plot_chart_run(c, column, plot_chart_row(c, values[value_lower]),
                       plot_chart_row(c, values[value_upper]), plot_code_band);
    for (int k = 0; k < s->series_count; ++k)
        if (value_drawn(values[k]))
            plot_chart_mark(c, plot_chart_row(c, values[k]), column,
                            k < s->y_count ? plot_code_series(k) : plot_code_fit);
    plot_image_scatter_add(s, values);
}

// The one pass over the selected observations. Returns 1, or -1 after a load failure or a
// failed read of the data file (reported).
int pass_run(plot_state* s) {
    data_set* d = &s->data;
    double values[values_size];
    observation_echo echo;
    screen_print("\n");
    observation_echo_start(&echo, d, observation_blank_before, observation_key_with_second_code);
    const int64_t span = static_cast<int64_t>(d->l2) - d->l1 + 1;
    int result = 1;
    s->plotted = 0;
    loads_prepare(s);
    for (int32_t j = d->l1; j <= d->l2; ++j) {
        if (!observation_selected(d, j)) continue;
        observation_echo_number(&echo, j);
        observation_echo_keys(&echo);
        if (observation_load(s, j, values) != 1) {
            result = -1;
            break;
        }
        int drawn = 0;
        switch (s->kind) {
        case plot_kind_lines:
            drawn = range_take(s, values);
            if (drawn)
                bin_add(s, static_cast<int32_t>((static_cast<int64_t>(j) - d->l1) * s->bins / span),
                        j, values);
            break;
        case plot_kind_scatter:
            if (!value_drawn(values[value_x])) break;
            drawn = range_take(s, values);
            if (drawn) {
                s->x_lo = smaller(s->x_lo, values[value_x]);
                s->x_hi = larger(s->x_hi, values[value_x]);
                plot_scatter_add(&s->scatter, values);
            }
            break;
        case plot_kind_histogram:
            drawn = tables_enter(s, values);
            break;
        }
        if (drawn) {
            if (s->plotted == 0) s->first_j = j;
            s->last_j = j;
            ++s->plotted;
        }
    }
    observation_echo_flush(&echo);
    // Nothing is drawn from values that a failed read of the data file made up.
    if (result == 1 && dataset_read_check(d) != 1) result = -1;
    return result;
}

// Lays out the frame for the y range already in chart.y: the rows of the height, the y ticks
// and their label column, the columns the line's width leaves, and the x ticks over them (x
// range already set). Obtains the cells. Returns 1, or -1 after a report.
int chart_lay_out(plot_state* s, int whole_y, int whole_x) {
    plot_chart* c = &s->chart;
    c->chars = s->chars;
    c->rows = s->height - lines_around;
    plot_axis_ticks(&c->y, c->rows, c->rows >= 9 ? 3 : 2, 0, whole_y);
    c->label_width = c->y.label_width > 0 ? c->y.label_width : 1;
    // The line's room: the window's width, within what an edit-field line and a results line
    // hold; a cell may take several bytes.
    int bytes =
        host_link.text_columns < results_text_max ? host_link.text_columns : results_text_max;
    int width = host_link.window_columns < bytes ? host_link.window_columns : bytes;
    const int cell_bytes = plot_chars_bytes(s->chars);
    int columns = width - c->label_width - 3;
    const int by_bytes = (bytes - c->label_width - 1) / cell_bytes - 2;
    if (by_bytes < columns) columns = by_bytes;
    if (columns < columns_min)
        return screen_refuse("\nToo narrow for a plot: %d columns (window_columns=%d)!",
                             columns < 0 ? 0 : columns, host_link.window_columns);
    c->columns = columns;
    plot_axis_ticks(&c->x, c->columns, 1, 1, whole_x);
    memory_block_release(c->cells);
    c->cells = static_cast<uint8_t*>(
        memory_block_allocate(static_cast<size_t>(c->rows) * static_cast<size_t>(c->columns)));
    if (!c->cells) return screen_refuse("\nNot enough memory! (PLOT)");
    return 1;
}

// The name of a field without its trailing blanks, into text (16 bytes).
void name_trimmed(const data_set* d, int i, char* text) {
    snprintf(text, 16, "%.8s", d->names[i]);
    for (int k = static_cast<int>(strlen(text)) - 1; k >= 0 && text[k] == ' '; --k)
        text[k] = '\0';
}

// The legend of a line plot or scatter: each series' mark and name, then the band's.
void legend_write(plot_state* s, char* line) {
    char name[16];
    line[0] = '\0';
    for (int k = 0; k < s->series_count; ++k) {
        const uint8_t code = k < s->y_count ? plot_code_series(k) : plot_code_fit;
        name_trimmed(&s->data, s->series[k], name);
        text_append_format(line, plot_line_size, "%s%s %s", k > 0 ? "   " : "",
                           plot_code_glyph(code, s->chars), name);
    }
    if (s->l_field >= 0) {
        char upper[16];
        name_trimmed(&s->data, s->l_field, name);
        name_trimmed(&s->data, s->u_field, upper);
        text_append_format(line, plot_line_size, "   %s %s..%s",
                           plot_code_glyph(plot_code_band, s->chars), name, upper);
    }
}

// Prints a picture: the title, the frame, the legend.
void chart_print(plot_state* s, const char* title, const char* legend) {
    char line[plot_line_size];
    report_line(s, title);
    const int count = s->chart.rows + 3;
    for (int k = 0; k < count; ++k) {
        plot_chart_line(&s->chart, k, line);
        report_line(s, line);
    }
    report_line(s, legend);
}

// The column of bin b: that of its middle observation.
int bin_column(const plot_state* s, int32_t b) {
    const double span = static_cast<double>(s->data.l2) - s->data.l1 + 1;
    const double middle = s->data.l1 + (b + 0.5) * span / s->bins - 0.5;
    return plot_axis_cell(&s->chart.x, middle);
}

// Draws the line plot from the bins: each series as the runs of its bins' values, joined to
// the previous bin's last value when the observations follow each other; the band below them.
void lines_draw(plot_state* s) {
    plot_chart* c = &s->chart;
    for (int32_t b = 0; b < s->bins; ++b) {
        const plot_band_bin* band = s->band + b;
        if (band->filled)
            plot_chart_run(c, bin_column(s, b), plot_chart_row(c, band->hi),
                           plot_chart_row(c, band->lo), plot_code_band);
    }
    for (int k = 0; k < s->series_count; ++k) {
        const uint8_t code = k < s->y_count ? plot_code_series(k) : plot_code_fit;
        int previous_column = -1, previous_row = 0;
        int32_t previous_j = 0;
        for (int32_t b = 0; b < s->bins; ++b) {
            const plot_bin* bin = s->bin + static_cast<size_t>(b) * s->series_count + k;
            if (bin->first_j == 0) continue;
            const int column = bin_column(s, b);
            plot_chart_run(c, column, plot_chart_row(c, bin->min), plot_chart_row(c, bin->max),
                           code);
            if (previous_column >= 0 && previous_j + 1 == bin->first_j)
                plot_chart_segment(c, previous_column, previous_row, column,
                                   plot_chart_row(c, bin->first), code);
            previous_column = column;
            previous_row = plot_chart_row(c, bin->last);
            previous_j = bin->last_j;
        }
    }
}

// The title line of a line plot or scatter.
void title_write(plot_state* s, char* line) {
    char x_name[16] = "ORDER";
    if (s->kind == plot_kind_scatter) name_trimmed(&s->data, s->x_field, x_name);
    text_format(line, plot_line_size, "Plot of %s against %s  N=%ld", s->data_name, x_name,
                static_cast<long>(s->plotted));
}

// Sets the y range of the chart from the values drawn. Returns 1, or -1 after a report.
int y_range_set(plot_state* s) {
    if (plot_axis_range(&s->chart.y, s->y_lo, s->y_hi) != 1)
        return screen_refuse("\nNo values to plot!");
    return 1;
}

// The line plot: one pass into the bins, then the picture. Returns 1, or -1 after a report.
int lines_plot(plot_state* s) {
    if (bins_obtain(s) != 1) return -1;
    if (pass_run(s) != 1) return -1;
    if (s->plotted == 0) return screen_refuse("\nNo values to plot!");
    if (y_range_set(s) != 1) return -1;
    // The observations drawn fill the frame, not the range with those left out at its ends.
    plot_axis_range(&s->chart.x, s->first_j, s->last_j);
    if (chart_lay_out(s, 0, 1) != 1) return -1;
    lines_draw(s);
    char title[plot_line_size];
    char legend[plot_line_size];
    title_write(s, title);
    legend_write(s, legend);
    chart_print(s, title, legend);
    return 1;
}

// Marks an observation the scatter gathered (the visit of plot_scatter_visit).
void scatter_visit(void* context, const double* values) {
    scatter_mark(static_cast<plot_state*>(context), values);
}

// The scatter: one pass gathering the points, then the picture. Returns 1, or -1 after a
// report.
int scatter_plot(plot_state* s) {
    if (plot_scatter_obtain(&s->scatter, values_size, s->series_count, value_lower, value_upper,
                            value_x) != 1)
        return screen_refuse("\nNot enough memory! (PLOT)");
    if (pass_run(s) != 1) return -1;
    if (s->plotted == 0) return screen_refuse("\nNo values to plot!");
    if (y_range_set(s) != 1) return -1;
    plot_axis_range(&s->chart.x, s->x_lo, s->x_hi);
    if (chart_lay_out(s, 0, 0) != 1) return -1;
    if (plot_image_begin(s) != 1) s->failed = 1;
    plot_scatter_visit(&s->scatter, scatter_visit, s);
    char title[plot_line_size];
    char legend[plot_line_size];
    title_write(s, title);
    legend_write(s, legend);
    chart_print(s, title, legend);
    return 1;
}

// Draws a histogram's bar of a count in a column: from the bottom row up to the count's row.
void bar_draw(plot_chart* c, int column, int32_t count) {
    if (count > 0) plot_chart_run(c, column, plot_chart_row(c, count), c->rows - 1, plot_code_bar);
}

// Draws the histogram of Y field k from its table. Returns 1, or 0 when it has nothing to draw
// (said in a result line instead), or -1 after a report.
int histogram_draw(plot_state* s, int k, char* legend) {
    stat_table* t = &s->tables[k];
    plot_chart* c = &s->chart;
    char name[16];
    name_trimmed(&s->data, s->series[k], name);
    legend[0] = '\0';
    if (s->table_n[k] == 0) {
        results_printf(&s->result_line, "No values of %s to plot", name);
        return 0;
    }
    if (t->count == stat_unclassified) {
        results_printf(&s->result_line, "Values of %s too large for classes (beyond 1e8)", name);
        return 0;
    }
    const int entries = stat_table_entries(t);
    const bool classes = t->width > 0;
    int lo = 0, hi = entries;
    int32_t most = 0;
    if (classes) {
        stat_table_limits(t);
        while (lo < entries && t->counts[lo] == 0)
            ++lo;
        while (hi > lo && t->counts[hi - 1] == 0)
            --hi;
    }
    for (int e = lo; e < hi; ++e)
        if (t->counts[e] > most) most = t->counts[e];
    // The x range: the classes' limits, or the distinct values with half their least gap.
    double gap = 0;
    for (int e = lo + 1; e < hi; ++e) {
        const double d = t->values[e] - t->values[e - 1];
        if (gap == 0 || d < gap) gap = d;
    }
    double x_lo, x_hi;
    if (classes) {
        x_lo = t->values[lo] - t->width;
        x_hi = t->values[hi - 1];
    } else {
        if (gap == 0) gap = t->values[lo] == 0 ? 1 : std::fabs(t->values[lo]) * 0.2;
        x_lo = t->values[lo] - gap / 2;
        x_hi = t->values[hi - 1] + gap / 2;
    }
    // The bottom row stands for a count of most / rows, the top row for most: a bar of a count
    // fills the rows up to its own, at least the bottom row.
    const int rows = s->height - lines_around;
    if (plot_axis_range(&c->x, x_lo, x_hi) != 1 ||
        plot_axis_range(&c->y, static_cast<double>(most) / rows, most) != 1) {
        results_printf(&s->result_line, "Values of %s too far apart to plot", name);
        return 0;
    }
    if (chart_lay_out(s, 1, 0) != 1) return -1;
    if (classes) {
        for (int e = lo; e < hi; ++e) {
            if (t->counts[e] == 0) continue;
            const int first = plot_axis_cell(&c->x, t->values[e] - t->width);
            int last = plot_axis_cell(&c->x, t->values[e]) - (e < hi - 1 ? 1 : 0);
            if (last < first) last = first;
            for (int column = first; column <= last; ++column)
                bar_draw(c, column, t->counts[e]);
        }
    } else {
        // Bars as wide as the least distance of two values allows, with a blank between.
        int apart = c->columns;
        for (int e = lo + 1; e < hi; ++e) {
            const int d =
                plot_axis_cell(&c->x, t->values[e]) - plot_axis_cell(&c->x, t->values[e - 1]);
            if (d < apart) apart = d;
        }
        int width = apart - 1;
        if (width > c->columns / 8) width = c->columns / 8;
        if (width < 1) width = 1;
        for (int e = lo; e < hi; ++e) {
            const int middle = plot_axis_cell(&c->x, t->values[e]);
            for (int column = middle - (width - 1) / 2; column <= middle + width / 2; ++column)
                bar_draw(c, column, t->counts[e]);
        }
    }
    if (classes) {
        char width_text[plot_label_size];
        snprintf(width_text, sizeof width_text, "%.10g", t->width);
        text_format(legend, plot_line_size, "%s %s   class width=%s",
                    plot_code_glyph(plot_code_bar, s->chars), name, width_text);
    } else {
        text_format(legend, plot_line_size, "%s %s   distinct values",
                    plot_code_glyph(plot_code_bar, s->chars), name);
    }
    return 1;
}

// The histograms: one pass into the tables, then one picture for each Y field. Returns 1, or
// -1 after a report.
int histograms_plot(plot_state* s) {
    if (tables_obtain(s) != 1) return -1;
    if (pass_run(s) != 1) return -1;
    if (s->plotted == 0) return screen_refuse("\nNo values to plot!");
    for (int k = 0; k < s->y_count; ++k) {
        char legend[plot_line_size];
        const int drawn = histogram_draw(s, k, legend);
        if (drawn < 0) return -1;
        if (drawn == 0) continue;
        char name[16];
        name_trimmed(&s->data, s->series[k], name);
        char title[plot_line_size];
        text_format(title, plot_line_size, "Histogram of %s in %s  N=%ld", name, s->data_name,
                    static_cast<long>(s->table_n[k]));
        chart_print(s, title, legend);
    }
    if (plot_image_histograms(s) != 1) s->failed = 1;
    return 1;
}

// The command from the output line on. Returns 1 or -1.
int command_run(plot_state* s) {
    s->result_line = 0;
    if (command_word_count >= 3) {
        s->result_line = edit_line_number(command_words[2], 1, 1);
        if (s->result_line == 0) return -1;
    }
    if (data_prepare(s) != 1) return -1;
    if (options_read(s) != 1) return -1;
    if (fields_choose(s) != 1) return -1;
    s->y_lo = s->x_lo = HUGE_VAL;
    s->y_hi = s->x_hi = -HUGE_VAL;
    if (results_open(host_link.output_name) != 1) s->failed = 1;
    int result = 1;
    switch (s->kind) {
    case plot_kind_lines:
        result = lines_plot(s);
        if (result == 1 && plot_image_lines(s) != 1) s->failed = 1;
        break;
    case plot_kind_scatter:
        result = scatter_plot(s);
        if (result == 1 && plot_image_end(s) != 1) s->failed = 1;
        break;
    case plot_kind_histogram:
        result = histograms_plot(s);
        break;
    }
    results_close(host_link.output_name);
    return result;
}

} // namespace

int plot_run(plot_state* s) {
    if (command_word_count < 2) {
        screen_refuse("\nUsage: PLOT <VELMO_data>,<output_line>");
        return module_status_failed;
    }
    int result = command_run(s);
    plot_image_release(s);
    run_release(s);
    return result == 1 && !s->failed ? 0 : module_status_failed;
}
