// The host link table as both sides see it: every entry's number, name, kind, the bytes behind
// it and whether it is written back, listed once (HOST_LINK_ENTRIES). The kit's binding and
// write-back (kit/frame/host_link.cpp) and the host's image (host/host_image.cpp) are made from
// the list; a test checks that the image satisfies it for every entry.
//
// The table is an array of far pointers, 4 bytes each (16-bit offset, then 16-bit segment),
// entry k at byte 4k. A value entry points to a host variable whose value the module copies at
// start-up (16 bits, entry 19 32 bits); a pointer entry points to a host buffer the module works
// on in place; a text entry is a pointer entry whose buffer holds a NUL-terminated text.
#pragma once
#include <cstdint>

constexpr int host_link_entry_count = 59;

// What an entry of the table points to.
enum host_entry_kind : uint8_t {
    host_entry_value,   // a variable copied at start-up (size bytes)
    host_entry_pointer, // a buffer of at least size bytes used in place
    host_entry_text,    // a buffer holding a NUL-terminated text
    host_entry_unread,  // not read by any module
};

// A pointer entry whose buffer is as large as the edit field's geometry says: the edit text,
// (line_count + shadow_line_count) x line_length bytes, and the shadow line table, 2 x
// (line_count + 1) bytes.
constexpr uint16_t host_entry_size_by_geometry = 0;

// One entry: its number, kind, the bytes behind it, and whether host_link_write_back stores its
// value back through the table.
struct host_link_entry {
    uint8_t entry;
    host_entry_kind kind;
    uint16_t size;
    bool written_back;
};

// The size of the report buffer (entry 41): the longest error-report line a module writes, and
// what the host lays out behind the entry.
constexpr uint16_t host_report_buffer_size = 512;

// The byte that marks where the command of a line begins (after its first such byte; without
// one, after the control column).
constexpr char host_command_mark = '\xfe';

// The error-report line that an unattended run writes into the report buffer: three bytes 0xFE,
// then "@code@context@message@" (a DATA SAVE refusal of code 5 carries text after the last "@").
// The host reads the message back as the text between the third "@" and the last.
#define HOST_REPORT_MARK "\376\376\376"
#define HOST_REPORT_LINE_FORMAT HOST_REPORT_MARK "@%d@%.40s@%.255s@"

// The entries in table order, each once: VALUE(number, name, size, written back) for a variable
// copied into host_link_record's member of that name; BUFFER(number, name, type, size) and
// TEXT(number, name, size) for a buffer (a text) kept in that member as a pointer of the type;
// RESERVED(number, size) for a buffer no module uses; UNREAD(number) for entry 55. The enum of
// entry numbers, the table below, the kit's copy of the values and pointers
// (kit/frame/host_link.cpp) and the host's image (host/host_image.cpp) are all made from it.
#define HOST_LINK_ENTRIES(VALUE, BUFFER, TEXT, RESERVED, UNREAD)                                   \
    VALUE(0, line_length, 2, false)                                                                \
    VALUE(1, line_count, 2, false)                                                                 \
    BUFFER(2, edit_text, char*, host_entry_size_by_geometry)                                       \
    VALUE(3, line_origin, 2, true)                                                                 \
    VALUE(4, line_offset, 2, true)                                                                 \
    VALUE(5, last_line, 2, true)                                                                   \
    VALUE(6, window_lines, 2, true)                                                                \
    VALUE(7, reserved_7, 2, true)                                                                  \
    VALUE(8, reserved_8, 2, true)                                                                  \
    VALUE(9, text_columns, 2, true)                                                                \
    VALUE(10, window_columns, 2, true)                                                             \
    TEXT(11, data_directory, 1)                                                                    \
    RESERVED(12, 1)                                                                                \
    TEXT(13, output_name, 1)                                                                       \
    VALUE(14, run_mode, 2, true)                                                                   \
    RESERVED(15, 1)                                                                                \
    VALUE(16, reserved_16, 2, true)                                                                \
    VALUE(17, reserved_17, 2, true)                                                                \
    VALUE(18, reserved_18, 2, true)                                                                \
    VALUE(19, reserved_19, 4, true)                                                                \
    BUFFER(20, shadow_line_table, uint16_t*, host_entry_size_by_geometry)                          \
    VALUE(21, reserved_21, 2, false)                                                               \
    VALUE(22, reserved_22, 2, true)                                                                \
    VALUE(23, shadow_line_count, 2, false)                                                         \
    VALUE(24, reserved_24, 2, true)                                                                \
    RESERVED(25, 1)                                                                                \
    RESERVED(26, 1)                                                                                \
    RESERVED(27, 1)                                                                                \
    RESERVED(28, 1)                                                                                \
    RESERVED(29, 1)                                                                                \
    RESERVED(30, 1)                                                                                \
    VALUE(31, speclist, 2, false)                                                                  \
    VALUE(32, specmax, 2, false)                                                                   \
    TEXT(33, active_data_name, 256) /* the data layer writes 256 bytes */                          \
    VALUE(34, scale_check, 2, false)                                                               \
    VALUE(35, accuracy, 2, false)                                                                  \
    VALUE(36, results_level, 2, false)                                                             \
    VALUE(37, display_kind, 2, false)                                                              \
    BUFFER(38, video_memory, unsigned char*, 8000) /* 50 rows of 80 cells of 2 bytes */            \
    RESERVED(39, 1)                                                                                \
    BUFFER(40, shadow_attributes, unsigned char*, 256)                                             \
    BUFFER(41, report_buffer, char*, host_report_buffer_size)                                      \
    RESERVED(42, 1)                                                                                \
    VALUE(43, message_shadow, 2, false)                                                            \
    VALUE(44, message_first_row, 2, false)                                                         \
    VALUE(45, interrupt_check, 2, false)                                                           \
    VALUE(46, reserved_46, 2, false)                                                               \
    VALUE(47, reserved_47, 2, true)                                                                \
    VALUE(48, reserved_48, 2, true)                                                                \
    RESERVED(49, 1)                                                                                \
    BUFFER(50, random_seed, uint16_t*, 2) /* 16 bits updated in place */                           \
    RESERVED(51, 1)                                                                                \
    VALUE(52, reserved_52, 2, false)                                                               \
    RESERVED(53, 1)                                                                                \
    TEXT(54, system_directory, 1)                                                                  \
    UNREAD(55)                                                                                     \
    VALUE(56, display_off, 2, false)                                                               \
    VALUE(57, reserved_57, 2, true) /* written back by the fullest build only */                   \
    RESERVED(58, 1)

// The entry numbers by name (host_entry_line_length = 0, ...).
#define HOST_LINK_ENUM_NAMED(k, name, ...) host_entry_##name = k,
#define HOST_LINK_ENUM_RESERVED(k, ...) host_entry_reserved_pointer_##k = k,
#define HOST_LINK_ENUM_UNREAD(k) host_entry_unread_##k = k,
enum host_link_entry_number : int {
    HOST_LINK_ENTRIES(HOST_LINK_ENUM_NAMED, HOST_LINK_ENUM_NAMED, HOST_LINK_ENUM_NAMED,
                      HOST_LINK_ENUM_RESERVED, HOST_LINK_ENUM_UNREAD)
};
#undef HOST_LINK_ENUM_NAMED
#undef HOST_LINK_ENUM_RESERVED
#undef HOST_LINK_ENUM_UNREAD

#define HOST_LINK_ROW_VALUE(k, name, size, back) {k, host_entry_value, size, back},
#define HOST_LINK_ROW_BUFFER(k, name, type, size) {k, host_entry_pointer, size, false},
#define HOST_LINK_ROW_TEXT(k, name, size) {k, host_entry_text, size, false},
#define HOST_LINK_ROW_RESERVED(k, size) {k, host_entry_pointer, size, false},
#define HOST_LINK_ROW_UNREAD(k) {k, host_entry_unread, 0, false},
constexpr host_link_entry host_link_table[host_link_entry_count] = {
    HOST_LINK_ENTRIES(HOST_LINK_ROW_VALUE, HOST_LINK_ROW_BUFFER, HOST_LINK_ROW_TEXT,
                      HOST_LINK_ROW_RESERVED, HOST_LINK_ROW_UNREAD)};
#undef HOST_LINK_ROW_VALUE
#undef HOST_LINK_ROW_BUFFER
#undef HOST_LINK_ROW_TEXT
#undef HOST_LINK_ROW_RESERVED
#undef HOST_LINK_ROW_UNREAD

static_assert(
    [] {
        for (int k = 0; k < host_link_entry_count; ++k)
            if (host_link_table[k].entry != k) return false;
        return true;
    }(),
    "the host link entries are listed once each, in order");

// Entry 14, the run mode: an unattended run reports failures as error-report lines in the
// report buffer and waits for no key; any other value is an interactive run.
constexpr int16_t run_mode_interactive = 1;
constexpr int16_t run_mode_unattended = 2;
