// The axes of a plot.
#include "modules/plot/plot_axis.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Ticks whose multiples of the step exceed this would no longer differ as doubles.
constexpr double tick_multiple_max = 1e15;

// Writes the ticks of step into a. Returns their count, or -1 when there would be more than
// the axis holds or the multiples are too large to tell apart.
int ticks_place(plot_axis* a, double step) {
    const double first = std::ceil(a->lo / step);
    const double last = std::floor(a->hi / step);
    if (!(std::fabs(first) < tick_multiple_max && std::fabs(last) < tick_multiple_max)) return -1;
    if (last - first + 1 > plot_ticks_max) return -1;
    a->count = 0;
    for (double k = first; k <= last; k += 1) {
        // Adding 0 turns a negative zero into zero.
        const double t = k * step + 0.0;
        if (t < a->lo || t > a->hi) continue;
        a->ticks[a->count] = t;
        a->positions[a->count] = plot_axis_cell(a, t);
        ++a->count;
    }
    return a->count;
}

// The labels of the placed ticks; returns the widest label's length.
int labels_write(plot_axis* a) {
    double largest = 0;
    for (int k = 0; k < a->count; ++k)
        largest = std::fmax(largest, std::fabs(a->ticks[k]));
    int widest = 0;
    for (int k = 0; k < a->count; ++k) {
        const int length = plot_label_write(a->ticks[k], a->step, largest, a->labels[k]);
        if (length > widest) widest = length;
    }
    return widest;
}

// Keeps, of the ticks of step, the one nearest the middle of the axis: the axis has no room
// for two, and no larger step has one within its range. Returns 1.
int tick_single(plot_axis* a, double step) {
    ticks_place(a, step);
    const double middle = a->lo * 0.5 + a->hi * 0.5;
    int nearest = 0;
    for (int k = 1; k < a->count; ++k)
        if (std::fabs(a->ticks[k] - middle) < std::fabs(a->ticks[nearest] - middle)) nearest = k;
    a->ticks[0] = a->ticks[nearest];
    a->positions[0] = a->positions[nearest];
    a->count = 1;
    a->step = step;
    a->label_width = labels_write(a);
    return 1;
}

} // namespace

int plot_axis_range(plot_axis* a, double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return -1;
    // Values too close for their halves to differ count as one value, so that no distance
    // the cells are measured by is 0.
    if (!(hi * 0.5 - lo * 0.5 > 0)) hi = lo;
    if (lo == hi) {
        double d = std::fabs(lo) * 0.1;
        if (lo == 0) d = 1;
        // The tenth of the smallest numbers is no distance at all.
        if (!(d >= 1e-300)) d = 1e-300;
        lo = lo - d;
        hi = hi + d;
        if (!std::isfinite(lo)) lo = -1.7976931348623157e308;
        if (!std::isfinite(hi)) hi = 1.7976931348623157e308;
    }
    a->lo = lo;
    a->hi = hi;
    return 1;
}

double plot_axis_fraction(const plot_axis* a, double x) {
    const double span = a->hi * 0.5 - a->lo * 0.5;
    double f = (x * 0.5 - a->lo * 0.5) / span;
    if (!(f > 0)) f = 0;
    if (f > 1) f = 1;
    return f;
}

int plot_axis_cell(const plot_axis* a, double x) {
    if (a->cells <= 1) return 0;
    const int cell = static_cast<int>(std::lround(plot_axis_fraction(a, x) * (a->cells - 1)));
    return cell < 0 ? 0 : cell >= a->cells ? a->cells - 1 : cell;
}

int plot_label_write(double x, double step, double largest, char* text) {
    x += 0.0;
    const int step_power = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    if (largest < 1e7 && step_power >= -6) {
        const int decimals = step_power < 0 ? -step_power : 0;
        return snprintf(text, plot_label_size, "%.*f", decimals, x);
    }
    if (x == 0) return snprintf(text, plot_label_size, "0");
    const int largest_power =
        largest > 0 ? static_cast<int>(std::floor(std::log10(largest) + 1e-9)) : step_power;
    int digits = largest_power - step_power;
    if (digits < 0) digits = 0;
    if (digits > 16) digits = 16;
    return snprintf(text, plot_label_size, "%.*e", digits, x);
}

int plot_axis_ticks(plot_axis* a, int cells, double spacing, int labels_across, int whole) {
    a->cells = cells;
    a->count = 0;
    a->label_width = 0;
    if (cells < 2) return 0;
    const double span = a->hi * 0.5 - a->lo * 0.5; // half the range
    // The first power of ten to try: a step that puts a tick in every cell.
    double power = std::pow(10.0, std::floor(std::log10(span * 2 / cells)));
    if (!(power > 0) || !std::isfinite(power)) power = 1e-300;
    if (whole && power < 1) power = 1;
    static const double factors[] = {1, 2, 5};
    double crowded = 0; // the largest step whose ticks stood too close together
    for (int round = 0; round < 700; ++round) {
        for (const double factor : factors) {
            const double step = factor * power;
            if (!std::isfinite(step)) return crowded > 0 ? tick_single(a, crowded) : (a->count = 0);
            // The distance of two ticks in cells; a single tick stands at any distance, and a
            // step that leaves none is passed over for a larger one that may hold 0.
            const double apart = step * 0.5 / span * (cells - 1);
            const int placed = ticks_place(a, step);
            if (placed < 1) continue;
            if (placed > 1 && apart < spacing) {
                crowded = step;
                continue;
            }
            a->step = step;
            const int widest = labels_write(a);
            if (placed > 1 && labels_across && apart < widest + 2) {
                crowded = step;
                continue;
            }
            a->label_width = widest;
            return a->count;
        }
        power *= 10;
    }
    return crowded > 0 ? tick_single(a, crowded) : (a->count = 0);
}
