// Output of results to the edit field, the screen and the output file.
#include "kit/frame/results.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/host_memory.h"

// Sends each results line to the edit field when its line number is in range, to the message area,
// and to an append-mode stream held in this one shared object. results_printf formats and hands
// over to results_print, which calls results_line and then steps the caller's line number. The
// stream takes text only between results_open and results_close; without it, lines still reach the
// other two.
results_state results;

namespace {

// Notes for the host the first failed write to the output file (the modules do not check
// them): it reports the failure after the command.
void output_failure_note(int error) {
    host_block_header* header = host_block_current();
    if (header->output_error == 0) header->output_error = error != 0 ? error : EIO;
}

} // namespace

int results_open(const char* output_name) {
    if (output_name == nullptr) return 1;
    char name[results_name_max + 1];
    text_copy(name, sizeof name, output_name);
    if (name[0] == '\0') return 1;
    // A second open closes the earlier stream first, so it is not leaked; a null or empty name has
    // already returned and leaves that stream open.
    if (results.output != nullptr) std::fclose(results.output);
    results.output = file_open(name, "a");
    if (results.output != nullptr) return 1;
    host_reason_note(name, errno);
    screen_refuse("\nCannot open output file/device %s", name);
    return -1;
}

int results_line(const char* text, const char* output_name, int output_line) {
    // The newline in front lets the screen copy start on a fresh row.
    char buffer[1 + results_text_max + 2];
    buffer[0] = '\n';
    char* line = buffer + 1;
    text_copy(line, results_text_max + 1, text);
    size_t length = strlen(line);
    // A line past the field's end reaches only the screen and the file; the host counts it,
    // so that the user learns what the field does not hold.
    if (output_line > host_link.last_line || output_line > host_link.line_count)
        ++host_block_current()->results_dropped;
    if (output_line >= 1 && output_line <= host_link.last_line &&
        output_line <= host_link.line_count) {
        int columns = std::min<int>(host_link.text_columns, host_link.line_length - 1);
        char* target = host_link.edit_text + static_cast<size_t>(output_line - 1) *
                                                 static_cast<size_t>(host_link.line_length);
        for (int c = 0; c < columns; ++c)
            target[c + 1] = static_cast<size_t>(c) < length ? line[c] : ' ';
    }
    while (length > 0 && line[length - 1] == ' ')
        line[--length] = '\0';
    screen_print(buffer);
    if (output_name != nullptr && output_name[0] != '\0' && results.output != nullptr) {
        line[length] = '\n';
        line[length + 1] = '\0';
        if (std::fputs(line, results.output) < 0) output_failure_note(errno);
    }
    return 1;
}

void results_close(const char* output_name) {
    (void)output_name;
    if (results.output == nullptr) return;
    const bool failed = std::ferror(results.output) != 0;
    if (std::fclose(results.output) != 0 || failed) output_failure_note(errno);
    results.output = nullptr;
}

int results_print(const char* text, int* output_line) {
    results_line(text, host_link.output_name, *output_line);
    if (*output_line != 0) ++*output_line;
    return 1;
}

int results_printf(int* output_line, const char* format, ...) {
    char text[results_text_max + 1];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return results_print(text, output_line);
}

int results_output_line(const char* word) {
    if (word == nullptr) return 0;
    int line = edit_line_number(word, 1, 1);
    return line != 0 ? line : -1;
}

int results_level_get() {
    int i = spec_find("RESULTS");
    if (i < 0 || specs.spec_values[i] == nullptr) return host_link.results_level;
    long level = std::strtol(specs.spec_values[i], nullptr, 10);
    // Clamping precedes the narrowing cast, so 70000 gives 32767 instead of wrapping.
    return static_cast<int>(std::clamp<long>(level, INT16_MIN, INT16_MAX));
}
