// The number texts of STAT's report.
#include "modules/basicstat/stat_number.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/frame/number_format.h"

// Formats numbers for a report, overwriting the trailing zeros of fixed-form text with blanks so
// that its length stays the same; separate helpers strip blanks from either end.
void stat_number_text(double x, int accuracy, char* out, size_t size) {
    number_format(x, accuracy + 2, out, size);
    number_zeros_blank(out);
}

void stat_number_text_pair(double hi, double lo, int accuracy, char* out, size_t size) {
    number_format_pair(hi, lo, accuracy + 2, out, size);
    number_zeros_blank(out);
}

double stat_number_unit(double x, int accuracy) {
    char text[64];
    number_format(x, accuracy + 2, text, sizeof text);
    // For "1.23457e+08" the exponent 8 less 5 gives a unit of 1000.
    if (const char* e = strchr(text, 'e')) return std::pow(10.0, strtol(e + 1, nullptr, 10) - 5);
    const char* point = strchr(text, '.');
    // The zeros are not blanked here, so "2.50" counts two decimals and gives 0.01.
    return point != nullptr ? std::pow(10.0, -static_cast<double>(strlen(point + 1))) : 1;
}

void number_zeros_blank(char* text) {
    if (strchr(text, '.') == nullptr || strchr(text, 'e') != nullptr) return;
    int k = static_cast<int>(strlen(text)) - 1;
    while (k >= 0 && text[k] == '0')
        text[k--] = ' ';
    // The loop stops at the point at the latest: "3.000" loses its point, "10.50" keeps it.
    if (k >= 0 && text[k] == '.') text[k] = ' ';
}

const char* text_unlead(const char* text) {
    while (*text == ' ')
        ++text;
    return text;
}

void text_untrail(char* text) {
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
}
