// Printing of a correlation matrix as result lines in blocks of columns (CORR and LINREG).
#pragma once

// Receives one finished result line (at most 255 characters, no newline).
using correlation_line_sink = void (*)(const char* text, void* context);

// Builds the table of the m x m matrix (element (i, j) at j*m + i): the title, then for each
// block of columns a head line of names and one line per row. The names head the rows and
// columns; width is the room for a line, len the width of a number column and dec its
// decimals; an element that is NaN (no correlation) shows as "-". With low (the remainders of
// the elements, at the same places) each element is rounded as the element and its remainder
// together. Each line goes to sink. Always returns 1.
int correlation_lines_write(const double* matrix, int m, const char* const* names, int width,
                            int len, int dec, const char* title, correlation_line_sink sink,
                            void* context, const double* low = nullptr);

// Prints the table through the program's result lines: opens the output file, writes every
// line with results_line at *output_line (a non-zero line advances by one per line) and closes
// the file. Always returns 1.
int correlation_print(const double* matrix, int m, const char* const* names, int width, int len,
                      int dec, const char* title, int* output_line, const double* low = nullptr);
