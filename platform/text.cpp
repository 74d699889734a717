// Text helpers that every layer uses.
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Bounded writes into buffers the caller owns, by copy or printf format; appending finds the end
// of the present text and formats into the space left.
int text_copy(char* out, size_t size, const char* text) {
    if (size == 0) return -1;
    size_t n = strnlen(text, size);
    int result = 1;
    if (n == size) {
        n = size - 1;
        result = -1;
    }
    memcpy(out, text, n);
    out[n] = '\0';
    return result;
}

void text_format(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(out, size, format, args);
    va_end(args);
}

void text_append_format(char* out, size_t size, const char* format, ...) {
    const size_t used = strnlen(out, size);
    // Covers a full text, size 0 and a buffer without a terminator, where used equals size.
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(out + used, size - used, format, args);
    va_end(args);
}
