// Characters of texts, read as UTF-8 where they are well-formed.
#include "kit/frame/text_characters.h"

#include <cstring>

// Measures text in whole UTF-8 characters so that cuts and padding do not split one. The lead byte
// sets the expected size and the range of the second byte; the counting and cutting loops below
// step by this result, which is at least 1 while bytes remain, so they end.
size_t text_character_bytes(const char* text, size_t length) {
    if (length == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = p[0];
    size_t n;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 1;
    }
    // The length test comes first so that p[1] is not read past the end. A cut-off sequence such
    // as E2 82 counts as single bytes.
    if (length < n || p[1] < low || p[1] > high) return 1;
    for (size_t k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 1;
    return n;
}

size_t text_characters_count(const char* text, size_t length) {
    size_t count = 0;
    for (size_t at = 0; at < length; ++count)
        at += text_character_bytes(text + at, length - at);
    return count;
}

size_t text_characters_cut(const char* text, size_t length, size_t count) {
    size_t at = 0;
    for (size_t k = 0; k < count && at < length; ++k)
        at += text_character_bytes(text + at, length - at);
    return at;
}

size_t text_bytes_cut(const char* text, size_t length, size_t bytes) {
    size_t at = 0;
    while (at < length) {
        const size_t n = text_character_bytes(text + at, length - at);
        // With a limit of 4, characters of 1, 2 and 3 bytes stop at 3.
        if (at + n > bytes) break;
        at += n;
    }
    return at;
}

text_column text_column_fit(const char* text, int width) {
    text_column c;
    if (width <= 0) return c;
    const size_t length = strlen(text);
    const size_t bytes = text_characters_cut(text, length, static_cast<size_t>(width));
    c.bytes = static_cast<int>(bytes);
    // Blanks follow characters, not bytes: one 2-byte character in width 5 leaves 4 blanks.
    c.blanks = width - static_cast<int>(text_characters_count(text, bytes));
    return c;
}
