// Fuzz target: an edit field of fixed-width lines from the input, then specification
// collection (plain or VAR's) on it, with the lookups over what was collected.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/specs/specs_fuzz_input.h"
#include "host/host_image.h"
#include "kit/frame/host_link.h"
#include "kit/frame/specs.h"
#include "platform/host_memory.h"

namespace {

// Stops the run when a collection broke one of its rules.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "specification collection: %s\n", what);
    std::abort();
}

// A null text passes. Any other must start inside the store and have its NUL before the store's
// end; strnlen is bounded by the room left, so the check itself does not read past the store.
bool in_store(const char* text) {
    if (text == nullptr) return true;
    if (text < specs.spec_store || text >= specs.spec_store + specs.store_room) return false;
    size_t room = static_cast<size_t>(specs.spec_store + specs.store_room - text);
    return strnlen(text, room) < room;
}

// The image is created on the first call and reused for each later input, so whatever one input
// leaves in it stays until the target overwrites it. The memory binding and the echo flag are set
// again on each call.
host_image* image_get() {
    static host_image image;
    static bool made = false;
    if (!made) {
        host_settings s;
        s.line_length = specs_fuzz_line_length;
        s.line_count = specs_fuzz_lines_max;
        s.keys_scripted = 1;
        s.interrupt_check = 0;
        if (host_image_create(s, specs_fuzz_shadow_lines, &image) != 1) std::abort();
        made = true;
    }
    host_memory_use(&image.memory);
    reinterpret_cast<host_block_header*>(image.memory.base)->echo = 0;
    return &image;
}

// Field names for VAR's collection: 8 bytes each, blank-filled, not NUL-terminated.
char field_names[255][8];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(specs_fuzz_head_size)) return 0;
    specs_fuzz_head head = specs_fuzz_head_read(data);
    data += specs_fuzz_head_size;
    size -= specs_fuzz_head_size;
    // Rounds up, so one byte more than a full line gives two lines. An input with nothing after
    // the head gives 0, raised to 1 because the command line is later taken modulo this count.
    int lines = static_cast<int>((size + specs_fuzz_line_length - 1) / specs_fuzz_line_length);
    if (lines < 1) lines = 1;
    if (lines > specs_fuzz_lines_max) lines = specs_fuzz_lines_max;

    host_image* image = image_get();
    *host_image_value(image, 1) = static_cast<int16_t>(lines);
    *host_image_value(image, 31) = static_cast<int16_t>(head.speclist);
    *host_image_value(image, 32) = head.specmax;
    image->line_count = static_cast<int16_t>(lines);
    // Rewrites the shadow lines too, which lie just after the field's own lines. A short last
    // piece keeps its blank tail.
    for (int j = 1; j <= lines + specs_fuzz_shadow_lines; ++j) {
        char* line = host_image_line(image, j);
        std::memset(line, ' ', specs_fuzz_line_length);
        size_t at = static_cast<size_t>(j - 1) * specs_fuzz_line_length;
        if (j <= lines && at < size)
            std::memcpy(line, data + at, std::min<size_t>(specs_fuzz_line_length, size - at));
        // Shadow lines get the repeating letters A to Z, with no blank or NUL in them.
        if (j > lines)
            for (int c = 0; c < specs_fuzz_line_length; ++c)
                line[c] = static_cast<char>('A' + c % 26);
    }
    // Clears the entries left by the previous input; a shadow_of outside 1 to lines leaves the
    // field without shadows.
    uint16_t* shadows = host_image_shadow_table(image);
    std::memset(shadows, 0, sizeof(uint16_t) * (specs_fuzz_lines_max + 1));
    if (head.shadow_of >= 1 && head.shadow_of <= lines) shadows[head.shadow_of] = head.shadow_line;
    // Brings the command into 1 to lines: 7 with 3 lines gives 7 % 3 + 1 = 2.
    int command = head.command % lines + 1;
    host_image_current_set(image, command);
    char message[256];
    if (host_link_bind_checked(host_image_argument(image).c_str(), message, sizeof message) != 1)
        return 0;

    const char* names[255];
    for (int k = 0; k < head.var_names; ++k) {
        // The letter and a number padded to seven places make exactly 8 characters, as in "F12"
        // and five blanks; the copy drops the NUL.
        std::snprintf(message, sizeof message, "F%-7d", k);
        std::memcpy(field_names[k], message, 8);
        names[k] = field_names[k];
    }
    int result = head.var_names == 0 ? spec_collect(command)
                                     : spec_collect_var(command, names, head.var_names);
    require(result == specs.spec_count || result == -specs.spec_count, "result");
    // These additions come before the checks below, so the bounds and lookups cover them as well.
    if (head.var_names != 0 && result >= 0)
        for (const char* name : {"MISSING", "ORDER", "N"})
            require(spec_name_add(name) >= 0, "room kept for VAR's names");
    require(specs.spec_count <= specs.entries_room, "entries");
    require(specs.store_used <= specs.store_room, "store");
    for (int i = 0; i < specs.spec_count; ++i) {
        require(in_store(specs.spec_names[i]) && in_store(specs.spec_values[i]) &&
                    in_store(specs.spec_shadows[i]),
                "texts in the store");
        // With duplicate names the search may stop at an earlier entry, so the index may be below
        // i but not above it.
        require(spec_find(specs.spec_names[i]) <= i, "lookup");
        require(spec_find_prefix(specs.spec_names[i]) <= i, "prefix lookup");
    }
    spec_release();
    return 0;
}
