// The PLOT command: pictures of the fields of a data set. Fields marked Y are drawn against the
// observation number, or against the field marked X as a scatter; a field marked P as the
// fitted or predicted values, fields marked L and U as a band; KIND=HISTOGRAM draws the
// distribution of each Y field in STAT's frequency classes. The picture goes below the output
// line as text, and with IMAGE=name.svg, .png or .pdf also into an image file.
#pragma once
#include <cstdint>

#include "kit/data/dataset.h"
#include "modules/basicstat/stat_classes.h"
#include "modules/plot/plot_chart.h"
#include "modules/plot/plot_scatter.h"

// What the command draws.
enum plot_kind {
    plot_kind_lines,     // Y against the observation number
    plot_kind_scatter,   // Y against X
    plot_kind_histogram, // the distribution of each Y
};

// The fine bins a line plot gathers its observations in: one per observation up to this
// many, so that memory stays the same however many observations there are.
constexpr int plot_bins_max = 4096;

// The values of one series that fell into one bin.
struct plot_bin {
    double min = 0, max = 0;    // the smallest and largest value
    double first = 0, last = 0; // the values of the first and last observation
    int32_t first_j = 0;        // the first observation; 0: the bin is empty
    int32_t last_j = 0;         // the last observation
};

// The band of one bin: the lowest lower and the highest upper bound.
struct plot_band_bin {
    double lo = 0, hi = 0;
    int filled = 0;
};

// Where an observation's values stand in the array a pass loads: the series first (0 ..
// series_count - 1), then these.
constexpr int plot_value_lower = plot_series_max + 1;
constexpr int plot_value_upper = plot_series_max + 2;
constexpr int plot_value_x = plot_series_max + 3;
constexpr int plot_values_size = plot_series_max + 4;

// The cells of an image's plotting area a scatter is gathered in, so that the image holds one
// point a cell however many observations there are.
constexpr int plot_grid_columns = 400;
constexpr int plot_grid_rows = 250;

// A scatter's points as the image draws them: the series with a point in each cell (bit k for
// series k), and the band's lowest and highest row of each column (-1: none).
struct plot_image_grid {
    uint16_t* cells = nullptr; // plot_grid_rows x plot_grid_columns, row 0 at the bottom
    int16_t* band_lo = nullptr;
    int16_t* band_hi = nullptr;
};

// The state of one PLOT run.
struct plot_state {
    char data_name[data_name_size] = {}; // the data set as the command names it
    data_set data;
    int data_open = 0;
    int result_line = 0; // edit-field line of the next result line; 0: none
    plot_kind kind = plot_kind_lines;
    int height = 20; // lines of each picture
    plot_chars chars = plot_chars_ascii;
    const char* image = nullptr; // IMAGE, or nullptr
    int image_width = 800, image_height = 500;

    // The fields drawn: series 0 .. y_count - 1 the Y fields, then the P field when there is
    // one.
    int y_count = 0;
    int16_t series[plot_series_max + 1] = {};
    int series_count = 0;
    int x_field = -1, p_field = -1, l_field = -1, u_field = -1;

    // What the pass gathered.
    int32_t plotted = 0;             // observations with a value drawn
    int32_t first_j = 0, last_j = 0; // the first and last of them
    double y_lo = 0, y_hi = 0;       // the range of the values drawn
    double x_lo = 0, x_hi = 0;       // the range of X (scatter)
    plot_scatter scatter;            // the scatter's points
    int32_t bins = 0;                // line plot: fine bins over l1 .. l2
    plot_bin* bin = nullptr;         // bins x series_count
    plot_band_bin* band = nullptr;   // bins
    // Histogram: STAT's table of each Y field, with its count and extremes.
    int classmax = 0;
    stat_table* tables = nullptr;
    double* table_values = nullptr;
    int32_t* table_counts = nullptr;
    int32_t* table_scratch = nullptr;
    int32_t* table_n = nullptr;
    double* table_min = nullptr;
    double* table_max = nullptr;

    // The fields a pass loads, in the order of the values array (-1: none), and their
    // positions within a record when every one is a single of a data file (quick 1).
    int16_t loaded[plot_values_size] = {};
    int16_t positions[plot_values_size] = {};
    int quick = 0;

    plot_chart chart;
    plot_image_grid grid; // scatter with IMAGE
    int failed = 0;       // a failure was reported and the run went on
};

// Runs the command on the bound command line. Returns 0 after a complete run,
// module_status_failed after a reported failure.
int plot_run(plot_state* state);
