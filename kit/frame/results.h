// Output of results: each results line goes into the edit field from the output line down,
// to the message area, and appended to the host's output file or device.
#pragma once
#include <cstdio>

constexpr int results_text_max = 255; // longest results line

// What a module's last message begins with when it wrote a file for the user to open next
// (PLOT's image): the text, then the file's path; without the echo of messages on standard
// output also on standard error, where velmo edit reads it for its status line.
constexpr const char* results_image_note = "Image written to ";
constexpr int results_name_max = 255; // longest output file name

// The kit's output stream, open between results_open and results_close.
struct results_state {
    FILE* output = nullptr;
};

extern results_state results;

// Opens the output file or device name for appending as text. Returns 1 when the name is empty
// or the file is open; -1 after "\nCannot open output file/device %s" and a key.
int results_open(const char* output_name);

// Emits one results line (cut at 255 characters): into text columns 1 .. text_columns of
// output_line when it is 1 .. last_line (blank-filled after the text), then without its
// trailing blanks to the screen after a newline, and with a newline to the open output file.
// Returns 1.
int results_line(const char* text, const char* output_name, int output_line);

// Closes the output stream.
void results_close(const char* output_name);

// Emits one results line to host_link.output_name and moves *output_line on by one when it is
// not 0. Returns 1.
int results_print(const char* text, int* output_line);

// As results_print, with printf formatting; the formatted text is cut at 255 characters.
int results_printf(int* output_line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The output line of a command from its operand word: 0 when word is null (results then reach
// only the screen and the output file), the line, or -1 when the reference is not valid (its
// message has been shown).
int results_output_line(const char* word);

// The results level of the run: the decimal value of the RESULTS specification when there is
// one (limited to the 16-bit range), else the host's results_level.
int results_level_get();
