// Screen, keyboard and messages.
#pragma once

// Shows a message (at most 255 characters) in the message area, then lets the user
// interrupt by SPACE when interrupt_check is set; the answer N ends the program with status 1.
void screen_print(const char* message);

// Shows a text without line breaks, of any length, as screen_print shows a message (the screen
// changes once for up to 16 rows), then lets the user interrupt by SPACE in the same way: the
// echo of observation numbers, collected over many numbers.
void screen_print_run(const char* text);

// As screen_print, with printf formatting (the formatted text is cut at 255 characters).
void screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows "\nPress any key!" and waits for one key.
void press_any_key();

// Refuses to go on as a module does: shows the message (printf formatting, cut at 255
// characters) as screen_print does, then "\nPress any key!", and waits for a key. Returns -1,
// so that "return screen_refuse(...);" ends an operation.
int screen_refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the error-report line "\376\376\376@code@context@message@" into report_buffer.
void error_report(int code, const char* context, const char* message);

// Writes text at the cursor with wrapping and scrolling; newline moves to the next row.
void screen_text(const char* text, int newline);

// Puts length characters (at most 80) in the shadow's attribute from (row, column).
void video_write(const char* text, int length, int shadow, int row, int column);
