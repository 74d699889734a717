// Printing of a correlation matrix as result lines in blocks of columns.
#include "modules/correlate/correlation_print.h"

#include <cstdio>
#include <cstring>

#include "kit/frame/results.h"
#include "kit/frame/host_link.h"
#include "kit/frame/number_format.h"
#include "kit/frame/text_characters.h"

namespace {

// A result line holds at most this many characters.
constexpr int line_max = 255;

// One result line being built; characters past line_max are dropped.
struct line_text {
    char text[line_max + 1];
    int length;
};

// Empties the line.
void line_clear(line_text* line) {
    line->length = 0;
    line->text[0] = '\0';
}

// Appends count characters of s (fewer when s ends first or the line is full).
void line_append(line_text* line, const char* s, int count) {
    for (int k = 0; k < count && s[k] != '\0' && line->length < line_max; ++k)
        line->text[line->length++] = s[k];
    line->text[line->length] = '\0';
}

// Appends count blanks (as many as fit).
void line_blanks(line_text* line, int count) {
    for (int k = 0; k < count && line->length < line_max; ++k)
        line->text[line->length++] = ' ';
    line->text[line->length] = '\0';
}

// Appends name cut to cut columns, blank-filled on the left (right) to width columns. A name
// takes as many columns as it has bytes, as an ASCII name does: where its characters take more
// than one byte each, blanks after it make up the difference (names are blank-filled to their
// width), and it is never cut inside a character.
void line_name(line_text* line, const char* name, int cut, int width, bool left) {
    const int limit = cut > 0 ? cut : 0;
    const size_t bytes = strlen(name);
    size_t text = bytes;
    while (text > 0 && name[text - 1] == ' ')
        --text;
    const size_t kept = text_characters_cut(name, text, static_cast<size_t>(limit));
    const int characters = static_cast<int>(text_characters_count(name, kept));
    const int columns = static_cast<int>(bytes) < limit ? static_cast<int>(bytes) : limit;
    if (!left) line_blanks(line, width - columns);
    line_append(line, name, static_cast<int>(kept));
    line_blanks(line, columns - characters);
    if (left) line_blanks(line, width - columns);
}

// Appends x (with its remainder low) in fixed notation, len wide with dec decimals, rounded
// as x + low is; a NaN (no correlation) as "-".
void line_number(line_text* line, double x, double low, int len, int dec) {
    char number[512];
    if (x != x)
        snprintf(number, sizeof number, "%*s", len, "-");
    else
        number_fixed_pair(x, low, len, dec, number, sizeof number);
    line_append(line, number, static_cast<int>(sizeof number));
}

// Context of correlation_print: the output line to write next.
struct print_target {
    int* output_line;
};

// Writes one line into the program's results and advances a non-zero output line.
void print_line(const char* text, void* context) {
    results_print(text, static_cast<print_target*>(context)->output_line);
}

} // namespace

int correlation_lines_write(const double* matrix, int m, const char* const* names, int width,
                            int len, int dec, const char* title, correlation_line_sink sink,
                            void* context, const double* low) {
    // A column narrower than one character or negative decimals make no number format.
    if (len < 1) len = 1;
    if (dec < 0) dec = 0;

    line_text line;
    line_clear(&line);
    line_append(&line, title, line_max);
    sink(line.text, context);

    // Whole columns per block; at least one, and never more than a result line holds.
    int ncol = (width - len - 3) / len;
    int ncol_fit = (line_max - len - 4) / len;
    if (ncol > ncol_fit) ncol = ncol_fit;
    if (ncol < 1) ncol = 1;

    int first = 0;
    int last = m - 1;
    if (ncol < m) last = ncol - 1;
    while (last <= m - 1) {
        line_clear(&line);
        line_blanks(&line, len + 4);
        for (int j = first; j <= last; ++j) {
            line_blanks(&line, 1);
            line_name(&line, names[j], len - 1, len - 1, false);
        }
        sink(line.text, context);

        for (int i = 0; i < m; ++i) {
            line_clear(&line);
            line_blanks(&line, 1);
            line_name(&line, names[i], len + 2, len + 3, true);
            for (int j = first; j <= last; ++j) {
                const long at = static_cast<long>(j) * m + i;
                line_number(&line, matrix[at], low != nullptr ? low[at] : 0, len, dec);
            }
            sink(line.text, context);
        }

        first = last + 1;
        if (last == m - 1) {
            last = m;
        } else {
            last += ncol;
            if (last > m - 1) last = m - 1;
        }
    }
    return 1;
}

int correlation_print(const double* matrix, int m, const char* const* names, int width, int len,
                      int dec, const char* title, int* output_line, const double* low) {
    print_target target{output_line};
    results_open(host_link.output_name);
    correlation_lines_write(matrix, m, names, width, len, dec, title, print_line, &target, low);
    results_close(host_link.output_name);
    return 1;
}
