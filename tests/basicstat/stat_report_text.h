// STAT's report numbers as the tests expect them from a long double reference.
#pragma once

#include <cstring>
#include <string>

#include "kit/frame/number_format.h"

// A number as the report writes it: number_format in accuracy + 2 places of the long double
// rounded once, the zeros at the end of a fixed form blanked (and then its point), the leading
// blanks left out.
inline std::string number_text(long double x, int accuracy) {
    char text[64];
    // Rounded once from the long double: its double and what that lacks.
    const double high = static_cast<double>(x);
    number_format_pair(high, static_cast<double>(x - high), accuracy + 2, text);
    if (strchr(text, '.') != nullptr && strchr(text, 'e') == nullptr) {
        int k = static_cast<int>(strlen(text)) - 1;
        while (k >= 0 && text[k] == '0')
            text[k--] = ' ';
        if (k >= 0 && text[k] == '.') text[k] = ' ';
    }
    const char* p = text;
    while (*p == ' ')
        ++p;
    return p;
}
