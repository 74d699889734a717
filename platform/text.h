// Text helpers that every layer uses.
#pragma once
#include <cstddef>

// Copies text into out (size bytes), cut to size - 1 characters and terminated; text is read
// no further than size bytes. Returns 1, or -1 when it was cut or size is 0 (out is then left
// alone).
int text_copy(char* out, size_t size, const char* text);

// Formats into out (size bytes, at least 1) as printf does, cut to fit.
void text_format(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends formatted text to the text in out (size bytes), cut to fit; a full text stays as it
// is.
void text_append_format(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
