// The DER command: serves DER expression[,variable]. Writes, below the command line,
// "Derivative of " and the expression, "with respect to " and the variable and " is", and then
// the derivative in pieces of window_columns - 4 characters.
#include "modules/derivative/derivative_command.h"

#include <cstdio>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "modules/derivative/derivative.h"

namespace {

// Clears the line from column 1 and writes the text at the column. The lines after line_count
// are shadow lines, which edit_line_write would write: DER keeps them, refusing the first of
// them with the line-number message edit_line_write gives a line past the field, and the
// output stops there. Returns 1, or -1 when refused.
int output_line_write(const char* text, int line, int column) {
    if (line > host_link.line_count && line <= host_link.line_count + host_link.shadow_line_count)
        return screen_refuse("\nLine number error! (%u)", static_cast<unsigned>(line));
    if (edit_line_write(blank_text, line, 1) != 1) return -1;
    return edit_line_write(text, line, column);
}

// Writes the three or more output lines below the current line. Returns 1, or -1 when the
// output ran past the field.
int derivative_output(derivative_state& der) {
    // The heading lines (64 bytes and the operands, each at most derivative_text_max) and the
    // pieces of the result (at most a line).
    static char text[32768 + 64 + 2 * derivative_text_max];

    der.line = edit_line_current() + 1;
    snprintf(text, sizeof text, "Derivative of %s", der.expression);
    if (output_line_write(text, der.line++, 2) < 0) return -1;
    snprintf(text, sizeof text, "with respect to %s is", der.variable);
    if (output_line_write(text, der.line++, 2) < 0) return -1;

    // A window narrower than five columns still gets one character a line. Pieces are also
    // kept within the line from column 5, so that a line shorter than the window loses no
    // part of the derivative.
    int room = host_link.window_columns - 4;
    if (host_link.line_length - 5 < room) room = host_link.line_length - 5;
    size_t width = room > 0 ? static_cast<size_t>(room) : 1;
    const char* rest = der.result;
    size_t left = strlen(rest);
    do {
        size_t piece = left < width ? left : width;
        memcpy(text, rest, piece);
        text[piece] = '\0';
        if (output_line_write(text, der.line++, 5) < 0) return -1;
        rest += piece;
        left -= piece;
    } while (left > 0);
    return 1;
}

} // namespace

int derivative_run(derivative_state* state) {
    derivative_state& der = *state;
    if (command_word_count <= 1) {
        screen_refuse("\nIncomplete DER operation!\n");
        return module_status_failed;
    }
    der.expression = command_words[1];
    if (command_word_count >= 3) der.variable = command_words[2];

    // A word longer than an expression may be (the line can be wider) is refused rather than
    // cut, so that no derivative of a different expression is shown.
    if (strlen(der.expression) > static_cast<size_t>(derivative_text_max) ||
        strlen(der.variable) > static_cast<size_t>(derivative_text_max)) {
        screen_refuse("\nDER operand longer than %d characters!\n", derivative_text_max);
        return module_status_failed;
    }
    const size_t result_size = derivative_result_size(strlen(der.variable));
    // It cannot fail here: the operands were checked above, a variable word is never empty, and
    // the result has the room derivative_result_size gives any expression.
    if (derivative_expression(der.expression, der.variable, der.result, result_size) != 1)
        return module_status_failed;
    if (derivative_output(der) < 0) return module_status_failed;
    return 0;
}
