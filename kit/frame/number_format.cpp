// Number formatting for printed tables and for numbers stored as text.
#include "kit/frame/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Widths and precisions above this make no usable text of a number.
constexpr long format_number_max = 1024;
// The longest picture taken.
constexpr size_t picture_length_max = 65535;

// Writes text by snprintf into buffer; returns 1, or -1 when it failed or was cut.
int text_write(char* buffer, size_t size, int written) {
    if (written < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(written) < size ? 1 : -1;
}

// Writes x by "%*.*f"; returns 1, or -1 when the text is wider than width or was cut.
int picture_write(double x, int width, int decimals, char* buffer, size_t size) {
    int written = std::snprintf(buffer, size, "%*.*f", width, decimals, x);
    if (text_write(buffer, size, written) < 0) return -1;
    return written > width ? -1 : 1;
}

// Reads the decimal digits at *p (advancing it); returns 1, or -1 above format_number_max.
int format_number_skip(const char** p) {
    long value = 0;
    while (**p >= '0' && **p <= '9') {
        value = value * 10 + (**p - '0');
        if (value > format_number_max) return -1;
        ++*p;
    }
    return 1;
}

// Returns 1 when format holds at most one conversion, one that takes a double (flags "-+ #0",
// width, precision, an optional "l", then one of eEfFgGaA), and otherwise only text and "%%".
// A format without a conversion leaves the value unused, as printf does.
int format_usable(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            ++p;
        if (format_number_skip(&p) < 0) return -1;
        if (*p == '.') {
            ++p;
            if (format_number_skip(&p) < 0) return -1;
        }
        if (*p == 'l') ++p;
        if (*p == '\0' || std::strchr("eEfFgGaA", *p) == nullptr) return -1;
        ++conversions;
    }
    return conversions <= 1 ? 1 : -1;
}

// Returns 1 when every digit of text is "0".
int text_digits_zero(const char* text) {
    for (const char* p = text; *p != '\0'; ++p)
        if (*p >= '1' && *p <= '9') return 0;
    return 1;
}

} // namespace

int number_format(double x, int width, char* buffer, size_t size) {
    if (size == 0) return -1;
    // d: room for the integer part, its sign included.
    double d = 2;
    if (x != 0) {
        double e = std::trunc(std::log10(std::fabs(x)));
        if (!std::isfinite(e))
            d = static_cast<double>(width) + 1;
        else if (e > 0)
            d = e + 2;
    }
    if (d > width) return number_convert(x, "%g", buffer, size);
    int digits = static_cast<int>(d);
    // The picture: d "#", then "." and decimals when at least two places are left.
    int decimals = width - digits >= 2 ? width - digits - 1 : 0;
    int result = picture_write(x, width, decimals, buffer, size);
    // A value other than 0 that the fixed form shows without a significant digit (3.2e-9 as
    // 0.0000000) takes the "%g" form, as a value too large for it does, right-aligned in the
    // width so that it stands in its column.
    if (x != 0 && std::isfinite(x) && text_digits_zero(buffer))
        return text_write(buffer, size, std::snprintf(buffer, size, "%*g", width, x));
    return result;
}

int number_convert(double x, const char* format, char* buffer, size_t size) {
    if (size == 0) return -1;
    if (format[0] == '\0') {
        double a = std::fabs(x);
        if (a >= 1 || a < 1e-14)
            return text_write(buffer, size, std::snprintf(buffer, size, "%.14g", x));
        int result = text_write(buffer, size, std::snprintf(buffer, size, "%.14f", x));
        if (std::strchr(buffer, '.') != nullptr) {
            size_t n = std::strlen(buffer);
            while (n > 0 && buffer[n - 1] == '0')
                buffer[--n] = '\0';
            if (n > 0 && buffer[n - 1] == '.') buffer[--n] = '\0';
        }
        return result;
    }
    if (format[0] == '%') {
        if (format_usable(format) < 0) {
            buffer[0] = '\0';
            return -1;
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int written = std::snprintf(buffer, size, format, x);
#pragma GCC diagnostic pop
        return text_write(buffer, size, written);
    }
    size_t length = std::strlen(format);
    const char* point = std::strchr(format, '.');
    size_t decimals = point != nullptr ? length - static_cast<size_t>(point - format) - 1 : 0;
    if (length > picture_length_max) {
        buffer[0] = '\0';
        return -1;
    }
    return picture_write(x, static_cast<int>(length), static_cast<int>(decimals), buffer, size);
}
