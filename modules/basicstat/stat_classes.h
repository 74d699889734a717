// The bounded frequency table of one variable: first its distinct values in ascending order
// with their counts, then, once there are more distinct values than the table holds,
// equal-width classes whose anchor and width are simple decimal numbers. The table is widened
// in place when a value falls outside it, so one pass and fixed storage suffice.
#pragma once
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The entries of a table when neither the data nor CLASSMAX asks for fewer or more.
constexpr int stat_classmax_default = 30;

// Returns the entries of the tables of a pass over observations l1 .. l1 + spread: 30, fewer
// (spread / 2 + 3) when spread is below 54, or the decimal value of given (the CLASSMAX
// specification; nullptr when there is none) when that is above 1, at most 1000000. The
// result is 0 or less for an empty range without CLASSMAX.
int stat_classmax_choose(int64_t spread, const char* given);

// The distinct count of a variable that cannot be classified.
constexpr int stat_unclassified = -1;

// A value of larger magnitude that arrives when classes are formed or held makes the variable
// unclassified.
constexpr double stat_class_value_max = 1e8;

// A remembered entry of a table: the value with the bits key was counted in entry (-1: none).
struct stat_memo_entry {
    uint64_t key = ~uint64_t{0};
    int32_t entry = -1;
};

// Entries remembered per table: room for every distinct value and class limit of a table of
// the default size.
constexpr int stat_memo_size = 64;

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
    // The entries of values that needed the slow lookups (a distinct value found among the
    // values, a value at a class limit that the division placed), which recur in rounded and
    // whole-number data; forgotten whenever the table changes.
    stat_memo_entry memo[stat_memo_size];
};

// Returns a simple decimal number between a and b (in either order): 0 when they enclose 0,
// otherwise the number whose decimal digits, written with 10 decimals, keep the common leading
// digits of a and b and then one well-chosen digit. (0.3, 0.7) gives 0.5, (1, 3) gives 2,
// (0.05, 0.12) gives 0.1. Bounds too large for the 21-character texts give b itself.
double simple_number(double a, double b);

// Empties the table over the given storage (size entries each, scratch shared).
void stat_table_clear(stat_table* t, int size, double* values, int32_t* counts, int32_t* scratch);

// Enters the value x; min and max must already include x. The (size + 1)-th distinct value
// forms classes; a value outside the classes widens them. The variable becomes unclassified
// when a value beyond stat_class_value_max arrives while classes are formed or held, or when
// the range is too narrow for a class width of 10 decimals.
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

// Returns the first position p of the n sorted values with values[p] >= x (n when there is
// none): the count of the values below x, taken without branches, two at a time where the
// processor has SSE2.
inline int stat_value_position(const double* values, int n, double x) {
    int below = 0;
    int k = 0;
#if defined(__SSE2__)
    const __m128d xx = _mm_set1_pd(x);
    __m128i sum = _mm_setzero_si128();
    for (; k + 2 <= n; k += 2)
        sum = _mm_sub_epi64(sum, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(values + k), xx)));
    int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
    below = static_cast<int>(lanes[0] + lanes[1]);
#endif
    for (; k < n; ++k)
        below += values[k] < x ? 1 : 0;
    return below;
}

// What the common cases of entering a value read of a table: copies, so that counting a
// value does not read the table again after its count was stored; and the table's memo, where
// stat_class_find remembers the entries of recurring values.
struct stat_class_view {
    stat_memo_entry* memo = nullptr;
    const double* values = nullptr;
    double start = 0, inverse = 0, width = 0;
    int size = 0;
    int distinct = 0;     // distinct values held in distinct-value mode, else 0
    bool classes = false; // class mode, and classified
};

// Returns the view of the table as it stands.
inline stat_class_view stat_table_view(stat_table* t) {
    stat_class_view v;
    v.memo = t->memo;
    v.values = t->values;
    v.start = t->start;
    v.inverse = t->inverse;
    v.width = t->width;
    v.size = t->size;
    v.classes = t->width > 0 && t->count != stat_unclassified;
    v.distinct = t->width > 0 || t->count == stat_unclassified ? 0 : t->count;
    return v;
}

// Finds the entry that counts x when the table already holds it: in class mode when x falls
// into the present classes, in distinct-value mode when x is one of the values. In class mode
// the class is c = ceil((x - start) / width - 1) in 0 .. size - 1, that is, the integer part
// of q = (x - start) / width for q in (0, size) not a whole number; q is taken by the
// reciprocal of the width, and near a whole number, where it and the division may round
// apart, the division decides. Returns the entry, or -1 when the table must change for x.
__attribute__((always_inline)) inline int stat_class_find(const stat_class_view& v, double x) {
    uint64_t key;
    __builtin_memcpy(&key, &x, sizeof key);
    stat_memo_entry* memo = v.memo + ((key * 0x9E3779B97F4A7C15u) >> 58);
    static_assert(stat_memo_size == 64, "the slot takes the top 6 bits of the hash");
    const bool remembered = memo->entry >= 0 && memo->key == key;
    if (v.distinct > 0) {
        if (remembered) return memo->entry;
        const int p = stat_value_position(v.values, v.distinct, x);
        if (p == v.distinct || !(v.values[p] == x)) return -1;
        *memo = stat_memo_entry{key, p};
        return p;
    }
    if (!v.classes || !(std::fabs(x) <= stat_class_value_max)) return -1;
    const double q = (x - v.start) * v.inverse;
    if (!(q > 0 && q < v.size)) return -1;
    int c = static_cast<int>(q);
    const double whole = (q + 0x1.8p52) - 0x1.8p52; // q rounded to a whole number
    if (std::fabs(q - whole) < 1e-6) {
        if (remembered) {
            c = memo->entry;
        } else {
            const double exact = std::ceil((x - v.start) / v.width - 1);
            if (!(exact >= 0 && exact < v.size)) return -1;
            c = static_cast<int>(exact);
            *memo = stat_memo_entry{key, c};
        }
    }
    return c;
}

// In class mode, finds the classes of the n values x (n at most 64) as stat_class_find does
// where its common case applies: returns the set of those values, bit k for x[k], with
// classes[k] the class of x[k]; a clear bit leaves x[k] to stat_class_find (a value beyond the
// bound or outside the classes, q near a whole number, a missing value). Two values at a time
// where the processor has SSE2, by the same operations.
inline uint64_t stat_class_block_find(const stat_class_view& v, const double* x, int n,
                                      int32_t* classes) {
    uint64_t found = 0;
    int k = 0;
#if defined(__SSE2__)
    const __m128d start = _mm_set1_pd(v.start), inverse = _mm_set1_pd(v.inverse);
    const __m128d bound = _mm_set1_pd(stat_class_value_max), zero = _mm_setzero_pd();
    const __m128d size = _mm_set1_pd(static_cast<double>(v.size));
    const __m128d magic = _mm_set1_pd(0x1.8p52), near = _mm_set1_pd(1e-6);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    for (; k + 2 <= n; k += 2) {
        const __m128d xx = _mm_loadu_pd(x + k);
        const __m128d q = _mm_mul_pd(_mm_sub_pd(xx, start), inverse);
        const __m128d whole = _mm_sub_pd(_mm_add_pd(q, magic), magic);
        __m128d ok = _mm_cmple_pd(_mm_and_pd(xx, magnitude), bound);
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpgt_pd(q, zero), _mm_cmplt_pd(q, size)));
        ok = _mm_andnot_pd(_mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(q, whole), magnitude), near), ok);
        // Both classes at once; a lane whose bit stays clear holds no class.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(classes + k), _mm_cvttpd_epi32(q));
        found |= static_cast<uint64_t>(_mm_movemask_pd(ok)) << k;
    }
#endif
    for (; k < n; ++k) {
        if (!(std::fabs(x[k]) <= stat_class_value_max)) continue;
        const double q = (x[k] - v.start) * v.inverse;
        if (!(q > 0 && q < v.size)) continue;
        const double whole = (q + 0x1.8p52) - 0x1.8p52;
        if (std::fabs(q - whole) < 1e-6) continue;
        classes[k] = static_cast<int>(q);
        found |= uint64_t{1} << k;
    }
    return found;
}

inline void stat_table_enter(stat_table* t, double x, double min, double max) {
    const int entry = stat_class_find(stat_table_view(t), x);
    if (entry >= 0)
        ++t->counts[entry];
    else
        stat_table_enter_other(t, x, min, max);
}
