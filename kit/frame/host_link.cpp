// Start-up of a module: binding to the host block and its link table, and splitting the
// command line.
#include "kit/frame/host_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kit/frame/edit_field.h"
#include "kit/frame/memory_block.h"
#include "platform/host_link_table.h"
#include "platform/host_memory.h"
#include "platform/process.h"

// Connects the module to the host's memory and its link table. Binding checks the table and the
// addresses this build reads before it fills host_link, whose pointers lead straight into the host
// block. It then copies the current edit line into a private buffer and splits it there, so
// command_words points into that buffer. The chosen build decides which entries are looked at and
// must be set before binding. Writing back goes the other way, storing the marked values of
// host_link through the same table.
host_link_record host_link;
// Null until a bind points it at command_buffer, so command_line_split cannot run earlier.
char* command_line = nullptr;
char* command_words[command_words_max];
int command_word_count = 0;
char blank_text[256];

namespace {

host_link_build current_build = host_build_full;
// Static, so that its address stays valid after the bind that hands it to host_memory_use.
host_memory attached; // the block found through the environment
// Holds the longest line the geometry check admits, 32766 bytes, and its NUL.
char command_buffer[32768 + 1];

// Which entries the build reads.
bool entry_read(int k) {
    // Entry 55 is read by no build, and neither is an entry above 58.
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

// Bytes that must lie inside the block behind entry k: a value's size, a buffer's size, the
// edit field's geometry for the edit text and the shadow line table, the first byte of a text.
uint32_t entry_need(int k, const host_link_record& h) {
    const host_link_entry& e = host_link_table[k];
    if (e.size != host_entry_size_by_geometry) return e.size;
    if (k == host_entry_edit_text)
        return static_cast<uint32_t>(h.line_count + h.shadow_line_count) * h.line_length;
    return 2u * (static_cast<uint32_t>(h.line_count) + 1);
}

// No code for the entries a use below does not concern.
#define HOST_LINK_NONE(...)

// The field of h that holds the value of entry k, or nullptr when k is no value entry.
void* value_field(host_link_record* h, int k) {
#define HOST_LINK_VALUE_CASE(number, name, ...)                                                    \
    case number:                                                                                   \
        return &h->name;
    switch (k) {
        HOST_LINK_ENTRIES(HOST_LINK_VALUE_CASE, HOST_LINK_NONE, HOST_LINK_NONE, HOST_LINK_NONE,
                          HOST_LINK_NONE)
    default:
        return nullptr;
    }
#undef HOST_LINK_VALUE_CASE
}

// Keeps in h the pointers of the buffer entries found in target.
void pointers_keep(host_link_record* h, unsigned char* const target[host_link_entry_count]) {
#define HOST_LINK_BUFFER_KEEP(number, name, type, ...)                                             \
    h->name = reinterpret_cast<type>(target[number]);
#define HOST_LINK_TEXT_KEEP(number, name, ...) h->name = reinterpret_cast<char*>(target[number]);
    HOST_LINK_ENTRIES(HOST_LINK_NONE, HOST_LINK_BUFFER_KEEP, HOST_LINK_TEXT_KEEP, HOST_LINK_NONE,
                      HOST_LINK_NONE)
#undef HOST_LINK_BUFFER_KEEP
#undef HOST_LINK_TEXT_KEEP
}

#undef HOST_LINK_NONE

} // namespace

// Affects later calls only; a host_link that is already filled stays as it is.
void host_link_build_set(host_link_build build) {
    current_build = build;
}

host_link_build host_link_build_get() {
    return current_build;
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
        host_memory_pointer(memory, table_far, 4 * host_link_entry_count));
    if (table == nullptr) {
        snprintf(message, static_cast<size_t>(message_size),
                 "argument %.40s does not address a host link table", argument);
        return -1;
    }
    host_link_record h{};
    h.message_shadow = ' ';
    unsigned char* target[host_link_entry_count] = {};
    for (int k = 0; k < host_link_entry_count; ++k) {
        uint32_t far;
        memcpy(&far, table + 4 * k, 4);
        h.far_entry[k] = far;
        const host_entry_kind kind = host_link_table[k].kind;
        if (!entry_read(k) || kind == host_entry_unread) continue;
        // A value's bytes now; a buffer's first byte, and its size once the geometry is known.
        const uint32_t need = kind == host_entry_value ? host_link_table[k].size : 1;
        target[k] = static_cast<unsigned char*>(host_memory_pointer(memory, far, need));
        if (target[k] == nullptr) {
            snprintf(message, static_cast<size_t>(message_size),
                     "host link table entry %d points outside the host memory", k);
            return -1;
        }
    }
    for (int k = 0; k < host_link_entry_count; ++k)
        if (target[k] != nullptr && host_link_table[k].kind == host_entry_value)
            memcpy(value_field(&h, k), target[k], host_link_table[k].size);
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
    for (int k = 0; k < host_link_entry_count; ++k) {
        const host_entry_kind kind = host_link_table[k].kind;
        if (target[k] == nullptr || (kind != host_entry_pointer && kind != host_entry_text))
            continue;
        const uint32_t need = entry_need(k, h);
        if (host_memory_pointer(memory, h.far_entry[k], need) == nullptr) {
            snprintf(message, static_cast<size_t>(message_size),
                     "host link table entry %d points outside the host memory", k);
            return -1;
        }
        if (kind == host_entry_text &&
            memchr(target[k], '\0', memory->size - h.far_entry[k]) == nullptr) {
            snprintf(message, static_cast<size_t>(message_size),
                     "host link table entry %d holds an unterminated text", k);
            return -1;
        }
    }
    pointers_keep(&h, target);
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
    char* start = strchr(command_line, host_command_mark);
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
    // On failure the process ends here, so a caller that gets control back has a filled host_link
    // and a split command.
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
        host_memory_pointer(memory, table_far, 4 * host_link_entry_count));
    // No table at that address: nothing to store into (no program calls this with another
    // argument than the one it was started with).
    if (table == nullptr) return;
    host_link_record h = host_link;
    for (int k = 0; k < host_link_entry_count; ++k) {
        const host_link_entry& e = host_link_table[k];
        if (!e.written_back || (k == host_entry_reserved_57 && current_build != host_build_full))
            continue;
        uint32_t far;
        memcpy(&far, table + 4 * k, 4);
        void* target = host_memory_pointer(memory, far, e.size);
        if (target != nullptr) memcpy(target, value_field(&h, k), e.size);
    }
}

int module_start(int argc, char** argv, host_link_build build) {
    if (argc < 2) return 0;
    host_link_build_set(build);
    host_link_bind(argv[1]);
    std::set_new_handler(memory_exhausted_end);
    // A stop signal ends the module at its next poll of the keyboard, through the cleanups.
    process_stop_signals_note(1);
    return 1;
}
