// Edit field access: lines of host_link.line_length bytes in the host's edit_text.
#include "kit/frame/edit_field.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"

namespace {

// Shadow lines follow the ordinary ones in edit_text, so edit_line_read and edit_line_write reach
// both, while line references and searches stop at line_count.
int field_lines() {
    return host_link.line_count + host_link.shadow_line_count;
}

char* line_address(int line) {
    return host_link.edit_text +
           static_cast<size_t>(line - 1) * static_cast<size_t>(host_link.line_length);
}

// The decimal value of an optional sign and digits at the start of text; 0 without digits.
// Values are clamped so that no reference can overflow.
long signed_value(const char* text) {
    int sign = 1;
    if (*text == '+' || *text == '-') {
        if (*text == '-') sign = -1;
        ++text;
    }
    long value = 0;
    while (*text >= '0' && *text <= '9') {
        // Digits past the limit are consumed but dropped, so "12345678" yields 1234567 and the
        // largest result is 9999999.
        if (value < 1000000) value = value * 10 + (*text - '0');
        ++text;
    }
    return sign * value;
}

bool digits_only(const char* word) {
    for (const char* p = word; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

} // namespace

int edit_line_current() {
    return host_link.line_origin + host_link.line_offset - 1;
}

// The buffer needs line_length + 1 bytes. A line outside the field reads as blanks, just like an
// empty one.
void edit_line_read(char* buffer, int line) {
    size_t length = static_cast<size_t>(host_link.line_length);
    if (line < 1 || line > field_lines())
        memset(buffer, ' ', length);
    else
        memcpy(buffer, line_address(line), length);
    buffer[length] = '\0';
}

int edit_line_write(const char* text, int line, int column) {
    if (line < 1 || line > field_lines())
        return screen_refuse("\nLine number error! (%u)", static_cast<unsigned>(line));
    if (column < 0 || column >= host_link.line_length) return 1;
    // Text beyond the right edge is cut off. No NUL is stored, and what stood after the new text
    // stays in the line.
    size_t room = static_cast<size_t>(host_link.line_length - column);
    size_t length = strnlen(text, room);
    memcpy(line_address(line) + column, text, length);
    return 1;
}

int edit_field_last_line() {
    for (int j = host_link.line_count; j >= 1; --j) {
        const char* p = line_address(j);
        // Column 0 holds the line's label, so a line with nothing but a label counts as empty.
        for (int c = 1; c < host_link.line_length; ++c)
            if (p[c] != ' ') return j;
    }
    return 0;
}

// Resolves a plain number, or END, CUR or a one-character label with an optional signed offset:
// with the last used line at 40, "END-2" gives 38. Returns 0 when nothing fits.
int edit_line_number(const char* word, int lowest, int report) {
    bool number_out_of_range = false;
    long result = 0;
    bool valid = true;
    size_t length = strlen(word);
    if (digits_only(word) && word[0] != '0') {
        long value = signed_value(word);
        // signed_value drops digits beyond the seventh, so a longer number is forced out of range
        // here rather than mistaken for a smaller line.
        if (length > 7) value = LONG_MAX;
        if (value >= lowest && value <= host_link.line_count) return static_cast<int>(value);
        number_out_of_range = true;
        valid = false;
    } else {
        char head[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3 && word[i]; ++i)
            head[i] =
                (word[i] >= 'a' && word[i] <= 'z') ? static_cast<char>(word[i] - 32) : word[i];
        long base = 0;
        size_t prefix = 3;
        if (strcmp(head, "END") == 0) {
            base = edit_field_last_line();
        } else if (strcmp(head, "CUR") == 0) {
            base = edit_line_current();
        } else {
            prefix = 1;
            char label = word[0];
            long k = length > 0 ? signed_value(word + 1) : 0;
            long start = lowest - k;
            if (start < 1) start = 1;
            base = 0;
            for (long j = start; j <= host_link.line_count; ++j)
                if (line_address(static_cast<int>(j))[0] == label) {
                    base = j;
                    break;
                }
            if (base == 0 || length == 0) valid = false;
        }
        if (valid) {
            // An offset takes a sign and at least one digit, so "END+" means the same as "END".
            if (length < prefix + 2) return static_cast<int>(base);
            result = base + signed_value(word + prefix);
            valid = result >= lowest && result <= host_link.line_count;
            if (valid) return static_cast<int>(result);
        }
    }
    // A plain number out of range is reported even when report is 0, which silences only the other
    // forms.
    if (report || number_out_of_range) {
        host_link.message_shadow = '7';
        screen_refuse("\nLine '%s' not found!", word);
    }
    return 0;
}

int edit_line_find(const char* word, const char* second, int first_line) {
    char buffer[32768 + 1];
    if (first_line < 1) first_line = 1;
    for (int j = first_line; j <= host_link.line_count; ++j) {
        const char* p = line_address(j);
        // This cheap test on the line in place spares copying and splitting most lines that cannot
        // match.
        if (p[1] != word[0] && p[1] != ' ' && p[1] != ',')
            continue; // the first word must start here or after separators
        // Splitting writes NULs into its text, so it works on a copy and the field stays intact.
        // The buffer limits line_length to 32768.
        edit_line_read(buffer, j);
        char* words[2];
        int n = split_words(buffer + 1, words, 2);
        if (n == 0 || strcmp(words[0], word) != 0) continue;
        if (second == nullptr) return j;
        if (n == 2 && strcmp(words[1], second) == 0) return j;
    }
    return -1;
}

namespace {

// Splits text in place at blanks and commas; with nested set, parentheses neither start nor
// end a word and everything inside them belongs to the word.
int words_split(char* text, char** words, int maximum, bool nested) {
    size_t length = strlen(text);
    int count = 0, depth = 0;
    bool open = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (nested && (c == '(' || c == ')')) {
            depth += c == '(' ? 1 : -1;
            continue;
        }
        // Separators inside parentheses are passed over, so "x(1,2),y" gives "x(1,2)" and "y" when
        // nested is set.
        if (depth > 0) continue;
        if (c == ' ' || c == ',') {
            if (open) {
                text[i] = '\0';
                ++count;
                open = false;
                if (count >= maximum) return maximum;
            }
        } else if (!open) {
            if (count >= maximum) return maximum;
            words[count] = text + i;
            open = true;
        }
    }
    // A word that runs to the end of the text meets no separator, so it is counted here.
    return count + (open ? 1 : 0);
}

} // namespace

int edit_line_is_shadow_marker(const char* line, int length) {
    const int marker = static_cast<int>(sizeof edit_shadow_marker) - 1;
    if (length < marker || memcmp(line, edit_shadow_marker, static_cast<size_t>(marker)) != 0)
        return 0;
    for (int k = marker; k < length; ++k)
        if (line[k] != ' ') return 0;
    return 1;
}

// The words point into text, which must outlive them. Runs of separators count as one, so "a,,b"
// gives two words.
int split_words(char* text, char** words, int maximum) {
    return words_split(text, words, maximum, false);
}

int split_words_nested(char* text, char** words, int maximum) {
    return words_split(text, words, maximum, true);
}
