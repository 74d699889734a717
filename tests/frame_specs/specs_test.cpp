// Specifications: block and global section, continuation, shadows, capacities and lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/frame/host_link.h"
#include "kit/frame/specs.h"
#include "tests/frame_specs/specs_cases.h"
#include "tests/support/memory_host.h"

namespace {

// Checks which specifications are collected from an edit field held in memory, and in what order.
// A test opens a host from a case, runs a collection that fills the global specs, and compares the
// entries, written as NAME|value, with the expected list. A plain collection takes the command
// line first, then the block from its top, which meets the command line again, and last the global
// section; a specification on the command line is therefore stored twice.
struct specs_test : ::testing::Test {
    memory_host h;
    bool opened = false;
    void open(const specs_case& c, int shadows = 0) {
        if (opened) memory_host_close(&h);
        memory_host_open(&h, specs_case_settings(c), c.lines, c.command, shadows);
        opened = true;
    }
    void TearDown() override {
        spec_release();
        if (opened) memory_host_close(&h);
    }
};

TEST_F(specs_test, collection_by_block_global_section_and_continuation) {
    for (const specs_case& c : specs_collect_cases()) {
        open(c);
        EXPECT_EQ(spec_collect(c.command), c.result) << c.label;
        EXPECT_EQ(specs_collected(), c.expected) << c.label;
    }
}

TEST_F(specs_test, var_collection_enters_field_names_first) {
    for (const specs_case& c : specs_var_cases()) {
        open(c);
        EXPECT_EQ(spec_collect_var(c.command, c.names.data(), static_cast<int>(c.names.size())),
                  c.result)
            << c.label;
        EXPECT_EQ(specs_collected(), c.expected) << c.label;
    }
}

// The output line below the command ends the block's scan: what stands down to it counts, what
// follows it (the command's earlier results) does not; an output line above the command, or
// none, changes nothing; lines above the command and the global section still count.
TEST_F(specs_test, the_scan_of_the_block_ends_with_the_output_line) {
    const std::vector<std::string> lines = {
        " G=1 *GLOBAL*", " *..........", " U=2", " STAT D,5 C=3", " V=4",
        " W=5",          " R=6",         " S=7", " *..........",  " T=8"};
    struct {
        const char* label;
        int results;
        std::vector<std::string> expected;
    } cases[] = {
        {"below the command", 6, {"C|3", "U|2", "C|3", "V|4", "W|5", "G|1"}},
        {"right below the command", 5, {"C|3", "U|2", "C|3", "V|4", "G|1"}},
        {"on the command line", 4, {"C|3", "U|2", "C|3", "V|4", "W|5", "R|6", "S|7", "G|1"}},
        {"above the command", 3, {"C|3", "U|2", "C|3", "V|4", "W|5", "R|6", "S|7", "G|1"}},
        {"none", 0, {"C|3", "U|2", "C|3", "V|4", "W|5", "R|6", "S|7", "G|1"}},
    };
    for (const auto& c : cases) {
        open(specs_case{c.label, lines, 4});
        spec_results_line_set(c.results);
        EXPECT_EQ(spec_collect(4), static_cast<int>(c.expected.size())) << c.label;
        EXPECT_EQ(specs_collected(), c.expected) << c.label;
    }
    // The line set outlasts the collection, so it goes back to 0, meaning none, for later tests.
    spec_results_line_set(0);
}

TEST_F(specs_test, capacity_messages) {
    // Ten specifications met twice need 20 entries. With room for 10 the result is -10, the
    // negative sign marking a collection that did not fit; with 20 the same line just fits.
    specs_case c{"ten on the command line", {" A=1 B=2 C=3 D=4 E=5 F=6 G=7 H=8 I=9 J=0"}, 1, 10};
    open(c);
    testing::internal::CaptureStdout();
    EXPECT_EQ(spec_collect_reported(1), -10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nTo many specifications!\nPress any key!");

    // A clean collection says nothing.
    c.specmax = 20;
    open(c);
    testing::internal::CaptureStdout();
    EXPECT_EQ(spec_collect_reported(1), 20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Three fields raise specmax from 1 to 4 and speclist from 20 to 20 + 3 * 9 = 47. The names
    // and P=1 fill the four entries, so Q=2 finds no room.
    specs_case v{"fields and specifications", {" VAR Z TO D / P=1 Q=2"}, 1, 1, 20};
    const char* names[] = {"X", "Y", "W"};
    open(v);
    testing::internal::CaptureStdout();
    EXPECT_EQ(spec_collect_var_reported(1, names, 3), -4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nToo many active variables + specifications (specmax=4)"
              "\nor too much text in specifications (speclist=47)\nPress any key!");
}

TEST_F(specs_test, var_capacities_grow_with_the_fields_and_stop_at_their_bounds) {
    // A field adds one entry and 9 bytes, up to 8192 entries and 65535 bytes: 8000 + 500 stops at
    // 8192, and 30000 + 5000 * 9 = 75000 stops at 65535.
    struct {
        int specmax, speclist, n, grown_specmax, grown_speclist;
    } cases[] = {
        {4, 20, 3, 7, 47},
        {8000, 30000, 500, 8192, 34500},
        {100, 30000, 5000, 5100, 65535},
    };
    std::vector<std::string> storage;
    for (const auto& k : cases) {
        specs_case c{"capacities", {" VAR Z TO D"}, 1, k.specmax, k.speclist};
        open(c);
        storage.assign(static_cast<size_t>(k.n), "F");
        std::vector<const char*> names;
        for (const std::string& s : storage)
            names.push_back(s.c_str());
        spec_collect_var(1, names.data(), k.n);
        EXPECT_EQ(specs.specmax, k.grown_specmax);
        EXPECT_EQ(specs.speclist, k.grown_speclist);
        EXPECT_EQ(host_link.specmax, k.grown_specmax);
        // 34500 and 65535 are above 32767, the signed 16-bit maximum, so the value is read as
        // unsigned.
        EXPECT_EQ(static_cast<uint16_t>(host_link.speclist), k.grown_speclist);
    }
}

TEST_F(specs_test, var_names_added_after_the_limits_use_the_kept_room) {
    // Two fields fill specmax 0 + 2 entries and speclist 1 + 18 bytes to the last free byte.
    specs_case c{"full", {" VAR Z TO D"}, 1, 0, 1};
    const char* names[] = {"ABCDEFGH", "IJKLMNOP"};
    open(c);
    ASSERT_EQ(spec_collect_var(1, names, 2), 2);
    EXPECT_EQ(specs.store_used, 18);
    // Three more names fit past the full limits, as entries 2 to 4, and a fourth is refused with
    // -1. A name added this way has no value, hence the null pointer.
    EXPECT_EQ(spec_name_add("MISSING"), 2);
    EXPECT_EQ(spec_name_add("ORDER"), 3);
    EXPECT_EQ(spec_name_add("N"), 4);
    EXPECT_EQ(spec_name_add("M"), -1);
    EXPECT_EQ(spec_find("N"), 4);
    EXPECT_EQ(specs.spec_values[4], nullptr);
}

TEST_F(specs_test, shadows_copy_the_value_columns) {
    specs_case c{"shadows", {" CMD X=abc Y=de", " Z=1", " W=ab&", " cd"}, 1};
    open(c, 2);
    const std::string shadow = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!?+";
    auto* table = reinterpret_cast<uint16_t*>(h.image.memory.base + h.image.shadow_line_table);
    table[1] = 5;
    table[3] = 6;
    memcpy(host_image_line(&h.image, 5), shadow.data(), shadow.size());
    memcpy(host_image_line(&h.image, 6), shadow.data(), shadow.size());
    ASSERT_EQ(spec_collect(1), 6);
    EXPECT_EQ(specs_collected(),
              (std::vector<std::string>{"X|abc", "Y|de", "X|abc", "Y|de", "Z|1", "W|abcd"}));
    // A shadow is the text standing in the value's columns: abc in columns 7 to 9 gives 789, de in
    // 13 and 14 gives DE. W gives 345, columns 3 to 5 of its first line with the & included.
    const char* expected[] = {"789", "DE", "789", "DE", nullptr, "345"};
    for (int i = 0; i < 6; ++i) {
        if (expected[i] == nullptr)
            EXPECT_EQ(specs.spec_shadows[i], nullptr) << i;
        else
            EXPECT_STREQ(specs.spec_shadows[i], expected[i]) << i;
    }
}

TEST_F(specs_test, lookup_is_exact_or_by_prefix) {
    specs_case c{"lookup", {" CMD results=1 RESULTS=2 OUTLIERS=3,2"}, 1};
    open(c);
    ASSERT_EQ(spec_collect(1), 6);
    // The entries are results 0, RESULTS 1, OUTLIERS 2, then the same three again, and the first
    // match is returned. By prefix, the name sought may be the beginning of a stored one but not
    // longer, and an empty name matches entry 0.
    struct {
        const char* name;
        int exact, prefix;
    } cases[] = {
        {"RESULTS", 1, 1},     {"results", 0, 0}, {"OUTLIER", -1, 2}, {"OUTLIERS", 2, 2},
        {"OUTLIERSX", -1, -1}, {"RESULT", -1, 1}, {"", -1, 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(spec_find(k.name), k.exact) << k.name;
        EXPECT_EQ(spec_find_prefix(k.name), k.prefix) << k.name;
    }
    spec_release();
    EXPECT_EQ(spec_find("RESULTS"), -1);
    EXPECT_EQ(spec_find_prefix(""), -1);
}

} // namespace
