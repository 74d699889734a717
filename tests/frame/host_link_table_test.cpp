// The host link table described once: the description against the entry list written here from
// the table's meaning, the host's image against the description for every entry, and the kit's
// binding and write-back through the image.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "host/host_image.h"
#include "kit/frame/host_link.h"
#include "platform/host_link_table.h"
#include "platform/host_memory.h"

namespace {

// The entries as the table's meaning lists them: buffers used in place (texts among them), the
// one entry not read, the 32-bit value, and the values written back.
const std::set<int> pointer_entries = {2,  11, 12, 13, 15, 20, 25, 26, 27, 28, 29, 30,
                                       33, 38, 39, 40, 41, 42, 49, 50, 51, 53, 54, 58};
// These four numbers also stand in pointer_entries, because a text is a buffer used in place too.
// Code that classifies an entry must therefore ask this set first.
const std::set<int> text_entries = {11, 13, 33, 54};
// None of these is in the two sets above: what is written back is always a value, never a buffer.
// Entry 19 is the 32-bit one, and entry 57 depends on the build, as the write-back test below
// shows.
const std::set<int> written_back = {3,  4,  5,  6,  7,  8,  9,  10, 14,
                                    16, 17, 18, 19, 22, 24, 47, 48, 57};

// The entry numbers by name, made from the one list, against the numbers of the table's meaning.
TEST(host_link_table, names_its_entries_by_their_numbers) {
    const struct {
        int entry;
        int number;
    } cases[] = {
        {host_entry_line_length, 0},        {host_entry_line_count, 1},
        {host_entry_edit_text, 2},          {host_entry_line_origin, 3},
        {host_entry_line_offset, 4},        {host_entry_last_line, 5},
        {host_entry_window_lines, 6},       {host_entry_text_columns, 9},
        {host_entry_window_columns, 10},    {host_entry_data_directory, 11},
        {host_entry_output_name, 13},       {host_entry_run_mode, 14},
        {host_entry_reserved_19, 19},       {host_entry_shadow_line_table, 20},
        {host_entry_shadow_line_count, 23}, {host_entry_speclist, 31},
        {host_entry_specmax, 32},           {host_entry_active_data_name, 33},
        {host_entry_scale_check, 34},       {host_entry_accuracy, 35},
        {host_entry_results_level, 36},     {host_entry_display_kind, 37},
        {host_entry_video_memory, 38},      {host_entry_shadow_attributes, 40},
        {host_entry_report_buffer, 41},     {host_entry_message_shadow, 43},
        {host_entry_message_first_row, 44}, {host_entry_interrupt_check, 45},
        {host_entry_random_seed, 50},       {host_entry_system_directory, 54},
        {host_entry_display_off, 56},       {host_entry_reserved_57, 57},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entry, c.number);
    // The report line fits the buffer that the table gives it: mark, a code, a context of 40
    // and a message of 255 characters, four "@" and the NUL.
    EXPECT_GE(host_report_buffer_size, 3 + 6 + 40 + 255 + 4 + 1);
    // Ties the constant to the description. Without it the bound of 309 bytes checked just before
    // would say nothing about the size the table really states.
    EXPECT_EQ(host_link_table[host_entry_report_buffer].size, host_report_buffer_size);
}

TEST(host_link_table, describes_every_entry_as_its_meaning_says) {
    for (int k = 0; k < host_link_entry_count; ++k) {
        const host_link_entry& e = host_link_table[k];
        SCOPED_TRACE("entry " + std::to_string(k));
        // The other tests pick a description by its position, host_link_table[k], so position and
        // entry number have to agree.
        EXPECT_EQ(e.entry, k);
        // The order of the conditions matters. Entry 11 is in both sets and must come out as text,
        // and entry 55 is in neither, so without the first condition it would pass for a value.
        const host_entry_kind expected = k == 55                    ? host_entry_unread
                                         : text_entries.count(k)    ? host_entry_text
                                         : pointer_entries.count(k) ? host_entry_pointer
                                                                    : host_entry_value;
        EXPECT_EQ(e.kind, expected);
        if (e.kind == host_entry_value) {
            EXPECT_EQ(e.size, k == 19 ? 4 : 2);
        }
        EXPECT_EQ(e.written_back, written_back.count(k) == 1);
    }
}

// Reads the k-th 4-byte item of the image's table, which the tests use as a byte offset from the
// base of the block. The copy by memcpy needs no alignment of the table. k is not checked and must
// be below host_link_entry_count.
uint32_t table_far(const host_image& image, int k) {
    uint32_t far;
    memcpy(&far, image.memory.base + image.table + 4 * k, 4);
    return far;
}

// Walks the description and the image's table side by side, first for what each entry points to,
// then for buffers that start among the value slots. It runs with and without shadow lines because
// these lengthen the edit text.
TEST(host_link_table, the_host_image_satisfies_it_for_every_entry) {
    for (int shadows : {0, 3}) {
        host_settings s;
        s.line_length = 40;
        s.line_count = 25;
        host_image image;
        ASSERT_EQ(host_image_create(s, shadows, &image), 1);
        SCOPED_TRACE("shadow lines " + std::to_string(shadows));
        // With 25 lines of 40 characters this is 1000 bytes, and 1120 with 3 shadow lines. The
        // shadow table depends on the line count alone: 2 * 26 = 52 bytes in both rounds.
        const uint32_t edit_bytes = static_cast<uint32_t>(s.line_count + shadows) * s.line_length;
        const uint32_t shadow_table_bytes = 2u * (static_cast<uint32_t>(s.line_count) + 1);
        std::set<uint32_t> value_slots;
        for (int k = 0; k < host_link_entry_count; ++k) {
            const host_link_entry& e = host_link_table[k];
            SCOPED_TRACE("entry " + std::to_string(k));
            const uint32_t far = table_far(image, k);
            // Entries 2 and 20 have sizes that follow from the settings, so the computed sizes
            // take the place of the described one.
            uint32_t need = e.size;
            if (k == 2) need = edit_bytes;
            if (k == 20) need = shadow_table_bytes;
            switch (e.kind) {
            case host_entry_value:
                EXPECT_NE(host_memory_pointer(&image.memory, far, need), nullptr);
                // Each value has a slot of its own, four bytes apart from the next.
                for (uint32_t slot : value_slots)
                    EXPECT_TRUE(far >= slot + 4 || far + need <= slot) << far << " " << slot;
                // Added only after the comparison, since a slot compared with itself would fail. A
                // second entry at the same offset fails for that same reason.
                value_slots.insert(far);
                break;
            case host_entry_pointer:
                EXPECT_NE(host_memory_pointer(&image.memory, far, need), nullptr);
                break;
            case host_entry_text: {
                // This has to stop the test on failure: with an offset past the end of the block,
                // the length given to memchr below would wrap to a huge number.
                ASSERT_NE(host_memory_pointer(&image.memory, far, need), nullptr);
                const void* end = memchr(image.memory.base + far, '\0', image.memory.size - far);
                EXPECT_NE(end, nullptr);
                break;
            }
            case host_entry_unread:
                break;
            }
        }
        // No buffer lies among the values' slots.
        const uint32_t values_end = image.values + 4 * host_link_entry_count;
        // The slot area counts 4 bytes for every entry number, also for those that are not values.
        // A buffer is judged by its start offset.
        for (int k = 0; k < host_link_entry_count; ++k) {
            const host_entry_kind kind = host_link_table[k].kind;
            if (kind != host_entry_pointer && kind != host_entry_text) continue;
            const uint32_t far = table_far(image, k);
            EXPECT_TRUE(far < image.values || far >= values_end) << "entry " << k;
        }
        // The image holds these three offsets in its own fields as well as in its table. If they
        // differed, code using the fields and a module bound through the table would work on
        // different buffers.
        EXPECT_EQ(table_far(image, 2), image.edit_text);
        EXPECT_EQ(table_far(image, 20), image.shadow_line_table);
        EXPECT_EQ(table_far(image, 41), image.report_buffer);
        host_image_release(&image);
    }
}

// Binds the module's record to a fresh image, changes the record, writes it back and compares the
// image with a snapshot, once for each build.
TEST(host_link_table, write_back_stores_exactly_the_entries_marked) {
    for (host_link_build build : {host_build_full, host_build_entry56, host_build_entry50}) {
        host_image image;
        ASSERT_EQ(host_image_create(host_settings{}, 0, &image), 1);
        // Binding gets only an argument text, so the block it refers to has to be made current
        // first.
        host_memory_use(&image.memory);
        host_link_build_set(build);
        const std::string argument = host_image_argument(&image);
        char message[256];
        ASSERT_EQ(host_link_bind_checked(argument.c_str(), message, sizeof message), 1) << message;
        // The snapshot holds 16 bits for each entry, which is too little for entry 19; that one is
        // compared separately at the end.
        int16_t before[host_link_entry_count];
        for (int k = 0; k < host_link_entry_count; ++k)
            before[k] = *host_image_value(&image, k);
        // Every value of the module's copy changed, the written-back ones and the others.
        host_link_record& h = host_link;
        for (int16_t* field :
             {&h.line_length,  &h.line_count,  &h.line_origin,   &h.line_offset,  &h.last_line,
              &h.window_lines, &h.reserved_7,  &h.reserved_8,    &h.text_columns, &h.window_columns,
              &h.run_mode,     &h.reserved_16, &h.reserved_17,   &h.reserved_18,  &h.reserved_22,
              &h.reserved_24,  &h.accuracy,    &h.results_level, &h.reserved_47,  &h.reserved_48,
              &h.display_off,  &h.reserved_57})
            *field = static_cast<int16_t>(*field + 1000);
        // 70000 does not fit in 16 bits. Starting from 0, a write-back of the low half alone would
        // leave 4464, and the comparison below would fail.
        h.reserved_19 += 70000;
        const int32_t reserved_19 = h.reserved_19;
        host_link_write_back(argument.c_str());
        for (int k = 0; k < host_link_entry_count; ++k) {
            if (k == 19) continue;
            // Entry 57 is stored only by the full build; under the other two it must keep its old
            // value. Line length, entry 0, was changed in the record too but is not marked, so the
            // image must still show the old number.
            const bool stored = written_back.count(k) == 1 && (k != 57 || build == host_build_full);
            EXPECT_EQ(*host_image_value(&image, k), stored ? before[k] + 1000 : before[k])
                << "entry " << k << ", build " << build;
        }
        int32_t stored_19;
        // The slot pointer is to a 16-bit type, so all four bytes are copied out rather than read
        // through a cast pointer.
        memcpy(&stored_19, host_image_value(&image, 19), 4);
        EXPECT_EQ(stored_19, reserved_19);
        // The build and the current block are settings that outlast this loop. Both are put back
        // before the image is released, so that no later test runs with another build or a
        // released block.
        host_link_build_set(host_build_full);
        host_memory_use(nullptr);
        host_image_release(&image);
    }
}

} // namespace
