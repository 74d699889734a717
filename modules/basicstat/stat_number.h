// The number texts of STAT's report.
#pragma once
#include <cstddef>

// Writes x by number_format in accuracy + 2 places into out (size bytes, at least 64); in a
// fixed form (a "." and no "e") the zeros at its end become blanks, and then a "." left at the
// end.
void stat_number_text(double x, int accuracy, char* out, size_t size);

// As stat_number_text for the number hi + lo, lo what a double hi lacks of a more precise
// value: the digits are those of that value rounded once (number_format_pair).
void stat_number_text_pair(double hi, double lo, int accuracy, char* out, size_t size);

// Returns the value of one unit in the last place that stat_number_text writes for x: a
// decimal place of the fixed form, or the sixth significant digit of the exponent form.
double stat_number_unit(double x, int accuracy);

// In a fixed-form number text (a "." and no "e"), turns the zeros at the end into blanks, and
// then a "." left at the end.
void number_zeros_blank(char* text);

// Returns the text after its leading blanks.
const char* text_unlead(const char* text);

// Removes the trailing blanks of text.
void text_untrail(char* text);
