// Screen, keyboard and messages: the message area at the bottom of the screen, wrapping and
// scrolling, the SPACE interruption, and the error-report line of unattended runs.
#include "kit/frame/screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit/frame/host_link.h"
#include "platform/console.h"
#include "platform/host_memory.h"
#include "platform/process.h"

namespace {

// Messages that name a failure without saying what to do about it, and the advice the host
// shows after the command for each: the beginning of the message (without its leading "\n"),
// and the advice. The manual's pages say more.
struct message_advice {
    const char* message;
    const char* advice;
};

constexpr message_advice message_advices[] = {
    {"Usage: CORR ", "see velmo help CORR"},
    {"Usage: STAT ", "see velmo help STAT"},
    {"Usage: LINREG ", "see velmo help LINREG"},
    {"Usage: FORECAST ", "see velmo help FORECAST"},
    {"Usage: COMPARE ", "see velmo help COMPARE"},
    {"Usage:\nVAR ", "see velmo help VAR"},
    {"Incomplete DER operation!", "write the expression after DER, see velmo help DER"},
    {"No chain below the TCHSAVE line!", "see velmo help TCHSAVE"},
    {"No regressors (X)!", "mark regressors with (X) in VARS, see velmo help LINREG"},
    {"No active variables!", "choose the fields with VARS, see velmo help data-sets"},
    {"Use FILE INIT ", "see velmo help FILE"},
};

// Notes the advice for a message that has one (message_advices).
void message_advice_note(const char* message) {
    while (*message == '\n')
        ++message;
    for (const message_advice& a : message_advices)
        if (strncmp(message, a.message, strlen(a.message)) == 0) {
            host_advice_note(a.advice);
            return;
        }
}

int message_width() {
    return host_link.window_columns + 8;
}
int message_bottom() {
    return host_link.window_lines + 2;
}

uint8_t shadow_attribute(int shadow) {
    if (host_link.shadow_attributes == nullptr) return 0x07;
    return host_link.shadow_attributes[static_cast<unsigned char>(shadow)];
}

// Moves the cursor to column 1 of the next row, scrolling the message area when the next row
// lies below it. With the display off nothing reaches the video memory, not even the scroll.
void row_advance(int row) {
    if (row + 1 > message_bottom()) {
        if (!host_link.display_off)
            area_scroll(host_link.video_memory, 1, host_link.message_first_row, 1, message_bottom(),
                        message_width(), shadow_attribute(host_link.message_shadow));
        cursor_set(message_bottom(), 1);
    } else {
        cursor_set(row + 1, 1);
    }
}

} // namespace

void video_write(const char* text, int length, int shadow, int row, int column) {
    if (host_link.display_off) return;
    if (length > 80) length = 80;
    // Every display kind stores the cells directly here: there is no retrace to wait for.
    video_cells_write(host_link.video_memory, text, length, shadow_attribute(shadow), row, column);
}

namespace {

// Most rows of text that screen_text lays out before it updates the screen.
constexpr int text_rows_max = 16;

// One row's part of a text: where it goes and whether the cursor moves on to the next row
// after it, with the scrolls of the message area before it.
struct text_part {
    const char* text;
    int length, row, column, advance, scrolls;
};

// Shows the parts laid out: the message area scrolled once by every row the parts take beyond
// it, then each part where the scrolls leave it (a part in the area goes up with it, and one
// that goes beyond its top is not written), and each echoed. Leaves the cursor at (row, column).
void text_parts_show(const text_part* parts, int count, int scrolls, int row, int column) {
    const int top = host_link.message_first_row, bottom = message_bottom();
    if (scrolls > 0 && !host_link.display_off)
        area_scroll(host_link.video_memory, scrolls, top, 1, bottom, message_width(),
                    shadow_attribute(host_link.message_shadow));
    for (int k = 0; k < count; ++k) {
        const text_part& p = parts[k];
        int at = p.row;
        if (at >= top && at <= bottom) at -= scrolls - p.scrolls;
        if (at >= top || p.row < top)
            video_write(p.text, p.length, host_link.message_shadow, at, p.column);
        console_echo(p.text, p.length, p.advance);
    }
    cursor_set(row, column);
}

} // namespace

void screen_text(const char* text, int newline) {
    int length = static_cast<int>(strlen(text));
    int row, column;
    cursor_get(&row, &column);
    // The text is laid out row by row as it would be written and scrolled; the screen then
    // changes once for up to text_rows_max rows (one scroll of the area, not one a row).
    const int bottom = message_bottom();
    text_part parts[text_rows_max];
    int count = 0, scrolls = 0;
    while (length > 0) {
        int room = message_width() - column + 1;
        if (room < 0) room = 0;
        // A row already full takes nothing more: the text goes on at the next row. Without
        // any width nothing can be shown at all.
        if (room == 0 && column <= 1) break;
        text_part& p = parts[count++];
        p.text = text;
        p.row = row;
        p.column = column;
        p.scrolls = scrolls;
        if (length > room) {
            p.length = room;
            p.advance = 1;
            text += room;
            length -= room;
            if (row + 1 > bottom) {
                ++scrolls;
                row = bottom;
            } else {
                ++row;
            }
            column = 1;
        } else {
            p.length = length;
            p.advance = 0;
            column += length;
            length = 0;
        }
        if (count == text_rows_max) {
            text_parts_show(parts, count, scrolls, row, column);
            count = scrolls = 0;
        }
    }
    if (count > 0) text_parts_show(parts, count, scrolls, row, column);
    if (newline) {
        console_echo("", 0, 1);
        row_advance(row);
    }
}

namespace {

// When interrupt_check is set and a key waits: SPACE asks "Continue operation (Y/N)? ", whose
// answer N ends the program with status 1; another key is left for the program.
void interrupt_offer() {
    if (!host_link.interrupt_check || !key_waiting()) return;
    int key = key_read();
    if (key != ' ') {
        key_push(key);
        return;
    }
    screen_text(" ", 1);
    screen_text("Continue operation (Y/N)? ", 0);
    key = key_read();
    if (key == 'N' || key == 'n') {
        console_echo("", 0, 1);
        process_exit(1);
    }
    screen_text("Y", 1);
}

} // namespace

void screen_print(const char* message) {
    // Messages begin with a line break; the echo of observation numbers never does.
    if (message[0] == '\n') message_advice_note(message);
    char buffer[256];
    size_t n = strnlen(message, 255);
    memcpy(buffer, message, n);
    buffer[n] = '\0';
    char* part = buffer;
    for (char* nl; (nl = strchr(part, '\n')) != nullptr; part = nl + 1) {
        *nl = '\0';
        screen_text(part, 1);
    }
    screen_text(part, 0);
    interrupt_offer();
}

void screen_print_run(const char* text) {
    screen_text(text, 0);
    interrupt_offer();
}

namespace {

// Shows the message formatted from format and args (cut at 255 characters) as screen_print.
__attribute__((format(printf, 1, 0))) void screen_vprint(const char* format, va_list args) {
    char buffer[256];
    vsnprintf(buffer, sizeof buffer, format, args);
    screen_print(buffer);
}

} // namespace

void screen_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    screen_vprint(format, args);
    va_end(args);
}

int screen_refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    screen_vprint(format, args);
    va_end(args);
    press_any_key();
    return -1;
}

void press_any_key() {
    screen_print("\nPress any key!");
    key_read();
}

void error_report(int code, const char* context, const char* message) {
    message_advice_note(message);
    if (host_link.report_buffer == nullptr) return;
    snprintf(host_link.report_buffer, host_report_buffer_size, HOST_REPORT_LINE_FORMAT, code,
             context, message);
}
