// The bounded frequency table of one variable: first its distinct values in ascending order
// with their counts, then, once there are more distinct values than the table holds,
// equal-width classes whose anchor and width are simple decimal numbers. The table is widened
// in place when a value falls outside it, so one pass and fixed storage suffice.
#pragma once
#include <cmath>
#include <cstdint>

// The distinct count of a variable that cannot be classified.
constexpr int stat_unclassified = -1;

// Values of larger magnitude cannot be classified (the simple numbers are chosen on texts of
// 21 characters with 10 decimals).
constexpr double stat_class_value_max = 1e8;

// The table of one variable. Class c (0 .. size - 1) holds the values v with
// start + c * width < v <= start + (c + 1) * width.
struct stat_table {
    int size = 0;               // entries: the classmax of the run
    int count = 0;              // distinct values held; stat_unclassified: cannot be classified
    double* values = nullptr;   // size entries: the distinct values, in class mode the class
                                // upper limits once stat_table_limits has set them
    int32_t* counts = nullptr;  // size entries: frequency of each value or class
    int32_t* scratch = nullptr; // size entries of work room, shared by the tables of a run
    double width = 0;           // class width; 0 while the table holds distinct values
    double inverse = 0;         // 1 / width
    double start = 0;           // lower limit of the first class
    double anchor = 0;          // the simple number chosen when the classes were formed
};

// Returns a simple decimal number between a and b (in either order): 0 when they enclose 0,
// otherwise the number whose decimal digits, written with 10 decimals, keep the common leading
// digits of a and b and then one well-chosen digit. (0.3, 0.7) gives 0.5, (1, 3) gives 2,
// (0.05, 0.12) gives 0.1. Bounds too large for the 21-character texts give b itself.
double simple_number(double a, double b);

// Empties the table over the given storage (size entries each, scratch shared).
void stat_table_clear(stat_table* t, int size, double* values, int32_t* counts, int32_t* scratch);

// Enters the value x; min and max must already include x. The (size + 1)-th distinct value
// forms classes; a value outside the classes widens them. Classes cannot be formed (the
// variable becomes unclassified) when a value beyond stat_class_value_max takes part or the
// range is too narrow for a class width of 10 decimals.
inline void stat_table_enter(stat_table* t, double x, double min, double max);

// The part of stat_table_enter that is not a value falling into the present classes.
void stat_table_enter_other(stat_table* t, double x, double min, double max);

// Returns the number of entries in use: size in class mode, else the distinct count.
int stat_table_entries(const stat_table* t);

// In class mode, sets values[c] to the upper limit of class c; otherwise does nothing.
void stat_table_limits(stat_table* t);

// Returns the p-fractile of the n values counted in the table: the first entry at which the
// running count reaches n * p + 0.5 (at most n), interpolated linearly inside a class. In class
// mode stat_table_limits must have been called.
double stat_fractile(const stat_table* t, double p, int32_t n);

// Returns 1 when no gap between consecutive distinct values is smaller than the first gap by
// more than a relative 1e-8, else 0.
int stat_values_equidistant(const stat_table* t);

inline void stat_table_enter(stat_table* t, double x, double min, double max) {
    // Most values fall into the present classes: class c = ceil((x - start) / width - 1) when
    // that lies in 0 .. size - 1, that is, the integer part of q = (x - start) / width for q
    // in (0, size) not a whole number. q is taken by the reciprocal of the width; near a whole
    // number, where it and the division may round apart, the division decides.
    if (t->width > 0 && t->count != stat_unclassified && std::fabs(x) <= stat_class_value_max) {
        const double q = (x - t->start) * t->inverse;
        if (q > 0 && q < t->size) {
            int c = static_cast<int>(q);
            const double whole = (q + 0x1.8p52) - 0x1.8p52; // q rounded to a whole number
            if (std::fabs(q - whole) < 1e-6) {
                const double exact = std::ceil((x - t->start) / t->width - 1);
                c = exact >= 0 && exact < t->size ? static_cast<int>(exact) : t->size;
            }
            if (c <= t->size - 1) {
                ++t->counts[c];
                return;
            }
        }
    }
    stat_table_enter_other(t, x, min, max);
}
