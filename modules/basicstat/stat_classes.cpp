// The bounded frequency table of one variable.
#include "modules/basicstat/stat_classes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The texts simple_number compares: "%21.10f", leading blanks as "0".
constexpr int simple_text_size = 21;
// Below this a number is written by "%21.10f" in exactly 21 characters (the largest double
// below it has ten decimals that do not round up).
constexpr double simple_bound = 1e10;
// Widening stops here at the latest; values within stat_class_value_max never get near it.
constexpr int widen_steps_max = 2200;

// Writes a positive number as simple_number compares it.
void simple_text(double x, char* text, int size) {
    snprintf(text, static_cast<size_t>(size), "%21.10f", x);
    for (int k = 0; k < simple_text_size && text[k] == ' '; ++k)
        text[k] = '0';
}

// The integer part of x, held within a range that no table index comes near.
int64_t integer_part(double x) {
    if (!(x > -1e15)) return -1000000000000000;
    if (!(x < 1e15)) return 1000000000000000;
    return static_cast<int64_t>(x);
}

// The class of x as a number: ceil((x - start) / h - 1); it may lie outside the table.
double class_of(double x, double start, double h) {
    return std::ceil((x - start) / h - 1);
}

// True when the class number lies in 0 .. size - 1.
bool class_inside(double c, int size) {
    return c >= 0 && c <= size - 1;
}

// The class number held within the table: a count that would fall outside it goes to the
// nearest end class.
int class_clamped(double c, int size) {
    if (!(c > 0)) return 0;
    if (c >= size - 1) return size - 1;
    return static_cast<int>(c);
}

// The start of the classes of width h placed about the anchor a so that min .. max lies as
// centrally as the size allows.
double classes_start(double a, double h, double min, double max, int size) {
    int64_t k1 = integer_part((a - min) / h + 1);
    int64_t k2 = integer_part((max - a) / h + 1);
    int64_t s = k1 + (size - k1 - k2) / 2;
    return a - static_cast<double>(s) * h;
}

// Adds count to class c of the scratch counts.
void scratch_add(stat_table* t, double c, int32_t count) {
    t->scratch[class_clamped(c, t->size)] += count;
}

// Replaces the counts by the scratch counts.
void scratch_take(stat_table* t) {
    memcpy(t->counts, t->scratch, static_cast<size_t>(t->size) * sizeof(int32_t));
}

// Turns the distinct values into classes. Returns 1, or -1 when the variable cannot be
// classified (then marked so).
int classes_form(stat_table* t, double min, double max) {
    const int size = t->size;
    // Only the arriving value is bounded (by the caller): earlier values beyond the bound may
    // take part, simple_number copes with any bounds.
    if (size < 2) {
        t->count = stat_unclassified;
        return -1;
    }
    double a = simple_number(min, max);
    double w0 = (max - min) / size * 1.5;
    double h = simple_number(w0, 2 * w0);
    // A range too narrow for ten decimals gives no width at all.
    if (!(h > 0)) {
        t->count = stat_unclassified;
        return -1;
    }
    double start = classes_start(a, h, min, max, size);
    std::fill(t->scratch, t->scratch + size, 0);
    for (int p = 0; p < t->count; ++p)
        scratch_add(t, class_of(t->values[p], start, h), t->counts[p]);
    scratch_take(t);
    t->start = start;
    t->width = h;
    t->inverse = 1 / h;
    t->anchor = a;
    return 1;
}

// Widens the classes until x, min and max lie inside them; the old classes give their counts
// to the new classes that hold their midpoints. Returns 1, or -1 (unclassified) when no width
// serves.
int classes_widen(stat_table* t, double x, double min, double max) {
    const int size = t->size;
    const double s0 = t->start;
    const double h0 = t->width;
    const double a = t->anchor;
    double h = h0;
    double start = s0;
    for (int step = 0;; ++step) {
        if (step == widen_steps_max || !(h < 1e300)) {
            t->count = stat_unclassified;
            return -1;
        }
        h = 2 * h;
        start = classes_start(a, h, min, max, size);
        if (s0 < start) start = s0;
        if (class_inside(class_of(x, start, h), size) && class_of(min, start, h) >= 0 &&
            class_of(max, start, h) <= size - 1)
            break;
    }
    std::fill(t->scratch, t->scratch + size, 0);
    for (int k = 0; k < size; ++k)
        scratch_add(t, class_of(s0 + (k + 0.5) * h0, start, h), t->counts[k]);
    scratch_take(t);
    t->start = start;
    t->width = h;
    t->inverse = 1 / h;
    return 1;
}

// Counts x in its class, widening the classes when it lies outside them.
void class_enter(stat_table* t, double x, double min, double max) {
    if (std::fabs(x) > stat_class_value_max) {
        t->count = stat_unclassified;
        return;
    }
    double c = class_of(x, t->start, t->width);
    if (!class_inside(c, t->size)) {
        if (classes_widen(t, x, min, max) != 1) return;
        c = class_of(x, t->start, t->width);
    }
    ++t->counts[class_clamped(c, t->size)];
}

} // namespace

int stat_classmax_choose(int64_t spread, const char* given) {
    int classmax = stat_classmax_default;
    if (spread < 54) classmax = static_cast<int>(static_cast<double>(spread) * 0.5 + 3.0);
    if (given != nullptr) {
        long value = strtol(given, nullptr, 10);
        if (value > 1) classmax = value > 1000000 ? 1000000 : static_cast<int>(value);
    }
    return classmax;
}

double simple_number(double a, double b) {
    double sign = 1;
    if (a > b) std::swap(a, b);
    if (a <= 0 && b >= 0) return 0;
    if (a == b) return a;
    if (a < 0) {
        sign = -1;
        double t = a;
        a = -b;
        b = -t;
    }
    if (!(b < simple_bound)) return sign * b;
    char ta[32], tb[32];
    simple_text(a, ta, sizeof ta);
    simple_text(b, tb, sizeof tb);
    int i = 0;
    while (i < simple_text_size && ta[i] == tb[i])
        ++i;
    if (i == simple_text_size) return sign * strtod(tb, nullptr);
    int nz = 0;
    for (int k = 1; k <= i; ++k)
        if (ta[k] != '0') ++nz;
    int rest = 0;
    for (int k = i + 1; k < simple_text_size; ++k) {
        if (ta[k] >= '1' && ta[k] <= '9') ++rest;
        if (tb[k] != '.') tb[k] = '0';
    }
    char da = ta[i];
    if (rest > 0) ++da;
    const char db = tb[i];
    char digit;
    if (da == db)
        digit = db;
    else if (da == '0' && nz == 0)
        digit = '1';
    else if (da == '0')
        digit = '0';
    else if (da < '6' && db > '4')
        digit = '5';
    else if (da < '3' && db <= '3')
        digit = '2';
    else if (da < '5' && db < '5')
        digit = '4';
    else if (da == '6' && db == '7')
        digit = '6';
    else
        digit = '8';
    tb[i] = digit;
    return sign * strtod(tb, nullptr);
}

void stat_table_clear(stat_table* t, int size, double* values, int32_t* counts, int32_t* scratch) {
    *t = stat_table{};
    t->size = size;
    t->values = values;
    t->counts = counts;
    t->scratch = scratch;
    if (size > 0) std::fill(counts, counts + size, 0);
}

void stat_table_enter_other(stat_table* t, double x, double min, double max) {
    if (t->count == stat_unclassified) return;
    std::fill(t->memo, t->memo + stat_memo_size, stat_memo_entry{});
    if (t->width > 0) {
        class_enter(t, x, min, max);
        return;
    }
    if (t->count == 0) {
        if (t->size < 1) return;
        t->values[0] = x;
        t->counts[0] = 1;
        t->count = 1;
        return;
    }
    const int p = stat_value_position(t->values, t->count, x);
    if (p < t->count && t->values[p] == x) {
        ++t->counts[p];
        return;
    }
    if (t->count >= t->size) {
        if (std::fabs(x) > stat_class_value_max) {
            t->count = stat_unclassified;
            return;
        }
        if (classes_form(t, min, max) == 1) class_enter(t, x, min, max);
        return;
    }
    for (int k = t->count; k > p; --k) {
        t->values[k] = t->values[k - 1];
        t->counts[k] = t->counts[k - 1];
    }
    t->values[p] = x;
    t->counts[p] = 1;
    ++t->count;
}

int stat_table_entries(const stat_table* t) {
    if (t->count == stat_unclassified) return 0;
    return t->width > 0 ? t->size : t->count;
}

void stat_table_limits(stat_table* t) {
    if (!(t->width > 0) || t->count == stat_unclassified) return;
    std::fill(t->memo, t->memo + stat_memo_size, stat_memo_entry{});
    for (int c = 0; c < t->size; ++c)
        t->values[c] = t->start + (c + 1) * t->width;
}

double stat_fractile(const stat_table* t, double p, int32_t n) {
    const int entries = stat_table_entries(t);
    if (entries < 1) return 0;
    double target = n * p + 0.5;
    if (target > n) target = n;
    int64_t running = 0;
    int k = 0;
    for (; k < entries; ++k) {
        running += t->counts[k];
        if (running >= target) break;
    }
    if (k == entries) k = entries - 1;
    if (!(t->width > 0)) return t->values[k];
    double lower;
    int64_t before;
    if (k == 0) {
        lower = t->values[0] - t->width;
        before = 0;
    } else {
        lower = t->values[k - 1];
        before = running - t->counts[k];
    }
    if (running == before) return t->values[k];
    return lower + (t->values[k] - lower) / static_cast<double>(running - before) *
                       (target - static_cast<double>(before));
}

int stat_values_equidistant(const stat_table* t) {
    if (t->width > 0 || t->count < 3) return 1;
    const double d0 = t->values[1] - t->values[0];
    for (int c = 2; c < t->count; ++c)
        if ((d0 - (t->values[c] - t->values[c - 1])) / d0 > 1e-8) return 0;
    return 1;
}
