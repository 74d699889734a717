// The host's memory image: the shared block laid out with every variable and buffer that the
// host link table points to, and the table itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "platform/host_link_table.h"
#include "platform/host_memory.h"

constexpr uint32_t host_text_size = 256; // directories, output name, data name
constexpr uint32_t host_report_size = host_report_buffer_size; // report buffer

// The values the host gives a module; everything not set has its documented default.
struct host_settings {
    int16_t line_length = 101;
    int16_t line_count = 1000;
    int16_t line_origin = 1; // with line_offset: current line = origin + offset - 1
    int16_t line_offset = 1;
    int16_t last_line = 0; // 0: line_count
    int16_t window_lines = 23;
    int16_t text_columns = 0; // 0: line_length - 1
    int16_t window_columns = 72;
    int16_t run_mode = run_mode_interactive;
    int16_t speclist = 20000;
    int16_t specmax = 400;
    int16_t scale_check = 1;
    int16_t accuracy = 7;
    int16_t results_level = 70;
    int16_t display_kind = 0;
    int16_t message_shadow = ' ';
    int16_t message_first_row = 16;
    int16_t interrupt_check = 1;
    int16_t display_off = 0;
    uint16_t random_seed = 12345;
    std::string data_directory;   // with its trailing separator
    std::string system_directory; // with its trailing separator
    std::string output_name;
    std::string active_data_name;
    std::string keys;      // scripted keys; empty = none
    int keys_scripted = 0; // keys_from_queue (also when keys are given), keys_from_input
};

// Where each variable lies in the block (far addresses).
struct host_image {
    host_memory memory;
    uint32_t table = 0;
    uint32_t edit_text = 0;
    uint32_t shadow_line_table = 0;
    uint32_t report_buffer = 0;
    uint32_t active_data_name = 0;
    uint32_t random_seed = 0;
    uint32_t output_name = 0;
    uint32_t values = 0; // the value variables, one 16-bit slot per entry (entry 19: 32 bits)
    int16_t line_length = 0;
    int16_t line_count = 0;
    int16_t shadow_line_count = 0;
};

// Lays out a new block for the settings and an edit field of line_count lines plus
// shadow_count shadow lines (all blank). Returns 1, or -1 with errno set when the block cannot
// be made (see host_memory_create; EINVAL for a geometry out of range).
int host_image_create(const host_settings& settings, int shadow_count, host_image* out);

// Releases the block.
void host_image_release(host_image* image);

// Address of line j (1-based, ordinary or shadow) of the image's edit field.
char* host_image_line(const host_image* image, int line);

// Sets the current line (line_origin = line, line_offset = 1) for the next command.
void host_image_current_set(host_image* image, int line);

// Sets the current line as an editor shows it: line_origin = origin, the first line of its
// window, and line_offset = line - origin + 1, the cursor's row in it (origin outside 1 ..
// line: origin = line).
void host_image_window_set(host_image* image, int line, int origin);

// The display attribute the host gives a shadow character (its shadow attribute table).
uint8_t host_shadow_attribute(unsigned char code);

// The decimal argument for a module: the table's far address.
std::string host_image_argument(const host_image* image);

// Reads a text variable back (NUL-terminated inside its buffer).
std::string host_image_text(const host_image* image, uint32_t far, uint32_t size);

// Writes a text variable (cut to size - 1 bytes).
void host_image_text_set(host_image* image, uint32_t far, uint32_t size, const std::string& text);

// Pointer to the value slot of table entry k.
int16_t* host_image_value(const host_image* image, int entry);

// Bytes of the image's field: the shadow line table and the edit field, which lie together at
// the end of the block.
size_t host_image_field_size(const host_image* image);

// Copies the image's field into copy (host_image_field_size bytes), or the copy back into the
// image, so that a field can be put back as it stood.
void host_image_field_copy(const host_image* image, unsigned char* copy);
void host_image_field_restore(host_image* image, const unsigned char* copy);

// The shadow line table: entry j (1 .. line_count) names line j's shadow line, 0 for none.
uint16_t* host_image_shadow_table(const host_image* image);
