// Number formatting: a double as text of a given width, or by a format text (empty for the
// shortest exact form, a printf format of one floating conversion, or a picture of "#" and ".").
#pragma once
#include <cstddef>

// Writes x into buffer (size bytes) fitted to width: a fixed form with as many decimals as the
// width leaves after the integer part, or the "%g" form when the integer part does not fit or
// when x is not 0 and the fixed form would show no significant digit of it.
// Returns 1; -1 when the fixed form came out wider than the width or did not fit the buffer.
int number_format(double x, int width, char* buffer, size_t size);

// Writes x into buffer (size bytes) by format: empty gives "%.14g", or for 1e-14 <= |x| < 1
// "%.14f" without trailing zeros; "%..." is a printf format with at most one conversion, of
// e, E, f, F, g, G, a or A (other text and "%%" allowed around it); anything else is a picture,
// written by "%*.*f" with the picture's length and the count of characters after its first ".".
// Returns 1; -1 when a picture's result is wider than the picture, the format is not a usable
// printf format (buffer empty), or the text did not fit the buffer (cut).
int number_convert(double x, const char* format, char* buffer, size_t size);

// As number_format for the number hi + lo, lo the remainder of a double hi of a more precise
// result: the text of hi, or where a rounding boundary of the printed digits lies between hi
// and its neighbour towards hi + lo, the one of the two texts nearer to hi + lo, so that the
// digits are those of the precise result rounded once.
int number_format_pair(double hi, double lo, int width, char* buffer, size_t size);

// The same for the fixed form "%*.*f" of width and decimals.
int number_fixed_pair(double hi, double lo, int width, int decimals, char* buffer, size_t size);

// The same for a character array, whose size bounds the text.
template <size_t N> int number_format(double x, int width, char (&buffer)[N]) {
    return number_format(x, width, buffer, N);
}
template <size_t N> int number_convert(double x, const char* format, char (&buffer)[N]) {
    return number_convert(x, format, buffer, N);
}
template <size_t N> int number_format_pair(double hi, double lo, int width, char (&buffer)[N]) {
    return number_format_pair(hi, lo, width, buffer, N);
}
