// The points of a scatter gathered in one pass.
#include "modules/plot/plot_scatter.h"

#include <cmath>
#include <cstring>

#include "kit/data/data_file.h"
#include "kit/frame/memory_block.h"

namespace {

// Collects observations in two stages, then hands them back through a callback.
// plot_scatter_obtain must succeed before anything is added; plot_scatter_add copies observations
// while the points array has room, and the first one beyond it makes cells_start replay the copies
// into the grid. From then on cells_add marks one bit per series in a cell and stretches a
// column's band, after widen has remapped the grid for a value out of range. plot_scatter_visit
// reads whichever stage was reached, and the fine flag tells every entry point which that is.
constexpr double double_max = 1.7976931348623157e308;
// 512 x 512 = 262144 cells of 2 bytes, so the grid and its scratch copy take 512 KiB each.
constexpr size_t cell_count = static_cast<size_t>(plot_fine_cells) * plot_fine_cells;
constexpr int visit_values_max = 64;

inline bool drawn(double x) {
    // Infinities and NaN must stay out as well: they would spoil a range, and cell_of could not
    // turn them into an int.
    return x != MISSING_VALUE && std::isfinite(x);
}

// The middle of cell i of an axis.
double cell_middle(const plot_axis& a, int i) {
    // The ends are halved before subtracting, since hi - lo can overflow for ends near the largest
    // double. Dividing by cells - 1 puts cell 0 exactly on lo and the last cell on hi.
    const double half = a.hi * 0.5 - a.lo * 0.5;
    return a.lo + 2 * (half * i / (a.cells - 1));
}

// Sets an axis of the cells over lo .. hi widened by half their distance on either side, so
// that values a little beyond do not widen it again at once.
void axis_set(plot_axis* a, double lo, double hi) {
    // For 0 .. 10 half is 5 and the range asked for is -5 .. 15. Each widening thus at least
    // doubles the range, which keeps the costly remapping of the whole grid rare.
    const double half = hi * 0.5 - lo * 0.5;
    double new_lo = lo - half, new_hi = hi + half;
    // Near the limits of a double the widened end can become infinite; it is held at the largest
    // finite value so that the scale stays usable.
    if (!std::isfinite(new_lo)) new_lo = -double_max;
    if (!std::isfinite(new_hi)) new_hi = double_max;
    plot_axis_range(a, new_lo, new_hi);
    a->cells = plot_fine_cells;
}

// The cells a half unit of an axis takes.
double scale_of(const plot_axis& a) {
    return (a.cells - 1) / (a.hi * 0.5 - a.lo * 0.5);
}

// The cell of v on an axis whose range holds it: plot_axis_cell's nearest cell, from the scale.
inline int cell_of(const plot_axis& a, double scale, double v) {
    // Adding 0.5 before the cut to int rounds to the nearest cell. Over -5 .. 15 the scale is 511
    // / 10 = 51.1, so v = 0 gives 2.5 * 51.1 + 0.5 = 128.25, cell 128.
    const int c = static_cast<int>((v * 0.5 - a.lo * 0.5) * scale + 0.5);
    return c < 0 ? 0 : c >= plot_fine_cells ? plot_fine_cells - 1 : c;
}

// Takes the cells over into an axis widened to hold v: each old row (up) or column (across)
// goes to the new one that holds its middle.
void widen(plot_scatter* p, bool across, double v) {
    plot_axis& a = across ? p->across : p->up;
    const plot_axis old = a;
    // The new range is built from the old one together with v, so nothing already entered falls
    // outside it.
    axis_set(&a, v < old.lo ? v : old.lo, v > old.hi ? v : old.hi);
    (across ? p->across_scale : p->up_scale) = scale_of(a);
    int16_t to[plot_fine_cells];
    for (int i = 0; i < plot_fine_cells; ++i)
        to[i] = static_cast<int16_t>(plot_axis_cell(&a, cell_middle(old, i)));
    // The scratch grid still holds the cells from before the previous widening, so it is cleared
    // first.
    memset(p->scratch, 0, cell_count * sizeof(uint16_t));
    for (int r = 0; r < plot_fine_cells; ++r)
        for (int c = 0; c < plot_fine_cells; ++c) {
            const uint16_t bits = p->cells[static_cast<size_t>(r) * plot_fine_cells + c];
            if (bits == 0) continue;
            const int nr = across ? r : to[r], nc = across ? to[c] : c;
            // Several old cells can land in one new cell; OR keeps the series of all of them.
            p->scratch[static_cast<size_t>(nr) * plot_fine_cells + nc] |= bits;
        }
    // Swapping the pointers saves copying the grid back; both blocks stay owned by p.
    uint16_t* t = p->cells;
    p->cells = p->scratch;
    p->scratch = t;
    if (across) {
        // Old columns merge here, so the new bounds are built aside: writing in place would
        // overwrite columns not yet read.
        int16_t lo[plot_fine_cells], hi[plot_fine_cells];
        for (int c = 0; c < plot_fine_cells; ++c)
            lo[c] = hi[c] = -1;
        for (int c = 0; c < plot_fine_cells; ++c) {
            if (p->band_lo[c] < 0) continue;
            const int n = to[c];
            if (lo[n] < 0 || p->band_lo[c] < lo[n]) lo[n] = p->band_lo[c];
            if (p->band_hi[c] > hi[n]) hi[n] = p->band_hi[c];
        }
        memcpy(p->band_lo, lo, sizeof lo);
        memcpy(p->band_hi, hi, sizeof hi);
    } else {
        // Columns stay where they are when the vertical axis widens; only the row numbers they
        // hold are translated.
        for (int c = 0; c < plot_fine_cells; ++c) {
            if (p->band_lo[c] < 0) continue;
            p->band_lo[c] = to[p->band_lo[c]];
            p->band_hi[c] = to[p->band_hi[c]];
        }
    }
}

// Widens the axis when v lies outside it.
inline void hold(plot_scatter* p, bool across, double v) {
    const plot_axis& a = across ? p->across : p->up;
    if (v < a.lo || v > a.hi) widen(p, across, v);
}

// Enters an observation into the cells.
void cells_add(plot_scatter* p, const double* values) {
    // All widening comes before any cell is computed, because each widening changes the scale and
    // moves the cells. A column taken earlier could point to the wrong place.
    hold(p, true, values[p->x]);
    // A missing value must not reach hold, or it would stretch the axis to take it in.
    for (int k = 0; k < p->series_count; ++k)
        if (drawn(values[k])) hold(p, false, values[k]);
    // The lower bound alone decides whether there is a band, so both bounds must be given
    // together.
    const bool band = values[p->lower] != MISSING_VALUE;
    if (band) {
        hold(p, false, values[p->lower]);
        hold(p, false, values[p->upper]);
    }
    const int c = cell_of(p->across, p->across_scale, values[p->x]);
    // A cell has 16 bits, so series_count must not exceed 16.
    for (int k = 0; k < p->series_count; ++k)
        if (drawn(values[k]))
            p->cells[static_cast<size_t>(cell_of(p->up, p->up_scale, values[k])) * plot_fine_cells +
                     c] |= static_cast<uint16_t>(1u << k);
    if (band) {
        int lo = cell_of(p->up, p->up_scale, values[p->lower]);
        int hi = cell_of(p->up, p->up_scale, values[p->upper]);
        // Bounds given in reverse order are swapped, keeping band_lo at or below band_hi.
        if (lo > hi) {
            const int t = lo;
            lo = hi;
            hi = t;
        }
        if (p->band_lo[c] < 0 || lo < p->band_lo[c]) p->band_lo[c] = static_cast<int16_t>(lo);
        if (hi > p->band_hi[c]) p->band_hi[c] = static_cast<int16_t>(hi);
    }
}

// Turns the kept observations into cells over their ranges.
void cells_start(plot_scatter* p) {
    double x_lo = HUGE_VAL, x_hi = -HUGE_VAL, y_lo = HUGE_VAL, y_hi = -HUGE_VAL;
    for (int32_t j = 0; j < p->count; ++j) {
        const double* v = p->points + static_cast<size_t>(j) * p->values_size;
        x_lo = v[p->x] < x_lo ? v[p->x] : x_lo;
        x_hi = v[p->x] > x_hi ? v[p->x] : x_hi;
        for (int k = 0; k < p->values_size; ++k) {
            // Values that are neither a series nor a bound do not influence the vertical range.
            if (k == p->x || !drawn(v[k]) ||
                (k >= p->series_count && k != p->lower && k != p->upper))
                continue;
            y_lo = v[k] < y_lo ? v[k] : y_lo;
            y_hi = v[k] > y_hi ? v[k] : y_hi;
        }
    }
    // With nothing drawn vertically the limits are still infinite and reversed; 0 stands in for
    // both.
    if (!(y_lo <= y_hi)) y_lo = y_hi = 0;
    axis_set(&p->across, x_lo, x_hi);
    axis_set(&p->up, y_lo, y_hi);
    p->across_scale = scale_of(p->across);
    p->up_scale = scale_of(p->up);
    memset(p->cells, 0, cell_count * sizeof(uint16_t));
    for (int c = 0; c < plot_fine_cells; ++c)
        p->band_lo[c] = p->band_hi[c] = -1;
    p->fine = 1;
    for (int32_t j = 0; j < p->count; ++j)
        cells_add(p, p->points + static_cast<size_t>(j) * p->values_size);
}

} // namespace

// Overwrites *p without releasing what it held, so storage obtained earlier must be released
// first. Too many values per observation also gives -1.
int plot_scatter_obtain(plot_scatter* p, int values_size, int series_count, int lower, int upper,
                        int x) {
    *p = plot_scatter{};
    // plot_scatter_visit makes the observations of cells in an array of this many values.
    if (values_size > visit_values_max) return -1;
    p->values_size = values_size;
    p->series_count = series_count;
    p->lower = lower;
    p->upper = upper;
    p->x = x;
    p->points = static_cast<double*>(memory_block_allocate_array(
        static_cast<size_t>(plot_points_max) * values_size, sizeof(double)));
    p->cells = static_cast<uint16_t*>(memory_block_allocate_array(cell_count, sizeof(uint16_t)));
    p->scratch = static_cast<uint16_t*>(memory_block_allocate_array(cell_count, sizeof(uint16_t)));
    p->band_lo = static_cast<int16_t*>(memory_block_allocate_array(plot_fine_cells, 2));
    p->band_hi = static_cast<int16_t*>(memory_block_allocate_array(plot_fine_cells, 2));
    if (!p->points || !p->cells || !p->scratch || !p->band_lo || !p->band_hi) {
        plot_scatter_release(p);
        return -1;
    }
    return 1;
}

void plot_scatter_add(plot_scatter* p, const double* values) {
    if (!p->fine && p->count < plot_points_max) {
        memcpy(p->points + static_cast<size_t>(p->count) * p->values_size, values,
               static_cast<size_t>(p->values_size) * sizeof(double));
        ++p->count;
        return;
    }
    // Reached once, by observation 4097: the 4096 kept ones go into the cells first, then this one
    // follows.
    if (!p->fine) cells_start(p);
    cells_add(p, values);
}

// Once the cells are in use, the values passed to visit live in a local array that is reused, so
// the callback must not keep the pointer. Points of a series that shared a cell come back as one.
void plot_scatter_visit(const plot_scatter* p, void (*visit)(void* context, const double* values),
                        void* context) {
    double values[visit_values_max];
    if (!p->fine) {
        for (int32_t j = 0; j < p->count; ++j)
            visit(context, p->points + static_cast<size_t>(j) * p->values_size);
        return;
    }
    for (int k = 0; k < p->values_size; ++k)
        values[k] = MISSING_VALUE;
    for (int c = 0; c < plot_fine_cells; ++c) {
        values[p->x] = cell_middle(p->across, c);
        // The band is visited by itself with every series missing, then its bounds are cleared so
        // that the points of the column do not repeat it.
        if (p->band_lo[c] >= 0) {
            values[p->lower] = cell_middle(p->up, p->band_lo[c]);
            values[p->upper] = cell_middle(p->up, p->band_hi[c]);
            visit(context, values);
            values[p->lower] = values[p->upper] = MISSING_VALUE;
        }
        for (int r = 0; r < plot_fine_cells; ++r) {
            const uint16_t bits = p->cells[static_cast<size_t>(r) * plot_fine_cells + c];
            if (bits == 0) continue;
            const double y = cell_middle(p->up, r);
            // Bits 5 (binary 101) give series 0 and 2 the height y and leave series 1 missing.
            for (int k = 0; k < p->series_count; ++k)
                values[k] = bits & (1u << k) ? y : MISSING_VALUE;
            visit(context, values);
        }
        // Without this the next column's band would be visited with the series values of this
        // column's last cell.
        for (int k = 0; k < p->series_count; ++k)
            values[k] = MISSING_VALUE;
    }
}

void plot_scatter_release(plot_scatter* p) {
    memory_block_release(p->points);
    memory_block_release(p->cells);
    memory_block_release(p->scratch);
    memory_block_release(p->band_lo);
    memory_block_release(p->band_hi);
    // The pointers are cleared, but count and fine keep their values, so plot_scatter_obtain must
    // run again before more is added.
    p->points = nullptr;
    p->cells = p->scratch = nullptr;
    p->band_lo = p->band_hi = nullptr;
}
