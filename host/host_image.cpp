// The host's memory image. Layout of the block, in order: the block header, the video
// memory, the host link table, one 4-byte slot per table entry for the value variables, the
// text buffers, the shadow attribute table, the shadow line table and the edit field.
#include "host/host_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Rounds up to the next multiple of 8 and leaves a multiple as it is: 13 becomes 20 & ~7 = 16, and
// 16 stays 16.
constexpr uint32_t align8(uint32_t n) {
    return (n + 7u) & ~7u;
}

// Stores an offset from the block's base, not a host pointer. Writing byte by byte keeps the
// layout independent of the machine's byte order: 0x00012345 is stored as 45 23 01 00, so offset
// 0x2345 and segment 1.
void table_set(const host_image* image, int entry, uint32_t far) {
    unsigned char* p = image->memory.base + image->table + 4 * entry;
    // 16-bit offset, then 16-bit segment: little-endian, the 32-bit far value.
    p[0] = static_cast<unsigned char>(far);
    p[1] = static_cast<unsigned char>(far >> 8);
    p[2] = static_cast<unsigned char>(far >> 16);
    p[3] = static_cast<unsigned char>(far >> 24);
}

// Writes only the first two bytes of the 4-byte slot; the other two keep what they held.
void value_set(const host_image* image, int entry, int16_t value) {
    memcpy(image->memory.base + image->values + 4 * entry, &value, sizeof value);
}

} // namespace

// Works in two passes: first every offset is computed, then the block is made at that size and
// filled. A new area therefore needs its place in the offset run before host_memory_create as well
// as its table entry further down.
int host_image_create(const host_settings& s, int shadow_count, host_image* out) {
    *out = host_image{};
    // The limit of 32767 keeps every line number, shadow lines included, within int16_t. It also
    // keeps lines * line_length below 2^30, so the uint32_t offsets cannot wrap. A length of at
    // least 2 leaves one text byte after the control column.
    if (s.line_length < 2 || s.line_count < 1 || shadow_count < 0 ||
        s.line_count + shadow_count > 32767) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t video_size = screen_rows * screen_columns * 2;
    const uint32_t lines =
        static_cast<uint32_t>(s.line_count) + static_cast<uint32_t>(shadow_count);
    uint32_t at = align8(sizeof(host_block_header));
    const uint32_t video = at;
    at = align8(at + video_size);
    out->table = at;
    at = align8(at + 4 * host_link_entry_count);
    out->values = at;
    at = align8(at + 4 * host_link_entry_count);
    const uint32_t data_directory = at;
    at += host_text_size;
    out->output_name = at;
    at += host_text_size;
    out->active_data_name = at;
    at += host_text_size;
    const uint32_t system_directory = at;
    at += host_text_size;
    const uint32_t reserved = at; // one small buffer behind every unused pointer entry
    at += 64;
    const uint32_t shadow_attributes = at;
    at += 256;
    out->report_buffer = at;
    at += host_report_size;
    out->random_seed = at;
    at = align8(at + 4);
    out->shadow_line_table = at;
    // Line numbers index this table directly from 1, so it has one entry more than there are
    // lines: 1000 lines take 2002 bytes, rounded up to 2008.
    at = align8(at + 2 * (static_cast<uint32_t>(s.line_count) + 1));
    // The edit field must stay last, directly after the shadow line table: host_image_field_size
    // counts from that table to the end of the block.
    out->edit_text = at;
    at = align8(at + lines * static_cast<uint32_t>(s.line_length));
    if (host_memory_create(at, &out->memory) != 1) return -1;
    auto* header = reinterpret_cast<host_block_header*>(out->memory.base);
    header->table = out->table;
    header->video = video;
    header->echo = 1;
    header->cursor_row = static_cast<uint16_t>(s.window_lines + 2);
    header->cursor_column = 1;
    // keys_from_input wins even when keys are given. Otherwise a nonzero keys_scripted or a
    // nonempty key string selects the queue, and only with neither are keys read from the
    // terminal.
    header->keys_scripted = s.keys_scripted == keys_from_input        ? keys_from_input
                            : s.keys_scripted != 0 || !s.keys.empty() ? keys_from_queue
                                                                      : keys_from_terminal;
    // Keys beyond key_queue_size are dropped without an error.
    header->key_count =
        static_cast<uint32_t>(s.keys.size() < key_queue_size ? s.keys.size() : key_queue_size);
    memcpy(header->keys, s.keys.data(), header->key_count);
    out->line_length = s.line_length;
    out->line_count = s.line_count;
    out->shadow_line_count = static_cast<int16_t>(shadow_count);

    unsigned char* base = out->memory.base;
    memset(base + out->edit_text, ' ', lines * static_cast<uint32_t>(s.line_length));
    // Each screen cell is a character byte followed by its attribute byte, hence the step of 2.
    for (uint32_t i = 0; i < video_size; i += 2) {
        base[video + i] = ' ';
        base[video + i + 1] = 0x07;
    }
    for (int c = 0; c < 256; ++c)
        base[shadow_attributes + c] = host_shadow_attribute(static_cast<unsigned char>(c));
    memcpy(base + out->random_seed, &s.random_seed, sizeof s.random_seed);

    // Every value entry points to its own slot, every buffer without one of its own to the
    // reserved buffer; the entries below point to theirs.
    for (int k = 0; k < host_link_entry_count; ++k)
        table_set(out, k,
                  host_link_table[k].kind == host_entry_value ? out->values + 4 * k : reserved);
    // These must follow the loop above, which writes every entry and would overwrite them.
    table_set(out, host_entry_edit_text, out->edit_text);
    table_set(out, host_entry_data_directory, data_directory);
    table_set(out, host_entry_output_name, out->output_name);
    table_set(out, host_entry_shadow_line_table, out->shadow_line_table);
    table_set(out, host_entry_active_data_name, out->active_data_name);
    table_set(out, host_entry_video_memory, video);
    table_set(out, host_entry_shadow_attributes, shadow_attributes);
    table_set(out, host_entry_report_buffer, out->report_buffer);
    table_set(out, host_entry_random_seed, out->random_seed);
    table_set(out, host_entry_system_directory, system_directory);

    // Zero or a negative value selects the default, the line without its control column: 101 gives
    // 100.
    int16_t text_columns =
        s.text_columns > 0 ? s.text_columns : static_cast<int16_t>(s.line_length - 1);
    int16_t last_line = s.last_line > 0 ? s.last_line : s.line_count;
    value_set(out, host_entry_line_length, s.line_length);
    value_set(out, host_entry_line_count, s.line_count);
    value_set(out, host_entry_line_origin, s.line_origin);
    value_set(out, host_entry_line_offset, s.line_offset);
    value_set(out, host_entry_last_line, last_line);
    value_set(out, host_entry_window_lines, s.window_lines);
    value_set(out, host_entry_text_columns, text_columns);
    value_set(out, host_entry_window_columns, s.window_columns);
    value_set(out, host_entry_run_mode, s.run_mode);
    value_set(out, host_entry_shadow_line_count, static_cast<int16_t>(shadow_count));
    value_set(out, host_entry_speclist, s.speclist);
    value_set(out, host_entry_specmax, s.specmax);
    value_set(out, host_entry_scale_check, s.scale_check);
    value_set(out, host_entry_accuracy, s.accuracy);
    value_set(out, host_entry_results_level, s.results_level);
    value_set(out, host_entry_display_kind, s.display_kind);
    value_set(out, host_entry_message_shadow, s.message_shadow);
    value_set(out, host_entry_message_first_row, s.message_first_row);
    value_set(out, host_entry_interrupt_check, s.interrupt_check);
    value_set(out, host_entry_display_off, s.display_off);

    host_image_text_set(out, data_directory, host_text_size, s.data_directory);
    host_image_text_set(out, system_directory, host_text_size, s.system_directory);
    host_image_text_set(out, out->output_name, host_text_size, s.output_name);
    host_image_text_set(out, out->active_data_name, host_text_size, s.active_data_name);
    return 1;
}

void host_image_release(host_image* image) {
    host_memory_release(&image->memory);
}

char* host_image_line(const host_image* image, int line) {
    if (line < 1 || line > image->line_count + image->shadow_line_count) return nullptr;
    return reinterpret_cast<char*>(image->memory.base + image->edit_text) +
           static_cast<size_t>(line - 1) * static_cast<size_t>(image->line_length);
}

void host_image_current_set(host_image* image, int line) {
    host_image_window_set(image, line, line);
}

void host_image_window_set(host_image* image, int line, int origin) {
    if (origin < 1 || origin > line) origin = line;
    value_set(image, 3, static_cast<int16_t>(origin));
    value_set(image, 4, static_cast<int16_t>(line - origin + 1));
}

// host_image_create calls this for all 256 codes to fill the block's table, so a change here
// reaches modules only through images created afterwards.
uint8_t host_shadow_attribute(unsigned char code) {
    switch (code) {
    case '7': // error messages of lines and data
        return 0x0c;
    case '1': // error messages of matrices, memory, disk
        return 0x0e;
    default:
        return 0x07;
    }
}

std::string host_image_argument(const host_image* image) {
    return std::to_string(image->table);
}

// strnlen stops at size, so a buffer filled without a NUL yields size bytes and no read beyond it.
std::string host_image_text(const host_image* image, uint32_t far, uint32_t size) {
    const char* p = reinterpret_cast<const char*>(image->memory.base + far);
    return std::string(p, strnlen(p, size));
}

// size must be at least 1, because size - 1 is unsigned. Clearing the whole rest both terminates
// the text and removes a longer old one: 300 bytes into a 256-byte buffer leave 255 and one NUL.
void host_image_text_set(host_image* image, uint32_t far, uint32_t size, const std::string& text) {
    char* p = reinterpret_cast<char*>(image->memory.base + far);
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(p, text.data(), n);
    memset(p + n, 0, size - n);
}

// The pointer is writable although the image is const, since const covers the offsets and not the
// block. Entries of other kinds have a slot too, but the table does not point to it.
int16_t* host_image_value(const host_image* image, int entry) {
    return reinterpret_cast<int16_t*>(image->memory.base + image->values + 4 * entry);
}

uint16_t* host_image_shadow_table(const host_image* image) {
    return reinterpret_cast<uint16_t*>(image->memory.base + image->shadow_line_table);
}

size_t host_image_field_size(const host_image* image) {
    return image->memory.size - image->shadow_line_table;
}

void host_image_field_copy(const host_image* image, unsigned char* copy) {
    memcpy(copy, image->memory.base + image->shadow_line_table, host_image_field_size(image));
}

// The copy must come from an image of the same geometry, as its size is taken from this image.
// Table and text return together, so the shadow links match the lines again.
void host_image_field_restore(host_image* image, const unsigned char* copy) {
    memcpy(image->memory.base + image->shadow_line_table, copy, host_image_field_size(image));
}
