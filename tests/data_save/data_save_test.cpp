// Saving values and creating fields: data file bytes after field creation, added observations
// and saved values; the missing codes and text fitting of every storage type; refusals with
// their exact messages and report lines; writing back into DATA tables of the edit field.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit/data/data_file.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"
#include "kit/frame/host_link.h"
#include "tests/support/memory_host.h"

namespace {

// The low byte comes first. Masking each half makes negative values come out in two's complement,
// so -5 gives fb ff and 32767 gives ff 7f.
std::string le16(int v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

// Copies the value's own memory bytes, so the result follows the byte order of the machine that
// runs the tests. T must be trivially copyable for the memcpy.
template <typename T> std::string raw(T value) {
    std::string s(sizeof value, '\0');
    memcpy(s.data(), &value, sizeof value);
    return s;
}

// Cuts before it fills, so the result is exactly width characters either way: at width 8
// "LONGERNAME" gives "LONGERNA" and "AGE" gets five blanks.
std::string padded(const std::string& text, size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

// Geometry of a test file: header, m1 descriptor slots right after it, then the records.
struct geometry {
    // len is the record length and m1 the number of descriptor slots. A slot takes l2 bytes for
    // position, length and type, then l1 for the name, so by default the records start 4 * (16 +
    // 8) = 96 bytes after the descriptors do.
    int16_t len = 24, m1 = 4, l1 = 16, l2 = 8;
    int32_t descriptors() const { return data_file_header_size; }
    int32_t records() const { return descriptors() + m1 * (l1 + l2); }
};

// The header bytes of a file of this geometry with m fields and n observations.
std::string header_bytes(const geometry& g, int m, int32_t n) {
    // The text position and the descriptor position set below are the same, so the text area is
    // empty and the slots follow the header directly.
    data_file_header h;
    h.len = g.len;
    h.m1 = g.m1;
    h.m = static_cast<int16_t>(m);
    h.n = n;
    h.l1 = g.l1;
    h.l2 = g.l2;
    h.text_position = data_file_header_size;
    h.descriptor_position = g.descriptors();
    h.record_position = g.records();
    unsigned char bytes[data_file_header_size];
    data_file_header_encode(&h, bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

std::string descriptor_bytes(const geometry& g, int position, int length, const std::string& type,
                             const std::string& name) {
    // Two 16-bit numbers take 4 bytes, which leaves l2 - 4 for the type. With the default geometry
    // that is 2 + 2 + 4 + 16 = 24 bytes, one whole slot.
    return le16(position) + le16(length) + padded(type, g.l2 - 4) + padded(name, g.l1);
}

// A file without fields and observations: header, then zero-filled descriptor slots.
std::string empty_file(const geometry& g) {
    return header_bytes(g, 0, 0) + std::string(g.m1 * (g.l1 + g.l2), '\0');
}

// One field of a laid-down file.
struct field_spec {
    std::string name, type;
    int position, length;
};

// A file with the fields and n records of the given bytes (each len long).
std::string file_with(const geometry& g, const std::vector<field_spec>& fields,
                      const std::vector<std::string>& records) {
    // The header's field and observation counts come from the two vectors, so they cannot disagree
    // with what is laid down after them.
    std::string bytes =
        header_bytes(g, static_cast<int>(fields.size()), static_cast<int32_t>(records.size()));
    for (const field_spec& f : fields)
        bytes += descriptor_bytes(g, f.position, f.length, f.type, f.name);
    // The unused slots must be there, or the records would start before records(). The subtraction
    // is unsigned, so a caller may pass at most m1 fields.
    bytes += std::string((g.m1 - fields.size()) * (g.l1 + g.l2), '\0');
    // Each record is taken by value because it is resized here: a short one is filled with zero
    // bytes, a longer one cut to len. An empty string therefore gives a record of zeros.
    for (std::string r : records) {
        r.resize(g.len, '\0');
        bytes += r;
    }
    return bytes;
}

// Returned by value, so a test can change its own copy, such as run_mode or accuracy, before it
// opens the host with it.
host_settings save_settings() {
    host_settings s;
    s.line_length = 73;
    s.line_count = 40;
    s.window_columns = 240;
    s.message_first_row = 20;
    s.interrupt_check = 0;
    s.keys_scripted = 1;
    return s;
}

// A test calls host() first, then open() or dataset_open() on d. The file inside d reads and
// writes through memory, so memory has to outlive the open data set.
struct data_save_test : ::testing::Test {
    memory_host h;
    // Tells TearDown whether h still has to be closed. A test that closes the host itself must
    // clear this or call host() again.
    bool hosted = false;
    data_memory memory;
    data_set d;

    void TearDown() override {
        // The data set goes first because its file still works through memory. Some tests have
        // closed both by the time they get here, so these two calls are repeated on closed
        // objects, while the host is guarded by hosted.
        dataset_close(&d);
        data_memory_release(&memory);
        if (hosted) memory_host_close(&h);
    }
    // The tests below expect messages on standard output in run mode 1, and in run mode 2 a report
    // line with nothing on standard output.
    void host(const std::vector<std::string>& lines = {}, int run_mode = 1) {
        host_settings s = save_settings();
        s.run_mode = static_cast<int16_t>(run_mode);
        memory_host_open(&h, s, lines);
        hosted = true;
    }
    // Opens the bytes as the data file data set d (all slots, writable).
    void open(const std::string& bytes, int all_slots = 1, int read_only = 0) {
        ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
        memory.read_only = read_only;
        // Starts from a fresh data_set so that nothing of an earlier file stays behind. The
        // earlier one must be closed before, since its contents are overwritten here.
        d = data_set{};
        ASSERT_EQ(data_file_open_io("MEM.SVO", data_memory_io(&memory), &d.file, all_slots, 0, 0,
                                    read_only ? 0 : 1),
                  1);
        ASSERT_EQ(dataset_file_complete(&d), 1);
    }
    // The file's bytes after everything buffered reached it.
    std::string bytes() {
        data_file_flush(&d.file);
        // The size is passed along because the bytes contain zeros, at which a plain C string
        // would end.
        return std::string(reinterpret_cast<char*>(memory.bytes), memory.size);
    }
    std::string report() const {
        return host_image_text(&h.image, h.image.report_buffer, host_report_size);
    }
};

// The fields are packed in order of creation: lengths 1, 6, 4 and 8 give positions 0, 1, 7 and 11
// and end at 19, so 5 of the 24 record bytes stay zero. Observations count from 1, fields from 0.
TEST_F(data_save_test, fields_observations_and_values_byte_exact) {
    host();
    geometry g;
    open(empty_file(g));
    EXPECT_EQ(field_create(&d, "AGE", '1', 0), 0);
    EXPECT_EQ(field_create(&d, "NAME", 'S', 6), 1);
    // The length given counts only for text: 99 here and 0 for the other numeric types still give
    // the type's own width, as the descriptors expected below show.
    EXPECT_EQ(field_create(&d, "WEIGHTED", '4', 99), 2);
    EXPECT_EQ(field_create(&d, "LONGERNAME", '8', 0), 3);
    EXPECT_EQ(d.m, 4);
    // The name in memory is cut to 8 characters, while the descriptor in the file keeps all of
    // "LONGERNAME" in its 16-character area.
    EXPECT_STREQ(d.names[3], "LONGERNA");
    EXPECT_STREQ(d.types[1], "SA- ");
    EXPECT_EQ(d.m_act, 0); // new fields are not put into the active list
    ASSERT_EQ(data_file_observations_add(&d.file, 2), 1);
    EXPECT_EQ(d.file.n, 2);
    // 254.9 is truncated to 254, stored as fe. That is the largest byte value, as ff is the
    // missing code.
    EXPECT_EQ(data_value_save(&d, 1, 0, 254.9), 1);
    EXPECT_EQ(data_value_save(&d, 1, 1, 3.14159), 1);
    EXPECT_EQ(data_value_save(&d, 1, 2, 1.5), 1);
    EXPECT_EQ(data_value_save(&d, 1, 3, -2.25), 1);
    // Adding the observation already put the missing codes there, so this save leaves the second
    // record as it was.
    EXPECT_EQ(data_value_save(&d, 2, 3, MISSING_VALUE), 1);

    // What a new record holds in its four fields, 1 + 6 + 4 + 8 = 19 bytes: ff for the byte,
    // blanks for the text, 1e38 for the single and 1e306 for the double.
    const std::string cleared = std::string("\xff") + "      " + raw(1e38f) + raw(1e306);
    std::string expected =
        file_with(g,
                  {{"AGE", "1A- ", 0, 1},
                   {"NAME", "SA- ", 1, 6},
                   {"WEIGHTED", "4A- ", 7, 4},
                   {"LONGERNAME", "8A- ", 11, 8}},
                  {std::string("\xfe") + " 3.142" + raw(1.5f) + raw(-2.25) + std::string(5, '\0'),
                   cleared + std::string(5, '\0')});
    EXPECT_EQ(bytes(), expected);
}

// One value saved into a one-field file, and the field's bytes afterwards.
struct value_case {
    const char* label;
    const char* type;
    int length;
    double x;
    int accuracy;
    // Has to be exactly length bytes long, as that many are compared.
    std::string stored;
};

TEST_F(data_save_test, missing_codes_and_text_fitting) {
    const value_case cases[] = {
        {"byte_truncated", "1", 1, 254.9, 7, "\xfe"},
        {"byte_negative", "1", 1, -0.5, 7, "\xff"},
        {"byte_missing", "1", 1, MISSING_VALUE, 7, "\xff"},
        {"short_truncated", "2", 2, -5.7, 7, le16(-5)},
        {"short_missing", "2", 2, MISSING_VALUE, 7, le16(32767)},
        {"short_huge_is_missing", "2", 2, -1e304, 7, le16(32767)},
        {"single", "4", 4, 0.1, 7, raw(0.1f)},
        {"single_missing", "4", 4, MISSING_VALUE, 7, raw(1e38f)},
        {"double", "8", 8, 1e303, 7, raw(1e303)},
        {"double_missing", "8", 8, -1e304, 7, raw(1e306)},
        {"text_missing", "S", 6, MISSING_VALUE, 7, "      "},
        {"text_width_4", "S", 4, 3.14159, 7, " 3.1"},
        {"text_too_wide", "S", 4, 123456, 7, "    "},
        {"text_accuracy_width", "S", 12, 2.5, 7, " 2.500000   "},
        {"text_accuracy_3", "S", 12, 2.5, 3, " 2.50       "},
        // A value that is not a number is missing in every type.
        {"byte_not_a_number", "1", 1, std::nan(""), 7, "\xff"},
        {"short_not_a_number", "2", 2, -std::nan(""), 7, le16(32767)},
        {"single_not_a_number", "4", 4, std::nan(""), 7, raw(1e38f)},
        {"double_not_a_number", "8", 8, std::nan(""), 7, raw(1e306)},
        {"double_negative_not_a_number", "8", 8, -std::nan(""), 7, raw(1e306)},
        {"text_not_a_number", "S", 6, std::nan(""), 7, "      "},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.label);
        host_settings s = save_settings();
        s.accuracy = static_cast<int16_t>(c.accuracy);
        memory_host_open(&h, s, {});
        hosted = true;
        geometry g;
        std::string type = std::string(c.type) + "A- ";
        open(file_with(g, {{"X", type, 0, c.length}}, {std::string(g.len, '\x11')}));
        EXPECT_EQ(data_value_save(&d, 1, 0, c.x), 1);
        EXPECT_EQ(bytes().substr(g.records(), c.length), c.stored);
        dataset_close(&d);
        data_memory_release(&memory);
        memory_host_close(&h);
        hosted = false;
    }
}

TEST_F(data_save_test, protected_field_and_range) {
    geometry g;
    // The P in third place of the type string protects AGE; B has a dash there and can be written.
    const std::string file =
        file_with(g, {{"AGE", "1AP ", 0, 1}, {"B", "1A- ", 1, 1}}, {"\x05\x06"});
    host();
    open(file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_value_save(&d, 1, 0, 7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nField AGE      is protected!\nPress any key!");
    // Observation numbers outside the file fail quietly.
    testing::internal::CaptureStdout();
    // The file has one observation, so 0 and 2 lie just outside on either side. Field B is used
    // because it is not protected, which leaves the number as the only reason to refuse.
    EXPECT_EQ(data_value_save(&d, 0, 1, 7), -1);
    EXPECT_EQ(data_value_save(&d, 2, 1, 7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bytes(), file);
    // Everything is closed by hand because h, memory and d are used again for the second run mode.
    dataset_close(&d);
    data_memory_release(&memory);
    memory_host_close(&h);

    host({}, 2);
    open(file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_value_save(&d, 1, 0, 7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(report(), "\376\376\376@4@DATA SAVE@Field AGE      is protected!@");
    EXPECT_EQ(bytes(), file);
}

// A field definition that is refused, and the messages shown.
struct refusal_case {
    const char* label;
    geometry g;
    std::vector<field_spec> fields;
    const char* name;
    char type;
    int length;
    std::string messages;
};

TEST_F(data_save_test, field_creation_refused) {
    geometry small;
    small.len = 10;
    small.m1 = 2;
    // The small geometry has 10-byte records and 2 slots. A at 0 to 7 leaves 2 bytes where type 4
    // needs 4, and a text of 11 exceeds even an empty record. In no_free_slot the record has room,
    // but both slots are taken. AGEGROUPS clashes because only its first 8 characters are
    // compared.
    const refusal_case cases[] = {
        {"duplicate_in_8",
         geometry{},
         {{"AGEGROUP", "1A- ", 0, 1}},
         "AGEGROUPS",
         '1',
         0,
         "\nFieldname AGEGROUP already in use!\nPress any key!"},
        {"duplicate_short",
         geometry{},
         {{"AGE", "1A- ", 0, 1}},
         "AGE",
         '2',
         0,
         "\nFieldname AGE      already in use!\nPress any key!"},
        {"record_too_short",
         small,
         {{"A", "8A- ", 0, 8}},
         "NEWFIELD9",
         '4',
         0,
         "\nNo space in current file for new field: NEWFIELD\nIncrease record length 10"
         "\nPress any key!"},
        {"text_too_long",
         small,
         {},
         "T",
         'S',
         11,
         "\nNo space in current file for new field: T\nIncrease record length 10"
         "\nPress any key!"},
        {"no_free_slot",
         small,
         {{"A", "1A- ", 0, 1}, {"B", "1A- ", 1, 1}},
         "C",
         '1',
         0,
         "\nMax.# of fields in current file is 2\nNot space for field C\nPress any key!"},
        {"unknown_type",
         geometry{},
         {},
         "Q",
         '3',
         0,
         "\nNew variable Q cannot be created!\nPress any key!"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.label);
        host();
        // A file with fields gets one record of zeros, a file without fields gets none.
        const std::string file =
            file_with(c.g, c.fields,
                      c.fields.empty() ? std::vector<std::string>{} : std::vector<std::string>{""});
        open(file);
        testing::internal::CaptureStdout();
        EXPECT_EQ(field_create(&d, c.name, c.type, c.length), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.messages);
        // A refusal must leave no trace: neither the field count in memory nor a byte of the file
        // may change.
        EXPECT_EQ(d.m, static_cast<int>(c.fields.size()));
        EXPECT_EQ(bytes(), file);
        dataset_close(&d);
        data_memory_release(&memory);
        memory_host_close(&h);
        hosted = false;
    }
}

TEST_F(data_save_test, losses_are_reported_per_field_up_to_the_table_and_then_together) {
    // 34 fields of type 1; 300 does not fit any of them, 2.5 loses its fraction. The table of
    // counts holds 32 fields: the 32nd, 33rd and 34th are told together.
    host();
    geometry g;
    g.len = 34;
    g.m1 = 34;
    std::vector<field_spec> fields;
    for (int i = 0; i < 34; ++i)
        fields.push_back({"F" + std::to_string(i + 1), "1A- ", i, 1});
    open(file_with(g, fields, {"", ""}));
    for (int i = 0; i < 34; ++i) {
        EXPECT_EQ(data_value_save(&d, 1, i, 300), 1);
        EXPECT_EQ(data_value_save(&d, 2, i, i == 0 ? 2.5 : 254), 1);
    }
    std::string expected = "\n1 value of F1 did not fit type 1 and was stored as missing"
                           "\n1 value of F1 had its fraction cut to fit type 1";
    for (int i = 2; i <= 31; ++i)
        expected +=
            "\n1 value of F" + std::to_string(i) + " did not fit type 1 and was stored as missing";
    expected += "\n3 values of further fields did not fit their types and were stored as missing";
    testing::internal::CaptureStdout();
    data_save_report(&d);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    // The count starts again; what fits is not told.
    EXPECT_EQ(data_value_save(&d, 1, 0, 254), 1);
    testing::internal::CaptureStdout();
    data_save_report(&d);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(data_save_test, losses_are_counted_at_the_edges_of_each_type) {
    struct {
        const char* label;
        const char* type;
        int length;
        double x;
        const char* told; // "" when nothing is lost
    } cases[] = {
        {"byte_top", "1", 1, 254, ""},
        {"byte_missing_code", "1", 1, 255, "did not fit type 1 and was stored as missing"},
        {"byte_top_fraction", "1", 1, 254.5, "had its fraction cut to fit type 1"},
        {"byte_below_zero", "1", 1, -0.5, "did not fit type 1 and was stored as missing"},
        {"short_bottom", "2", 2, -32768, ""},
        {"short_top", "2", 2, 32766, ""},
        {"short_missing_code", "2", 2, 32767, "did not fit type 2 and was stored as missing"},
        {"short_below", "2", 2, -32768.5, "did not fit type 2 and was stored as missing"},
        {"short_fraction", "2", 2, -7.25, "had its fraction cut to fit type 2"},
        {"single_large", "4", 4, 1e37, ""},
        {"single_too_large", "4", 4, 1.1e37, "did not fit type 4 and was stored as missing"},
        {"single_beyond_range", "4", 4, -4e38, "did not fit type 4 and was stored as missing"},
        {"double_large", "8", 8, 1e303, ""},
        {"missing_is_no_loss", "1", 1, MISSING_VALUE, ""},
        {"text_fits", "S", 4, 12.5, ""},
        {"text_too_wide", "S", 4, 123456, "did not fit type S4 and was stored as missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host();
        geometry g;
        open(file_with(g, {{"X", std::string(c.type) + "A- ", 0, c.length}}, {""}));
        EXPECT_EQ(data_value_save(&d, 1, 0, c.x), 1);
        testing::internal::CaptureStdout();
        data_save_report(&d);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.told[0] == '\0' ? std::string() : std::string("\n1 value of X ") + c.told);
        dataset_close(&d);
        data_memory_release(&memory);
        memory_host_close(&h);
        hosted = false;
    }
}

TEST_F(data_save_test, field_tables_without_all_slots_are_not_overrun) {
    host();
    geometry g;
    const std::string file = file_with(g, {{"A", "1A- ", 0, 1}}, {});
    // The file has 4 slots, but opened without all slots the tables have room for the one field in
    // use. The limit reported is therefore 1, and a second field must not be written past it.
    open(file, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(field_create(&d, "B", '1', 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nMax.# of fields in current file is 1\nNot space for field B\nPress any key!");
    EXPECT_EQ(bytes(), file);
}

TEST_F(data_save_test, observations_added_and_cleared) {
    host();
    geometry g;
    // Z has a type that is none of the known ones; its two bytes are cleared to zeros.
    const std::vector<field_spec> fields = {
        {"A", "1A- ", 0, 1}, {"B", "2A- ", 1, 2}, {"T", "SA- ", 3, 3}, {"Z", "ZA- ", 6, 2}};
    // The length is given because the text contains a zero byte, which would otherwise end it
    // after two characters.
    const std::string first("\x01\x02\x00xyz", 6);
    open(file_with(g, fields, {first}));
    ASSERT_EQ(data_file_observations_add(&d.file, 2), 1);
    // One byte, two bytes, three blanks and two zeros make 8 bytes; file_with fills the rest of
    // the 24 with zeros.
    const std::string cleared = std::string("\xff") + le16(32767) + "   " + std::string(2, '\0');
    EXPECT_EQ(bytes(), file_with(g, fields, {first, cleared, cleared}));
    // record_clear rewrites the fields of an existing record.
    data_file_record_clear(&d.file, 1);
    EXPECT_EQ(bytes(), file_with(g, fields, {cleared, cleared, cleared}));
    // A negative count is refused, and so is one that would carry the total of 3 past the 32-bit
    // range. The count stays at 3.
    EXPECT_EQ(data_file_observations_add(&d.file, -1), -1);
    EXPECT_EQ(data_file_observations_add(&d.file, INT32_MAX), -1);
    EXPECT_EQ(d.file.n, 3);
}

TEST_F(data_save_test, new_fields_get_their_missing_values_as_their_records_are_reached) {
    // Fields N (type 4) and T (type S3) made with their values written as reached, in records of
    // X (type 4) and spare bytes holding 0x5a (which would read as 1.5e16 in N): whatever reads
    // N or T's bytes finds the missing codes or what was stored, and the file after the close
    // holds exactly the records as before with the codes or values in N and T (the last record
    // of a cut file grows by them).
    struct deferred_case {
        const char* label;
        int16_t len;
        int n;
        bool cut;                            // the file ends after the last record's X
        bool text;                           // T is made too
        std::function<int(data_file*)> work; // returns the count of wrong reads
        std::function<double(int)> stored;   // N's value after the close
    };
    auto missing = [](int) { return MISSING_VALUE; };
    auto untouched = [](data_file*) { return 0; };
    auto backward = [](data_file* f) {
        int wrong = 0;
        for (int j = f->n; j >= 1; --j) {
            double x = 0;
            data_file_value_load(f, j, 1, &x);
            if (x != MISSING_VALUE) ++wrong;
        }
        return wrong;
    };
    auto raw_reads = [](data_file* f) {
        // N of a record far ahead first, then transfers of 1000 bytes that straddle records
        // and windows.
        const std::string code = raw(1e38f);
        char far[5];
        data_file_read(f, far, 4, f->record_position + (f->n - 2) * f->len + 4);
        int wrong = std::string(far, 4) == code ? 0 : 1;
        std::string all;
        const int32_t end = f->record_position + f->n * f->len;
        for (int32_t at = 0; at < end; at += 1000) {
            char chunk[1001];
            data_file_read(f, chunk, 1000, at);
            all.append(chunk, 1000);
        }
        for (int j = 1; j <= f->n; ++j)
            if (all.compare(static_cast<size_t>(f->record_position + (j - 1) * f->len + 4), 4,
                            code) != 0)
                ++wrong;
        return wrong;
    };
    // A value stored far ahead first, then a pass that reads N and stores j where j is even.
    auto far_then_pass = [](data_file* f) {
        data_file_value_save(f, f->n - 1, 1, 5);
        int wrong = 0;
        for (int j = 1; j <= f->n; ++j) {
            double x = 0;
            data_file_value_load(f, j, 1, &x);
            if (x != (j == f->n - 1 ? 5 : MISSING_VALUE)) ++wrong;
            if (j % 2 == 0) data_file_value_save(f, j, 1, j);
        }
        return wrong;
    };
    const int far_n = 60000;
    auto far_stored = [](int j) { return j % 2 == 0 ? j : j == far_n - 1 ? 5.0 : MISSING_VALUE; };
    const deferred_case cases[] = {
        {"short records, closed untouched", 12, 60000, false, false, untouched, missing},
        {"short records, read backward", 12, 60000, false, true, backward, missing},
        {"records of 360, read raw", 360, 2000, false, false, raw_reads, missing},
        {"records of 360, a cut file, read raw", 360, 2000, true, true, raw_reads, missing},
        {"a value far ahead, then a pass", 12, far_n, false, true, far_then_pass, far_stored},
        {"a cut file, a value far ahead, then a pass", 12, far_n, true, false, far_then_pass,
         far_stored},
    };
    // The first place where two files differ, or -1.
    auto difference = [](const std::string& a, const std::string& b) {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t k = 0; k < n; ++k)
            if (a[k] != b[k]) return static_cast<long>(k);
        return a.size() == b.size() ? -1L : static_cast<long>(n);
    };
    host();
    for (const deferred_case& c : cases) {
        SCOPED_TRACE(c.label);
        geometry g;
        g.len = c.len;
        std::vector<std::string> records;
        for (int j = 1; j <= c.n; ++j)
            records.push_back(raw(static_cast<float>(j)) + std::string(c.len - 4, '\x5a'));
        std::string before = file_with(g, {{"X", "4A  ", 0, 4}}, records);
        if (c.cut) before.resize(before.size() - static_cast<size_t>(c.len - 4));
        open(before);
        ASSERT_EQ(field_create(&d, "N", '4', 0, new_field_values_as_reached), 1);
        if (c.text) {
            ASSERT_EQ(field_create(&d, "T", 'S', 3, new_field_values_as_reached), 2);
        }
        EXPECT_EQ(c.work(&d.file), 0);
        dataset_close(&d);
        const std::string after(reinterpret_cast<char*>(memory.bytes), memory.size);
        // The expected file: the header's count and the descriptors, then N and T in every
        // record.
        std::vector<field_spec> fields = {{"X", "4A  ", 0, 4}, {"N", "4A- ", 4, 4}};
        if (c.text) fields.push_back({"T", "SA- ", 8, 3});
        std::vector<std::string> expected_records = records;
        for (int j = 1; j <= c.n; ++j) {
            std::string& r = expected_records[static_cast<size_t>(j - 1)];
            const double v = c.stored(j);
            r.replace(4, 4, v == MISSING_VALUE ? raw(1e38f) : raw(static_cast<float>(v)));
            if (c.text) r.replace(8, 3, "   ");
        }
        std::string expected = file_with(g, fields, expected_records);
        if (c.cut)
            expected.resize(expected.size() - static_cast<size_t>(c.len - (c.text ? 11 : 8)));
        EXPECT_EQ(difference(after, expected), -1);
        data_memory_release(&memory);
    }
}

TEST_F(data_save_test, dropped_fields_waiting_for_their_missing_values_are_not_written) {
    host();
    geometry g;
    const std::vector<std::string> records(3000, raw(2.5f) + std::string(g.len - 4, '\x5a'));
    const std::string before = file_with(g, {{"X", "4A  ", 0, 4}}, records);
    open(before);
    ASSERT_EQ(field_create(&d, "N", '4', 0, new_field_values_as_reached), 1);
    double x = 0;
    data_file_value_load(&d.file, 2, 1, &x);
    EXPECT_EQ(x, MISSING_VALUE);
    ASSERT_EQ(dataset_fields_drop(&d, 1), 1);
    dataset_close(&d);
    // The file means what it meant: the header and descriptors as before (N's descriptor slot
    // keeps its bytes, not in use), X in every record.
    const std::string after(reinterpret_cast<char*>(memory.bytes), memory.size);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, data_file_header_size), before.substr(0, data_file_header_size));
    int wrong = 0;
    for (int j = 0; j < 3000; ++j)
        if (after.compare(static_cast<size_t>(g.records() + j * g.len), 4, raw(2.5f)) != 0) ++wrong;
    EXPECT_EQ(wrong, 0);
}

// A backend over memory whose read number fail_at (counted from 0) fails with EIO.
struct failing_reads {
    data_memory* memory = nullptr;
    int64_t reads = 0;
    int64_t fail_at = -1;
};

int64_t failing_read_at(void* handle, void* buffer, size_t count, int64_t position) {
    auto* f = static_cast<failing_reads*>(handle);
    if (f->reads++ == f->fail_at) {
        errno = EIO;
        return -1;
    }
    return data_memory_io(f->memory).read_at(f->memory, buffer, count, position);
}

int64_t failing_write_at(void* handle, const void* bytes, size_t count, int64_t position) {
    auto* f = static_cast<failing_reads*>(handle);
    return data_memory_io(f->memory).write_at(f->memory, bytes, count, position);
}

int64_t failing_size(void* handle) {
    auto* f = static_cast<failing_reads*>(handle);
    return data_memory_io(f->memory).size(f->memory);
}

TEST_F(data_save_test,
       a_read_that_fails_while_new_fields_get_their_missing_values_is_a_read_failure) {
    // A new field whose missing values wait, then a value far ahead read and another stored
    // (the records before them are filled window by window first): every backend read of that
    // in turn fails once. The file then says its read failed, with the reason, not that a
    // write failed; a value read that is not the missing code or what was stored is never
    // taken for sound.
    host();
    geometry g;
    const int n = 20000;
    const std::vector<std::string> records(n, raw(2.5f) + std::string(g.len - 4, '\x5a'));
    const std::string before = file_with(g, {{"X", "4A  ", 0, 4}}, records);
    int64_t reads = -1;
    for (int64_t fail_at = 0; reads < 0 || fail_at < reads; ++fail_at) {
        SCOPED_TRACE("read " + std::to_string(fail_at));
        ASSERT_EQ(data_memory_set(&memory, before.data(), before.size()), 1);
        failing_reads backend;
        backend.memory = &memory;
        data_io io;
        io.handle = &backend;
        io.read_at = failing_read_at;
        io.write_at = failing_write_at;
        io.size = failing_size;
        d = data_set{};
        ASSERT_EQ(data_file_open_io("MEM.SVO", io, &d.file, 1, 0, 0, 1), 1);
        ASSERT_EQ(dataset_file_complete(&d), 1);
        // The reads of the open are not failed: from here on, when a clean run has counted them.
        backend.fail_at = reads < 0 ? -1 : backend.reads + fail_at;
        const int64_t first = backend.reads;
        ASSERT_EQ(field_create(&d, "N", '4', 0, new_field_values_as_reached), 1);
        double x = 0;
        data_file_value_load(&d.file, n - 1, 1, &x);
        data_file_value_save(&d.file, n - 10, 1, 7);
        data_file_flush(&d.file);
        const int64_t pass_reads = backend.reads - first;
        const bool sound = !data_file_error(&d.file);
        if (sound) {
            EXPECT_EQ(x, MISSING_VALUE);
        }
        if (reads >= 0) {
            EXPECT_TRUE(data_file_read_failed(&d.file));
            EXPECT_EQ(data_file_error_reason(&d.file), EIO);
        }
        dataset_close(&d);
        if (reads < 0) {
            ASSERT_TRUE(sound);
            reads = pass_reads;
            fail_at = -1;
        }
        data_memory_release(&memory);
    }
    EXPECT_GT(reads, 1);
}

TEST_F(data_save_test, observations_add_reports_a_write_error) {
    host();
    geometry g;
    // The memory is read-only here, so the new records cannot be written and the call has to
    // return -1.
    open(file_with(g, {{"A", "1A- ", 0, 1}}, {}), 1, 1);
    EXPECT_EQ(data_file_observations_add(&d.file, 3), -1);
}

// The DATA table used below: fields X and Y, a mask line giving their columns.
const std::vector<std::string> masked_table = {
    " DATA T,3,4,2,5", " X      Y", " 001.50 2    ", " 003.00 4    ", " ###.## %4.1f",
};

TEST_F(data_save_test, table_values_written_in_their_mask) {
    host(masked_table);
    ASSERT_EQ(dataset_open("T", &d), 1);
    ASSERT_EQ(d.kind, dataset_kind_table);
    EXPECT_EQ(data_value_save(&d, 1, 0, 12.5), 1);
    EXPECT_EQ(data_value_save(&d, 1, 1, 2.25), 1);
    EXPECT_EQ(data_value_save(&d, 2, 0, MISSING_VALUE), 1);
    EXPECT_EQ(data_value_save(&d, 2, 1, 123456), 1); // wider than the columns: missing
    EXPECT_EQ(memory_host_line(&h, 3), "  12.50  2.2");
    EXPECT_EQ(memory_host_line(&h, 4), "      -     -");
    double x = 0;
    data_value_load_unchecked(&d, 1, 0, &x);
    EXPECT_EQ(x, 12.5);
    data_value_load_unchecked(&d, 2, 1, &x);
    EXPECT_EQ(x, MISSING_VALUE);
    // Too wide for the picture: the missing value as well.
    EXPECT_EQ(data_value_save(&d, 1, 0, -12345.678), 1);
    EXPECT_EQ(memory_host_line(&h, 3), "      -  2.2");
    // Not a number: the missing value, not the text "nan".
    EXPECT_EQ(data_value_save(&d, 1, 1, std::nan("")), 1);
    EXPECT_EQ(memory_host_line(&h, 3), "      -     -");
    // Text goes into the field's columns, cut to them; lines outside the field stay untouched.
    data_alpha_save(&d, 1, 1, "abcdefg");
    EXPECT_EQ(memory_host_line(&h, 3), "      - abcde");
    data_alpha_save(&d, 0, 1, "zz");
    data_alpha_save(&d, 100, 1, "zz");
    EXPECT_EQ(memory_host_line(&h, 2), " X      Y");
}

TEST_F(data_save_test, table_without_mask_and_other_kinds_refused) {
    // T names only three lines, so it has no mask to write by. B has its values in the DATA line
    // itself and is opened as a block, which is refused with a more general message.
    const std::vector<std::string> lines = {" DATA T,3,3,2", " X Y", " 1 2", " DATA B: 1 2 3"};
    host(lines);
    ASSERT_EQ(dataset_open("T", &d), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_value_save(&d, 1, 0, 5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nCannot write to the data table!"
              "\nMask line in DATA <name>,L1,L2,<label line>,<mask line> missing!"
              "\nPress any key!");
    EXPECT_EQ(memory_host_line(&h, 3), " 1 2");
    // d is used again for B, so T has to be closed first.
    dataset_close(&d);

    ASSERT_EQ(dataset_open("B", &d), 1);
    ASSERT_EQ(d.kind, dataset_kind_block);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_value_save(&d, 1, 0, 5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCannot write data!\nPress any key!");
    dataset_close(&d);
    memory_host_close(&h);

    // The same refusal in run mode 2 goes to the report and leaves standard output empty.
    host(lines, 2);
    ASSERT_EQ(dataset_open("T", &d), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data_value_save(&d, 1, 0, 5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(report(), "\376\376\376@5@DATA SAVE@%s@Cannot write to the data table!");
}

} // namespace
