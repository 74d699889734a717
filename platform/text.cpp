// Text helpers that every layer uses.
#include "platform/text.h"

#include <cstring>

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
