// Host link: the module's copy of the host link table, and start-up.
#pragma once
#include <cstdint>

#include "platform/host_link_table.h"

constexpr int command_words_max = 24;

// Which entries a program's build of the kit reads.
enum host_link_build {
    host_build_full,    // basicstat: 0-54 and 56-58, writes back 57
    host_build_entry56, // transform, forecast: 0-54 and 56
    host_build_entry54, // regression, compare: 0-54
    host_build_entry51, // correlate: 0-51
    host_build_entry50, // touchchain, derivative: 0-50
};

// The module's copy of the host link table. Value entries are copied; pointer entries are
// kept as addresses into the host's memory.
struct host_link_record {
    int16_t line_length;    // 0
    int16_t line_count;     // 1
    char* edit_text;        // 2
    int16_t line_origin;    // 3
    int16_t line_offset;    // 4
    int16_t last_line;      // 5
    int16_t window_lines;   // 6
    int16_t reserved_7;     // 7
    int16_t reserved_8;     // 8
    int16_t text_columns;   // 9
    int16_t window_columns; // 10
    char* data_directory;   // 11
    char* output_name;      // 13
    int16_t run_mode;       // 14
    int16_t reserved_16, reserved_17, reserved_18;
    int32_t reserved_19;
    uint16_t* shadow_line_table; // 20
    int16_t reserved_21, reserved_22;
    int16_t shadow_line_count; // 23
    int16_t reserved_24;
    uint16_t speclist;                // 31 (bytes; VAR enlarges it up to 65535)
    int16_t specmax;                  // 32
    char* active_data_name;           // 33
    int16_t scale_check;              // 34
    int16_t accuracy;                 // 35
    int16_t results_level;            // 36
    int16_t display_kind;             // 37
    unsigned char* video_memory;      // 38
    unsigned char* shadow_attributes; // 40
    char* report_buffer;              // 41
    int16_t message_shadow;           // 43
    int16_t message_first_row;        // 44
    int16_t interrupt_check;          // 45
    int16_t reserved_46, reserved_47, reserved_48;
    uint16_t* random_seed; // 50
    int16_t reserved_52;
    char* system_directory;                    // 54
    int16_t display_off;                       // 56
    int16_t reserved_57;                       // 57
    uint32_t far_entry[host_link_entry_count]; // the table's far pointers as found
};

// Kit state filled at start-up.
extern host_link_record host_link;
extern char* command_line;                     // line_length + 1 bytes, split in place
extern char* command_words[command_words_max]; // words of the command, into command_line
extern int command_word_count;
extern char blank_text[256]; // 255 blanks and a NUL

// Chooses which entries this program's build reads; call before host_link_bind.
void host_link_build_set(host_link_build build);

// The build chosen (host_build_full until one is set). The data kit takes its revision from it.
host_link_build host_link_build_get();

// Binds to the host: attaches the host block, reads the table at the far address in the
// argument (signed decimal), copies the values, keeps the pointers, fills blank_text, and
// reads and splits the current line into command_words. A missing or foreign block or a
// table that points outside it ends the program with a message on stderr and status 3.
void host_link_bind(const char* argument);

// Binds to a table already laid out in the current block (tests); returns 1 or -1 with a
// message in the buffer.
int host_link_bind_checked(const char* argument, char* message, int message_size);

// Stores the value entries that host_link_table marks written back (57 only in the fullest
// build) from host_link through the table.
void host_link_write_back(const char* argument);

// Splits command_line (already read) into command_words from the first 0xFE byte, or from
// column 1, and cuts the list at a word "/".
void command_line_split();

// Exit statuses of a module: 0 normal end, 1 the user's N to "Continue operation (Y/N)? ",
// module_status_failed after a reported failure, module_status_bind when the host block or the
// table is unusable.
constexpr int module_status_failed = 2;
constexpr int module_status_bind = 3;

// Starts a module's program: chooses the build, binds to the host by the first argument, makes
// memory_exhausted_end (memory_block.h) the handler of a failed allocation of the C++ runtime,
// and notes the stop signals (SIGTERM, SIGHUP, SIGINT), which then end the module at its next
// poll of the keyboard through the cleanups (platform/process.h). Returns 1, or 0 when the program
// was started without the host's argument (it then ends at once, without a message).
int module_start(int argc, char** argv, host_link_build build);
