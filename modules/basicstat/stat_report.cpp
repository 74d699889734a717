// The report of STAT: one block per analysed variable with counts, scale, extremes, moments,
// means of order r, the lag-one analysis, and the frequency part (fractiles and the frequency
// table) or, for texts, the entropy and the table of texts.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/mask.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/number_format.h"
#include "kit/frame/results.h"
#include "kit/frame/specs.h"
#include "kit/frame/text_characters.h"
#include "modules/basicstat/basicstat.h"
#include "modules/basicstat/stat_number.h"
#include "platform/text.h"

namespace {

constexpr int line_size = 256;  // a result line: 255 characters and a NUL
constexpr int number_size = 64; // a number text
constexpr int fractile_words_max = 100;

// The report's view of the run.
struct report {
    basicstat_state* s;
    data_set* d;
    int accuracy;
    int columns;         // window_columns
    char bar[line_size]; // window_columns "*" characters
    char line[line_size];
};

// Writes the line built in r->line.
void line_put(report* r) {
    basicstat_line(r->s, r->line);
}

// The characters of the line built so far (columns on the screen; bytes of ASCII text).
int line_columns(const report* r) {
    return static_cast<int>(text_characters_count(r->line, strlen(r->line)));
}

// Starts the head line of a table: the first 8 bytes of label (a field name, blank-filled)
// in 8 columns, blanks up to width columns, then the count and percentage heads.
void head_label_format(report* r, const char* label, int width) {
    char name[9];
    snprintf(name, sizeof name, "%.8s", label);
    const text_column c = text_column_fit(name, 8);
    text_format(r->line, line_size, "%.*s%*s%.*s    f     %% ", c.bytes, name, c.blanks, "",
                width - 8, blank_text);
}

// The STAT number text of x (number_size bytes).
void number(const report* r, double x, char* out) {
    stat_number_text(x, r->accuracy, out, number_size);
}

// The line naming a scale letter, or nullptr for a blank.
const char* scale_name(char letter, char* other) {
    switch (letter) {
    case ' ':
        return nullptr;
    case '-':
        return "Not a statistical variable";
    case 'D':
        return "Dichotomous variable";
    case 'F':
        return "Values are frequencies";
    case 'I':
    case 'i':
        return "Interval scale";
    case 'N':
        return "Nominal scale";
    case 'O':
    case 'o':
        return "Ordinal scale";
    case 'R':
    case 'r':
        return "Ratio scale";
    case 'S':
    case 's':
        return "Score scale";
    default:
        snprintf(other, number_size, "Scale type %c", letter);
        return other;
    }
}

// The bar unit: 1, doubled while the longest bar (largest / unit characters) and one more
// character would not fit room. A unit above the largest count gives every bar 0 characters,
// so the doubling stops there whatever the room.
template <typename Room> uint64_t bar_unit(uint64_t largest, Room room) {
    uint64_t u = 1;
    while (u <= largest && static_cast<int64_t>(largest / u + 1) > static_cast<int64_t>(room))
        u *= 2;
    return u;
}

// Appends the bar of count f in units u: f / u "*" characters, or ":" for a non-zero count
// too small for one.
void bar_append(report* r, int32_t f, uint64_t u) {
    const uint64_t length = static_cast<uint64_t>(f) / u;
    text_append_format(r->line, line_size, "%.*s",
                       static_cast<int>(std::min<uint64_t>(length, line_size)), r->bar);
    if (f != 0 && length == 0) text_append_format(r->line, line_size, ":");
}

// Writes the min or max line: the value, its observation, and the text of field 0 there when
// field 0 is a string field.
void extreme_line(report* r, const char* what, double x, int32_t obs) {
    char text[number_size];
    number(r, x, text);
    text_format(r->line, line_size, "%s=%s in obs.#%ld", what, text_unlead(text),
                static_cast<long>(obs));
    if (r->d->m > 0 && r->d->types[0][0] == 'S') {
        char label[line_size] = {};
        if (data_alpha_load(r->d, obs, 0, label, sizeof label) == 1) {
            text_untrail(label);
            text_append_format(r->line, line_size, " (%.*s)",
                               static_cast<int>(text_characters_cut(label, strlen(label), 32)),
                               label);
        }
    }
    line_put(r);
}

// What the sums can tell from 0, relative to a value's scale: the rounding of the powers they
// add leaves a mean of decimal data such as 0.1, 0.2, -0.3, or the skewness of symmetric data,
// a few units of the last place of doubles away from 0. A value within this of 0 is 0.
constexpr double resolution = 64 * DBL_EPSILON;

// Makes x and what it lacks of the precise value, low, 0 when x lies within the resolution of 0
// at the given scale.
void resolve(double* x, double* low, double scale) {
    if (std::fabs(*x) <= resolution * scale) *x = *low = 0;
}

// The moments of variable i to print: the accurate ones (their digits those of the value the
// compensated sums give, whatever the order in which the observations were added), and 0 where
// the sums cannot tell them from 0.
stat_moments moments_printed(const stat_variable* v) {
    stat_moments m = stat_moments_compute(&v->sums);
    if (m.kind != stat_moments_all) return m;
    // The mean's scale is the magnitude of the values; the shape's, 1.
    const double magnitude = std::max(std::fabs(v->min), std::fabs(v->max));
    resolve(&m.mean, &m.mean_low, magnitude);
    resolve(&m.skewness, &m.skewness_low, 1);
    resolve(&m.kurtosis, &m.kurtosis_low, 1);
    return m;
}

// Writes the moments line and the means of order r of variable i.
void moments_lines(report* r, int i) {
    const stat_variable* v = &r->s->variables[i];
    const stat_moments m = moments_printed(v);
    char mean[number_size], sd[number_size], skew[number_size], kurt[number_size];
    stat_number_text_pair(m.mean, m.mean_low, r->accuracy, mean, number_size);
    stat_number_text_pair(m.std_dev, m.std_dev_low, r->accuracy, sd, number_size);
    stat_number_text_pair(m.skewness, m.skewness_low, r->accuracy, skew, number_size);
    stat_number_text_pair(m.kurtosis, m.kurtosis_low, r->accuracy, kurt, number_size);
    // What cannot be computed is said in words, never shown as a number.
    switch (m.kind) {
    case stat_moments_all:
        text_format(r->line, line_size, "mean=%s stddev=%s skewness=%s kurtosis=%s",
                    text_unlead(mean), text_unlead(sd), text_unlead(skew), text_unlead(kurt));
        break;
    case stat_moments_no_squares:
        text_format(r->line, line_size, "mean=%s spread not defined (weighted sum of squares < 0)",
                    text_unlead(mean));
        break;
    case stat_moments_no_weights:
        text_format(r->line, line_size, "mean=%s spread not defined (sum of weights < 0)",
                    text_unlead(mean));
        break;
    case stat_moments_overflow_3:
        text_format(r->line, line_size,
                    "mean=%s stddev=%s skewness and kurtosis overflow: values too far apart",
                    text_unlead(mean), text_unlead(sd));
        break;
    case stat_moments_overflow_2:
        text_format(r->line, line_size,
                    "mean=%s stddev, skewness and kurtosis overflow: values too far apart",
                    text_unlead(mean));
        break;
    case stat_moments_overflow_all:
        text_format(r->line, line_size,
                    "mean, stddev, skewness and kurtosis overflow: values too far apart");
        break;
    }
    line_put(r);
    const stat_means* means = &r->s->means;
    const long double weight = stat_sums_weight(&v->sums);
    for (int k = 0; k < means->count; ++k) {
        const char* name = nullptr;
        double low = 0;
        const double value = stat_means_value(means, i, k, weight, &name, &low);
        char text[number_size];
        stat_number_text_pair(value, low, r->accuracy, text, number_size);
        stat_means_line(means, k, name, text_unlead(text), r->line, line_size);
        line_put(r);
    }
}

// The lag-one analysis of variable i. Returns 1 when it reported a linear change.
int lag_lines(report* r, int i) {
    const stat_variable* v = &r->s->variables[i];
    double rho, rho_low;
    const stat_lag_kind kind =
        stat_lag_analyse(&v->sums, r->s->considered, r->d->l1, r->d->l2, &rho, &rho_low);
    if (kind == stat_lag_none) return 0;
    if (kind == stat_lag_autocorrelate) {
        char text[number_size];
        number_fixed_pair(rho, rho_low, 0, r->accuracy - 3, text, sizeof text);
        text_format(r->line, line_size, "autocorrelation=%s", text);
        line_put(r);
        return 0;
    }
    char from[number_size], to[number_size], step[number_size];
    number(r, v->sums.recent.first, from);
    number(r, v->sums.recent.latest[stat_raw], to);
    number(r, (v->sums.recent.latest[stat_raw] - v->sums.recent.first) / (r->s->considered - 1),
           step);
    text_untrail(from);
    text_untrail(to);
    text_format(r->line, line_size, "changing linearly from %s to %s, increment=%s",
                text_unlead(from), text_unlead(to), text_unlead(step));
    line_put(r);
    return 1;
}

// Writes the fractile lines: the quartiles, then those FRACTILES asks for.
void fractile_lines(report* r, const stat_table* t, int32_t n) {
    char q1[number_size], q2[number_size], q3[number_size];
    number(r, stat_fractile(t, 0.25, n), q1);
    number(r, stat_fractile(t, 0.5, n), q2);
    number(r, stat_fractile(t, 0.75, n), q3);
    text_format(r->line, line_size, "lower_Q=%s median=%s upper_Q=%s", text_unlead(q1),
                text_unlead(q2), text_unlead(q3));
    line_put(r);

    int given = spec_find("FRACTILES");
    if (given < 0 || specs.spec_values[given] == nullptr) return;
    const size_t length = strlen(specs.spec_values[given]);
    char* copy = static_cast<char*>(memory_block_allocate(length + 1));
    if (copy == nullptr) return;
    memcpy(copy, specs.spec_values[given], length + 1);
    char* words[fractile_words_max];
    const int count = split_words(copy, words, fractile_words_max);
    for (int k = 0; k < count; ++k) {
        const double p = strtod(words[k], nullptr);
        if (!(p >= 0 && p <= 1)) continue;
        char text[number_size];
        number(r, stat_fractile(t, p, n), text);
        text_format(r->line, line_size, "fractile(%s)=%s", words[k], text_unlead(text));
        line_put(r);
    }
    memory_block_release(copy);
}

// The frequency part of variable i: fractiles, and above results level 30 the table.
void frequency_part(report* r, int i) {
    stat_variable* v = &r->s->variables[i];
    stat_table* t = &v->table;
    const bool classes = t->width > 0;
    const int32_t n = v->sums.recent.n;
    int lo = 0, hi = t->count;
    if (classes) {
        stat_table_limits(t);
        lo = 0;
        while (lo < t->size && t->counts[lo] == 0)
            ++lo;
        hi = t->size;
        while (hi > lo && t->counts[hi - 1] == 0)
            --hi;
    }
    if (hi <= lo) return;

    char longest[number_size] = {};
    size_t longest_length = 0;
    int32_t largest = 0;
    for (int c = lo; c < hi; ++c) {
        char label[number_size];
        number(r, t->values[c], label);
        text_untrail(label);
        if (strlen(label) > longest_length) {
            longest_length = strlen(label);
            memcpy(longest, label, longest_length + 1);
        }
        largest = std::max(largest, t->counts[c]);
    }
    if (0.7 * n > largest) fractile_lines(r, t, n);
    if (r->s->results_level <= 30) return;

    const int width = std::max<int>(static_cast<int>(longest_length), 8);
    head_label_format(r, classes ? "up.limit" : r->d->names[v->field], width);
    // The room is taken as a 16-bit unsigned number: a window narrower than the head leaves
    // the unit at 1.
    const uint16_t room = static_cast<uint16_t>(r->columns - line_columns(r) - 1);
    const uint64_t u = bar_unit(static_cast<uint64_t>(largest), room);
    if (u > 1)
        text_append_format(r->line, line_size, "     %c=%d obs.  ", '*', static_cast<int>(u));
    if (classes) {
        char h[number_size];
        number(r, t->width, h);
        text_append_format(r->line, line_size, "class width=%s", text_unlead(h));
    } else if (!stat_values_equidistant(t)) {
        text_append_format(r->line, line_size, "Values not equidistant!");
    }
    line_put(r);

    // A label in exponent form is no picture: written by it, 1e+09 would come out as the ten
    // digits of 1000000000 and be cut to the column. Such a table keeps each value's own text,
    // and so does a value in exponent form that the picture cannot hold.
    const bool pictured = strchr(longest, 'e') == nullptr;
    for (int c = lo; c < hi; ++c) {
        char text[number_size], label[number_size];
        number(r, t->values[c], text);
        bool own = !pictured;
        if (pictured) {
            if (number_convert(strtod(text, nullptr), longest, label) != 1 &&
                strchr(text, 'e') != nullptr)
                own = true;
            else
                number_zeros_blank(label);
        }
        if (own) {
            text_untrail(text);
            snprintf(label, sizeof label, "%s", text_unlead(text));
        }
        text_format(r->line, line_size, "%*.*s %4d %5.1f ", width, width, label, t->counts[c],
                    100.0 * t->counts[c] / n);
        bar_append(r, t->counts[c], u);
        line_put(r);
    }
}

// The entropy line and the table of texts of string variable k (text mode).
void text_part(report* r, int i) {
    const stat_variable* v = &r->s->variables[i];
    const stat_text_table* t = &r->s->text_tables[v->string_index];
    const int32_t n = v->sums.recent.n;
    const double h = stat_text_entropy(t, n);
    char text[number_size];
    number(r, h / std::log(2.0), text);
    text_format(r->line, line_size, "entropy=%s (%.1f%%)", text_unlead(text),
                100 * h / std::log(static_cast<double>(t->count)));
    line_put(r);

    int width = 8;
    int32_t largest = 0;
    for (int k = 0; k < t->count; ++k) {
        const int characters =
            static_cast<int>(text_characters_count(t->texts[k], strlen(t->texts[k])));
        width = std::max(width, characters);
        largest = std::max(largest, t->counts[k]);
    }
    head_label_format(r, r->d->names[v->field], width);
    const int room = r->columns - line_columns(r) - 1;
    const uint64_t u = bar_unit(static_cast<uint64_t>(largest), room);
    if (u > 1)
        text_append_format(r->line, line_size, "     %c=%d obs.  ", '*', static_cast<int>(u));
    line_put(r);
    for (int k = 0; k < t->count; ++k) {
        const text_column c = text_column_fit(t->texts[k], width);
        text_format(r->line, line_size, "%.*s%*s %4d %5.1f ", c.bytes, t->texts[k], c.blanks, "",
                    t->counts[k], 100.0 * t->counts[k] / n);
        bar_append(r, t->counts[k], u);
        line_put(r);
    }
}

// The block of variable i.
void variable_block(report* r, int i) {
    basicstat_state* s = r->s;
    data_set* d = r->d;
    stat_variable* v = &s->variables[i];
    const char* type = d->types[v->field];
    const char scale = type[3];
    const stat_text_table* texts = v->is_string ? &s->text_tables[v->string_index] : nullptr;
    const bool text_mode =
        texts != nullptr && texts->count > 1 && (scale == 'N' || v->table.count == 1);

    if (i > 0) {
        r->line[0] = '\0';
        line_put(r);
    }
    const char* field_name = d->names[v->field];
    text_format(r->line, line_size, "Variable: %.*s ",
                static_cast<int>(text_characters_cut(field_name, strlen(field_name),
                                                     static_cast<size_t>(std::max(r->columns, 0)))),
                field_name);
    line_put(r);
    if (v->sums.recent.n < s->considered) {
        text_format(r->line, line_size, "N(missing)=%ld",
                    static_cast<long>(s->considered - v->sums.recent.n));
        line_put(r);
    }
    if (!text_mode && v->table.count == 1) {
        if (v->is_string) {
            text_format(r->line, line_size, "Cannot be classified");
        } else {
            char text[number_size];
            number(r, v->table.values[0], text);
            text_format(r->line, line_size, "Constant=%s", text);
        }
        line_put(r);
        return;
    }
    char other[number_size];
    const char* name = scale_name(scale, other);
    if (name != nullptr) {
        text_format(r->line, line_size, "%s", name);
        line_put(r);
    }
    if (v->sums.recent.n == 0) return;
    if (text_mode) {
        text_part(r, i);
        return;
    }
    extreme_line(r, "min", v->min, v->min_obs);
    extreme_line(r, "max", v->max, v->max_obs);
    if (stat_sums_weight(&v->sums) != 0 && field_scale_ok(d, v->field, " DSsIiRrF")) {
        moments_lines(r, i);
        if (lag_lines(r, i)) return;
    }
    if (v->table.count == stat_unclassified) return;
    frequency_part(r, i);
}

} // namespace

void basicstat_report(basicstat_state* s) {
    report r{};
    r.s = s;
    r.d = &s->data;
    r.accuracy = host_link.accuracy;
    r.columns = host_link.window_columns;
    const int bar_length = std::clamp<int>(r.columns, 0, line_size - 1);
    memset(r.bar, '*', static_cast<size_t>(bar_length));
    r.bar[bar_length] = '\0';

    if (results_open(host_link.output_name) != 1) s->failed = 1;
    text_format(r.line, line_size, "Basic statistics: %s N=%ld", s->data_name,
                static_cast<long>(s->considered));
    if (s->weight_field >= 0)
        text_append_format(r.line, line_size, " Weight variable=%.8s", r.d->names[s->weight_field]);
    line_put(&r);
    for (int i = 0; i < s->m; ++i)
        variable_block(&r, i);
    results_close(host_link.output_name);
}
