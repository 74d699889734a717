// Start-up of a module: binding to the host block and its link table, and splitting the
// command line.
#include "kit/frame/host_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "platform/host_memory.h"
#include "platform/process.h"

host_link_record host_link;
char* command_line = nullptr;
char* command_words[command_words_max];
int command_word_count = 0;
char blank_text[256];

namespace {

host_link_build current_build = host_build_full;
host_memory attached; // the block found through the environment
char command_buffer[32768 + 1];

// Which entries the build reads.
bool entry_read(int k) {
    switch (current_build) {
    case host_build_full:
        return k <= 54 || (k >= 56 && k <= 58);
    case host_build_entry56:
        return k <= 54 || k == 56;
    case host_build_entry54:
        return k <= 54;
    case host_build_entry51:
        return k <= 51;
    case host_build_entry50:
        return k <= 50;
    }
    return false;
}

enum entry_kind { kind_value, kind_value32, kind_pointer, kind_unread };

entry_kind entry_kind_of(int k) {
    switch (k) {
    case 2:
    case 11:
    case 12:
    case 13:
    case 15:
    case 20:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 33:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
    case 49:
    case 50:
    case 51:
    case 53:
    case 54:
    case 58:
        return kind_pointer;
    case 19:
        return kind_value32;
    case 55:
        return kind_unread;
    default:
        return kind_value;
    }
}

// Bytes that must lie inside the block behind a pointer entry, for those the kit writes or
// reads by a known size.
uint32_t pointer_need(int k, const host_link_record& h) {
    switch (k) {
    case 2:
        return static_cast<uint32_t>(h.line_count + h.shadow_line_count) * h.line_length;
    case 20:
        return 2u * (static_cast<uint32_t>(h.line_count) + 1);
    case 33:
        return 256;
    case 38:
        return screen_rows * screen_columns * 2;
    case 40:
        return 256;
    case 41:
        return 512;
    case 50:
        return 2;
    default:
        return 1;
    }
}

// Texts must end inside the block.
bool entry_is_text(int k) {
    return k == 11 || k == 13 || k == 33 || k == 54;
}

int16_t value16(const unsigned char* p) {
    int16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

void host_link_build_set(host_link_build build) {
    current_build = build;
}

int host_link_bind_checked(const char* argument, char* message, int message_size) {
    const host_memory* memory = host_memory_current();
    if (memory == nullptr) {
        if (host_memory_attach(&attached, message, static_cast<size_t>(message_size)) != 1)
            return -1;
        host_memory_use(&attached);
        memory = &attached;
    }
    // The argument: a signed decimal, leading blanks skipped; its 32 bits are the far address.
    const char* p = argument;
    while (*p == ' ')
        ++p;
    char* end = nullptr;
    long long value = strtoll(p, &end, 10);
    if (end == p) {
        snprintf(message, static_cast<size_t>(message_size), "argument '%.40s' is not an address",
                 argument);
        return -1;
    }
    auto table_far = static_cast<uint32_t>(value);
    const unsigned char* table = static_cast<const unsigned char*>(
        host_memory_pointer(memory, table_far, 4 * host_link_entries));
    if (table == nullptr) {
        snprintf(message, static_cast<size_t>(message_size),
                 "argument %.40s does not address a host link table", argument);
        return -1;
    }
    host_link_record h{};
    h.message_shadow = ' ';
    unsigned char* target[host_link_entries] = {};
    for (int k = 0; k < host_link_entries; ++k) {
        uint32_t far;
        memcpy(&far, table + 4 * k, 4);
        h.far_entry[k] = far;
        if (!entry_read(k) || entry_kind_of(k) == kind_unread) continue;
        uint32_t need = entry_kind_of(k) == kind_value32 ? 4
                        : entry_kind_of(k) == kind_value ? 2
                                                         : 1;
        target[k] = static_cast<unsigned char*>(host_memory_pointer(memory, far, need));
        if (target[k] == nullptr) {
            snprintf(message, static_cast<size_t>(message_size),
                     "host link table entry %d points outside the host memory", k);
            return -1;
        }
    }
    auto v = [&](int k) -> int16_t { return target[k] ? value16(target[k]) : 0; };
    h.line_length = v(0);
    h.line_count = v(1);
    h.line_origin = v(3);
    h.line_offset = v(4);
    h.last_line = v(5);
    h.window_lines = v(6);
    h.reserved_7 = v(7);
    h.reserved_8 = v(8);
    h.text_columns = v(9);
    h.window_columns = v(10);
    h.run_mode = v(14);
    h.reserved_16 = v(16);
    h.reserved_17 = v(17);
    h.reserved_18 = v(18);
    if (target[19]) memcpy(&h.reserved_19, target[19], 4);
    h.reserved_21 = v(21);
    h.reserved_22 = v(22);
    h.shadow_line_count = v(23);
    h.reserved_24 = v(24);
    h.speclist = static_cast<uint16_t>(v(31));
    h.specmax = v(32);
    h.scale_check = v(34);
    h.accuracy = v(35);
    h.results_level = v(36);
    h.display_kind = v(37);
    h.message_shadow = v(43);
    h.message_first_row = v(44);
    h.interrupt_check = v(45);
    h.reserved_46 = v(46);
    h.reserved_47 = v(47);
    h.reserved_48 = v(48);
    h.reserved_52 = v(52);
    h.display_off = v(56);
    h.reserved_57 = v(57);
    if (h.line_length < 2 || h.line_length > 32767 - 1 || h.line_count < 1 ||
        h.shadow_line_count < 0 || h.line_count + h.shadow_line_count > 32767) {
        snprintf(message, static_cast<size_t>(message_size),
                 "host link table has an unusable edit field geometry (%d x %d)", h.line_length,
                 h.line_count);
        return -1;
    }
    if (h.text_columns < 0 || h.text_columns > h.line_length - 1 || h.last_line < 0 ||
        h.last_line > h.line_count) {
        snprintf(message, static_cast<size_t>(message_size),
                 "host link table has text columns or last line outside the edit field");
        return -1;
    }
    for (int k = 0; k < host_link_entries; ++k) {
        if (target[k] == nullptr || entry_kind_of(k) != kind_pointer) continue;
        uint32_t need = pointer_need(k, h);
        if (host_memory_pointer(memory, h.far_entry[k], need) == nullptr) {
            snprintf(message, static_cast<size_t>(message_size),
                     "host link table entry %d points outside the host memory", k);
            return -1;
        }
        if (entry_is_text(k) && memchr(target[k], '\0', memory->size - h.far_entry[k]) == nullptr) {
            snprintf(message, static_cast<size_t>(message_size),
                     "host link table entry %d holds an unterminated text", k);
            return -1;
        }
    }
    h.edit_text = reinterpret_cast<char*>(target[2]);
    h.data_directory = reinterpret_cast<char*>(target[11]);
    h.output_name = reinterpret_cast<char*>(target[13]);
    h.shadow_line_table = reinterpret_cast<uint16_t*>(target[20]);
    h.active_data_name = reinterpret_cast<char*>(target[33]);
    h.video_memory = target[38];
    h.shadow_attributes = target[40];
    h.report_buffer = reinterpret_cast<char*>(target[41]);
    h.random_seed = reinterpret_cast<uint16_t*>(target[50]);
    h.system_directory = reinterpret_cast<char*>(target[54]);
    host_link = h;

    memset(blank_text, ' ', 255);
    blank_text[255] = '\0';
    command_line = command_buffer;
    int current = edit_line_current();
    if (current < 1 || current > host_link.line_count) {
        snprintf(message, static_cast<size_t>(message_size),
                 "host link table names line %d, outside the edit field", current);
        return -1;
    }
    edit_line_read(command_line, current);
    command_line_split();
    return 1;
}

void command_line_split() {
    char* start = strchr(command_line, '\xfe');
    start = start != nullptr ? start + 1 : command_line + 1;
    command_word_count = split_words(start, command_words, command_words_max);
    for (int i = 0; i < command_word_count; ++i)
        if (strcmp(command_words[i], "/") == 0) {
            command_word_count = i;
            break;
        }
}

void host_link_bind(const char* argument) {
    char message[256];
    if (host_link_bind_checked(argument, message, sizeof message) != 1) {
        fprintf(stderr, "%s\n", message);
        process_exit(module_status_bind);
    }
}

void host_link_write_back(const char* argument) {
    const host_memory* memory = host_memory_current();
    const char* p = argument;
    while (*p == ' ')
        ++p;
    auto table_far = static_cast<uint32_t>(strtoll(p, nullptr, 10));
    const unsigned char* table = static_cast<const unsigned char*>(
        host_memory_pointer(memory, table_far, 4 * host_link_entries));
    if (table == nullptr) return;
    auto store = [&](int k, const void* value, uint32_t size) {
        uint32_t far;
        memcpy(&far, table + 4 * k, 4);
        void* target = host_memory_pointer(memory, far, size);
        if (target != nullptr) memcpy(target, value, size);
    };
    const host_link_record& h = host_link;
    const int16_t values[][2] = {
        {3, h.line_origin},  {4, h.line_offset},  {5, h.last_line},    {6, h.window_lines},
        {7, h.reserved_7},   {8, h.reserved_8},   {9, h.text_columns}, {10, h.window_columns},
        {14, h.run_mode},    {16, h.reserved_16}, {17, h.reserved_17}, {18, h.reserved_18},
        {22, h.reserved_22}, {24, h.reserved_24}, {47, h.reserved_47}, {48, h.reserved_48}};
    for (const auto& e : values)
        store(e[0], &e[1], 2);
    store(19, &h.reserved_19, 4);
    if (current_build == host_build_full) store(57, &h.reserved_57, 2);
}
