// Number formatting for printed tables and for numbers stored as text.
#include "kit/frame/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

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

namespace {

// Reads a fixed-form number text (blanks, a sign, digits with at most one ".") as the integer
// of its digits and the count of its decimals. Returns 1, or -1 for any other text (an
// exponent, more than 18 digits).
int fixed_digits(const char* text, long double* integer, int* decimals) {
    const char* p = text;
    while (*p == ' ')
        ++p;
    int sign = 1;
    if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
    long double value = 0;
    int digits = 0, after = -1;
    for (; *p != '\0'; ++p) {
        if (*p == '.' && after < 0) {
            after = 0;
            continue;
        }
        if (*p < '0' || *p > '9' || ++digits > 18) return -1;
        value = value * 10 + (*p - '0');
        if (after >= 0) ++after;
    }
    if (digits == 0) return -1;
    *integer = sign * value;
    *decimals = after < 0 ? 0 : after;
    return 1;
}

// The text of hi + lo (lo the remainder of hi, |lo| at most half a unit in the last place of
// hi) by write(x, buffer, size): that of hi, unless the text of hi's neighbour towards hi + lo
// differs, that is, a rounding boundary of the printed digits lies between them; then the
// text of the two that lies nearer to hi + lo. Returns what write returns.
template <typename Write>
int pair_write(double hi, double lo, char* buffer, size_t size, Write write) {
    const int result = write(hi, buffer, size);
    if (lo == 0 || !std::isfinite(hi) || !std::isfinite(lo) || size > 512) return result;
    const double next = std::nextafter(hi, lo > 0 ? INFINITY : -INFINITY);
    char other[512];
    const int other_result = write(next, other, size);
    if (std::strcmp(buffer, other) == 0) return result;
    long double a = 0, b = 0;
    int da = 0, db = 0;
    if (fixed_digits(buffer, &a, &da) < 0 || fixed_digits(other, &b, &db) < 0 || da != db)
        return result;
    long double scale = 1;
    for (int k = 0; k < da; ++k)
        scale *= 10;
    const long double v = (static_cast<long double>(hi) + lo) * scale;
    if (fabsl(v - b) < fabsl(v - a)) {
        std::memcpy(buffer, other, std::strlen(other) + 1);
        return other_result;
    }
    return result;
}

} // namespace

int number_format_pair(double hi, double lo, int width, char* buffer, size_t size) {
    return pair_write(hi, lo, buffer, size, [width](double x, char* out, size_t n) {
        return number_format(x, width, out, n);
    });
}

int number_fixed_pair(double hi, double lo, int width, int decimals, char* buffer, size_t size) {
    return pair_write(hi, lo, buffer, size, [width, decimals](double x, char* out, size_t n) {
        return picture_write(x, width, decimals, out, n);
    });
}
