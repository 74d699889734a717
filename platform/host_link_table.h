// The host link table as both sides see it: every entry's kind, the bytes behind it and whether
// it is written back, described once. The kit's binding and write-back (kit/frame/host_link.cpp)
// and the host's image (host/host_image.cpp) walk this table; a test checks that the image
// satisfies it for every entry.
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

constexpr host_link_entry host_link_table[host_link_entry_count] = {
    {0, host_entry_value, 2, false},                              // line_length
    {1, host_entry_value, 2, false},                              // line_count
    {2, host_entry_pointer, host_entry_size_by_geometry, false},  // edit_text
    {3, host_entry_value, 2, true},                               // line_origin
    {4, host_entry_value, 2, true},                               // line_offset
    {5, host_entry_value, 2, true},                               // last_line
    {6, host_entry_value, 2, true},                               // window_lines
    {7, host_entry_value, 2, true},                               // reserved_7
    {8, host_entry_value, 2, true},                               // reserved_8
    {9, host_entry_value, 2, true},                               // text_columns
    {10, host_entry_value, 2, true},                              // window_columns
    {11, host_entry_text, 1, false},                              // data_directory
    {12, host_entry_pointer, 1, false},                           // reserved_12
    {13, host_entry_text, 1, false},                              // output_name
    {14, host_entry_value, 2, true},                              // run_mode
    {15, host_entry_pointer, 1, false},                           // reserved_15
    {16, host_entry_value, 2, true},                              // reserved_16
    {17, host_entry_value, 2, true},                              // reserved_17
    {18, host_entry_value, 2, true},                              // reserved_18
    {19, host_entry_value, 4, true},                              // reserved_19
    {20, host_entry_pointer, host_entry_size_by_geometry, false}, // shadow_line_table
    {21, host_entry_value, 2, false},                             // reserved_21
    {22, host_entry_value, 2, true},                              // reserved_22
    {23, host_entry_value, 2, false},                             // shadow_line_count
    {24, host_entry_value, 2, true},                              // reserved_24
    {25, host_entry_pointer, 1, false},                           // reserved_25
    {26, host_entry_pointer, 1, false},                           // reserved_26
    {27, host_entry_pointer, 1, false},                           // reserved_27
    {28, host_entry_pointer, 1, false},                           // reserved_28
    {29, host_entry_pointer, 1, false},                           // reserved_29
    {30, host_entry_pointer, 1, false},                           // reserved_30
    {31, host_entry_value, 2, false},                             // speclist
    {32, host_entry_value, 2, false},                             // specmax
    {33, host_entry_text, 256, false},     // active_data_name (the data layer writes 256 bytes)
    {34, host_entry_value, 2, false},      // scale_check
    {35, host_entry_value, 2, false},      // accuracy
    {36, host_entry_value, 2, false},      // results_level
    {37, host_entry_value, 2, false},      // display_kind
    {38, host_entry_pointer, 8000, false}, // video_memory: 50 rows of 80 cells of 2 bytes
    {39, host_entry_pointer, 1, false},    // reserved_39
    {40, host_entry_pointer, 256, false},  // shadow_attributes
    {41, host_entry_pointer, 512, false},  // report_buffer
    {42, host_entry_pointer, 1, false},    // reserved_42
    {43, host_entry_value, 2, false},      // message_shadow
    {44, host_entry_value, 2, false},      // message_first_row
    {45, host_entry_value, 2, false},      // interrupt_check
    {46, host_entry_value, 2, false},      // reserved_46
    {47, host_entry_value, 2, true},       // reserved_47
    {48, host_entry_value, 2, true},       // reserved_48
    {49, host_entry_pointer, 1, false},    // reserved_49
    {50, host_entry_pointer, 2, false},    // random_seed (16 bits updated in place)
    {51, host_entry_pointer, 1, false},    // reserved_51
    {52, host_entry_value, 2, false},      // reserved_52
    {53, host_entry_pointer, 1, false},    // reserved_53
    {54, host_entry_text, 1, false},       // system_directory
    {55, host_entry_unread, 0, false},     // not read
    {56, host_entry_value, 2, false},      // display_off
    {57, host_entry_value, 2, true},       // reserved_57 (written back by the fullest build only)
    {58, host_entry_pointer, 1, false},    // reserved_58
};

// Entry 14, the run mode: an unattended run reports failures as error-report lines in the
// report buffer and waits for no key; any other value is an interactive run.
constexpr int16_t run_mode_interactive = 1;
constexpr int16_t run_mode_unattended = 2;
