// The points of a scatter gathered in one pass: the first plot_points_max observations as they
// are, so that a small scatter is drawn exactly; beyond them in a fixed grid of cells whose
// ranges widen (the cells taken over into the wider ones) when a value falls outside, so that
// memory stays the same however many observations there are.
#pragma once
#include <cstdint>

#include "modules/plot/plot_axis.h"

// Observations kept as they are.
constexpr int32_t plot_points_max = 4096;
// Cells of the grid along each axis.
constexpr int plot_fine_cells = 512;

// What a scatter gathered. An observation's values are laid out as a pass loads them
// (plot.h): series_count series, then the lower and upper bound and X at their places.
struct plot_scatter {
    int values_size = 0;       // doubles of one observation
    int series_count = 0;      // series among them
    int lower = 0, upper = 0;  // where the bounds stand (MISSING_VALUE: no band)
    int x = 0;                 // where X stands
    double* points = nullptr;  // plot_points_max observations
    int32_t count = 0;         // observations kept in points
    int fine = 0;              // 1: the points went into the cells
    uint16_t* cells = nullptr; // rows x columns, bit k for series k; row 0 at the low end
    uint16_t* scratch = nullptr;
    int16_t* band_lo = nullptr; // per column the band's lowest and highest row, -1: none
    int16_t* band_hi = nullptr;
    plot_axis across, up;                  // the cells' ranges
    double across_scale = 0, up_scale = 0; // cells a half unit of the range takes
};

// Obtains the storage for observations of values_size doubles with the series, bounds and X at
// the places given. Returns 1, or -1 when memory cannot be had (nothing is then held).
int plot_scatter_obtain(plot_scatter* p, int values_size, int series_count, int lower, int upper,
                        int x);

// Adds an observation whose X is drawn; values not drawn are MISSING_VALUE or not finite.
void plot_scatter_add(plot_scatter* p, const double* values);

// Calls visit with each observation kept, or, after the cells took over, with one made for each
// cell of points (at the cell's middle) and each column of band.
void plot_scatter_visit(const plot_scatter* p, void (*visit)(void* context, const double* values),
                        void* context);

// Releases the storage.
void plot_scatter_release(plot_scatter* p);
