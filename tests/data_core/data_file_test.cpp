// The Velmo data file: byte layout, storage types and missing codes, names and paths, the
// positioned transfer, and the refusal of damaged files.
#include <cfloat>
#include <cmath>
#include <limits>

#include "kit/data/data_file.h"
#include "platform/console.h"
#include "tests/data_core/data_core_support.h"

namespace {

// A file of one field of each storage type, one record per row of raw bytes.
file_layout all_types_layout(const std::vector<std::string>& rows) {
    // Field numbers in the tests below are indexes into this list, so 0 is the byte, 1 the short,
    // 2 the single, 3 the double and 4 the text. The positions leave no gaps: 0, 1, 3, 7 and 15,
    // with the text ending at 21, the record length. A changed field length therefore moves every
    // later position, and the 21-byte blank rows with it.
    file_layout f;
    f.len = 1 + 2 + 4 + 8 + 6;
    f.fields = {{0, 1, "1A- ", "B"},
                {1, 2, "2A- ", "SHORT"},
                {3, 4, "4A- ", "SINGLE"},
                {7, 8, "8A- ", "DOUBLE"},
                {15, 6, "SA- ", "TEXT"}};
    for (const auto& r : rows)
        f.records += r;
    return f;
}

// Each argument must have exactly the byte length of its field (1, 2, 4, 8 and 6), because the
// pieces are simply joined and a short one would shift all fields after it. Bytes that include a
// zero are passed with an explicit length, as a plain literal would end at the zero.
std::string row(const std::string& b1, const std::string& b2, const std::string& b4,
                const std::string& b8, const std::string& s) {
    return b1 + b2 + b4 + b8 + s;
}

using data_file_test = data_host_test;

TEST_F(data_file_test, loads_every_storage_type_and_its_missing_code) {
    // The missing double is recognised by its last two bytes, E0 FF. The third row ends in DF FF
    // instead, one step below, and must load as the plain number it encodes. For the single the
    // last byte FF alone decides, so the three bytes before it are arbitrary.
    std::string d8_missing = std::string("\0\0\0\0\0\0\xE0\xFF", 8);
    std::string f4_missing = std::string("\x01\x02\x03\xFF", 4);
    const std::string bytes = layout_bytes(all_types_layout({
        row("\x07", std::string("\x34\x12", 2), float_bytes(1.5f), double_bytes(-2.25), "12.5ab"),
        row("\xFF", std::string("\xFF\x7F", 2), f4_missing, d8_missing, "      "),
        row("\xFE", std::string("\x00\x80", 2), float_bytes(2e37f),
            std::string("\0\0\0\0\0\0\xDF\xFF", 8), "abc   "),
    }));
    file_bytes_write(dir + "TYPES.SVO", bytes);
    data_file_seed("all_types", 0, bytes);
    data_file_seed("all_types_every_option", 15, bytes);
    host();
    data_file f;
    ASSERT_EQ(data_file_open("TYPES", &f), 1);
    EXPECT_EQ(active_name(), "TYPES");
    ASSERT_EQ(f.n, 3);
    ASSERT_EQ(f.m, 5);
    // Row by row: "12.5ab" loads its leading number 12.5, a blank text is missing, and "abc"
    // without a leading number gives 0. The bytes FF 7F are 32767, the short's missing code, while
    // 00 80 is -32768 and stays a value. The byte FE is 254, just below the missing FF, and the
    // single 2e37 is missing because it lies above 1e37.
    double expected[3][5] = {
        {7, 0x1234, 1.5, -2.25, 12.5},
        {MISSING_VALUE, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE},
        {254, -32768, MISSING_VALUE, 0, 0},
    };
    // The expected double is copied from its raw bytes, which spares writing the very large
    // negative number as a decimal literal that would have to round to the same bits.
    double last_double;
    std::string raw("\0\0\0\0\0\0\xDF\xFF", 8);
    memcpy(&last_double, raw.data(), 8);
    expected[2][3] = last_double; // FF DF is not a missing code
    for (int j = 1; j <= 3; ++j)
        for (int i = 0; i < 5; ++i) {
            // No expected value is -1, so a load that leaves x untouched shows up as a mismatch.
            double x = -1;
            data_file_value_load(&f, j, i, &x);
            EXPECT_EQ(x, expected[j - 1][i]) << "record " << j << " field " << i;
        }
    char text[16];
    data_file_text_load(&f, 1, 4, text, sizeof text);
    EXPECT_STREQ(text, "12.5ab");
    // The size passed counts the terminating zero: 4 leaves room for three characters, "12.".
    data_file_text_load(&f, 1, 4, text, 4);
    EXPECT_STREQ(text, "12.");
    EXPECT_STREQ(f.names[1], "SHORT   ");
    EXPECT_STREQ(f.types[2], "4A- ");
    EXPECT_EQ(f.positions[4], 15);
    EXPECT_EQ(f.lengths[4], 6);
    data_file_close(&f);
    data_file_close(&f); // closing twice is harmless
}

// The 14 floats and 2 raw patterns are paired with each other in both orders, 256 pairs in all.
// Each value thus meets each other value in either half, which would reveal a pair decoder that
// swaps its halves or lets a missing code in one half affect the other.
TEST(data_single_decode, pairs_decode_as_each_value_alone) {
    // Ordinary values, the two missing codes (last byte 0xFF, above 1e37), their neighbours,
    // and the special floats.
    const float specials[] = {
        1.5f,  -2.25f, 0.0f,   -0.0f,    1e37f,    std::nextafter(1e37f, 1e38f),
        2e37f, -2e37f, 1e-45f, -3.4e38f, INFINITY, -INFINITY,
        NAN,   -NAN};
    std::vector<std::string> values;
    for (float f : specials)
        values.push_back(float_bytes(f));
    // The first pattern is missing through its last byte FF although, read as a float, it is
    // negative and so not above 1e37. The second ends in FE and is an ordinary negative number.
    values.push_back(std::string("\x01\x02\x03\xFF", 4));
    values.push_back(std::string("\x00\x00\x80\xFE", 4));
    for (const std::string& a : values)
        for (const std::string& b : values) {
            const std::string bytes = a + b;
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
            const double first = data_single_decode(p), second = data_single_decode(p + 4);
#if defined(__SSE2__)
            double pair[2];
            // Without SSE2 the pair decoder is not called, and the loop checks just the single
            // decoder against the missing rule below.
            _mm_storeu_pd(pair, data_single_pair_decode(p));
            // Bit for bit, so that NaN compares too.
            EXPECT_EQ(memcmp(&pair[0], &first, 8), 0) << first;
            EXPECT_EQ(memcmp(&pair[1], &second, 8), 0) << second;
#endif
            // Either condition is enough. The negative infinity and the float -3.4e38 are missing
            // through their top byte FF, and 2e37 through its size. A NaN whose top byte is 7F
            // meets neither condition, so nothing is demanded of it here.
            if (a[3] == '\xFF' || first > 1e37) {
                EXPECT_EQ(first, MISSING_VALUE);
            }
        }
}

TEST_F(data_file_test, saves_values_as_the_exact_bytes_of_their_type) {
    struct {
        int field;
        double x;
        const char* text;
        std::string bytes;
    } cases[] = {
        {0, 7, nullptr, "\x07"},
        {0, 254.9, nullptr, "\xFE"},
        {0, 255, nullptr, "\xFF"},
        {0, -0.5, nullptr, "\xFF"},
        {0, NAN, nullptr, "\xFF"},
        {1, -2.7, nullptr, std::string("\xFE\xFF", 2)},
        {1, -32768, nullptr, std::string("\x00\x80", 2)},
        {1, 40000, nullptr, std::string("\xFF\x7F", 2)},
        {1, -40000, nullptr, std::string("\xFF\x7F", 2)},
        {2, 1.5, nullptr, float_bytes(1.5f)},
        {2, 1e38, nullptr, float_bytes(1e38f)},
        {2, MISSING_VALUE, nullptr, std::string("\x00\x00\x80\x7F", 4)},
        {2, -MISSING_VALUE, nullptr, std::string("\x00\x00\x80\xFF", 4)},
        // To the nearest single: less than half a unit above the largest single is the
        // largest single; the half unit itself ties to infinity.
        {2, double(FLT_MAX) + std::ldexp(1.0, 102), nullptr, std::string("\xFF\xFF\x7F\x7F", 4)},
        {2, -double(FLT_MAX) - std::ldexp(1.0, 102), nullptr, std::string("\xFF\xFF\x7F\xFF", 4)},
        {2, double(FLT_MAX) + std::ldexp(1.0, 103), nullptr, std::string("\x00\x00\x80\x7F", 4)},
        {3, MISSING_VALUE, nullptr, double_bytes(1e306)},
        {3, -0.125, nullptr, double_bytes(-0.125)},
        {4, 0, "AB", "AB    "},
        {4, 0, "ABCDEFGH", "ABCDEF"},
    };
    // A record of zeros, 21 bytes as all_types_layout has it. None of the expected byte strings is
    // all zeros, so a save that wrote nothing would fail the comparison.
    std::string blank_row(21, '\0');
    for (const auto& c : cases) {
        // The file is laid down anew for each case, so bytes stored by an earlier case cannot
        // satisfy a later one.
        file_bytes_write(dir + "OUT.SVO", layout_bytes(all_types_layout({blank_row})));
        host();
        data_file f;
        ASSERT_EQ(data_file_open("OUT", &f), 1);
        data_file_value_save(&f, 1, c.field, c.x, c.text);
        double back = 0;
        data_file_value_load(&f, 1, c.field, &back); // reads what the buffer holds
        // The close must come before the file is read back by name, since a saved value may still
        // be in the buffer until then.
        data_file_close(&f);
        std::string bytes = file_bytes_read(dir + "OUT.SVO");
        // The single record ends the file, so its start is the size less 21 and the field's
        // position is added to that. For the single, field 2, this is size - 21 + 3, or 18 bytes
        // before the end.
        int at =
            static_cast<int>(bytes.size()) - 21 + all_types_layout({}).fields[c.field].position;
        EXPECT_EQ(bytes.substr(at, c.bytes.size()), c.bytes) << "field " << c.field << " x " << c.x;
    }
}

// Observations are numbered from 1, so observation 0 would lie before the first record. The save
// must refuse it, and the file must still equal its original bytes after the close.
TEST_F(data_file_test, saving_below_observation_one_writes_nothing) {
    std::string blank_row(21, '\0');
    std::string bytes = layout_bytes(all_types_layout({blank_row}));
    file_bytes_write(dir + "OUT.SVO", bytes);
    host_settings s = settings();
    // Two keys are queued to count how many the message takes: it uses up "x", and the key_read
    // below must then find "y".
    s.keys = "xy";
    host_open(s, {});
    data_file f;
    ASSERT_EQ(data_file_open("OUT", &f), 1);
    // The message alone, without "Press any key!", and one key is taken.
    EXPECT_EQ(shown([&] { data_file_value_save(&f, 0, 0, 5); }), "VELMO 62K saving error!");
    EXPECT_EQ(key_read(), 'y');
    data_file_close(&f);
    EXPECT_EQ(file_bytes_read(dir + "OUT.SVO"), bytes);
}

// Each case gives the name as a caller would write it, the result of the open and the data name
// that is current afterwards. A failed open must leave the current name as it was, and "*" stands
// for that name.
TEST_F(data_file_test, resolves_names_to_paths) {
    file_layout one;
    one.len = 1;
    one.fields = {{0, 1, "1A- ", "X"}};
    one.records = "\x01";
    std::string bytes = layout_bytes(one);
    ASSERT_EQ(mkdir((dir + "sub").c_str(), 0700), 0);
    file_bytes_write(dir + "PLAIN.SVO", bytes);
    file_bytes_write(dir + "KEEP.DAT", bytes);
    file_bytes_write(dir + "sub/ABS.SVO", bytes);
    file_bytes_write(dir + "A.B.SVO", bytes);
    struct {
        std::string name;
        int result;
        std::string active; // active_data_name afterwards; it was PLAIN before
    } cases[] = {
        {"PLAIN", 1, "PLAIN"},
        {"plain", 1, "plain"},       // matched case-insensitively
        {"KEEP.DAT", 1, "KEEP.DAT"}, // a "." among the last four characters keeps the name
        {"sub\\ABS", 1, "sub\\ABS"},
        {dir + "sub/ABS", 1, dir + "sub/ABS"}, // a name with a drive gets no directory
        {"A.B", -1, "PLAIN"},                  // ".B" keeps the name, and there is no file A.B
        {"*", 1, "PLAIN"},
        {"MISSING", -1, "PLAIN"},
    };
    host();
    for (const auto& c : cases) {
        // The name is reset before each case, because a successful open replaces it. Otherwise "*"
        // would open whatever the case before it had left, and the expected PLAIN after a failure
        // would not hold.
        host_image_text_set(&h.image, h.image.active_data_name, 256, "PLAIN");
        data_file f;
        int result = 0;
        shown([&] { result = data_file_open(c.name.c_str(), &f); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(active_name(), c.active) << c.name;
        // The close also runs after the cases that failed to open, so a failed open has to leave
        // the data_file in a state that close accepts.
        data_file_close(&f);
    }
}

TEST_F(data_file_test, the_extension_rule_looks_at_the_name_only) {
    // In a data directory whose last characters hold a ".", short names still get ".SVO".
    file_layout one;
    // With the directory ending in "./", the whole path of AB ends in "./AB". A rule that searched
    // the last four characters of the path would find that "." and add no extension, and the open
    // would then look for a file AB that does not exist.
    one.len = 1;
    one.fields = {{0, 1, "1A- ", "X"}};
    one.records = "\x01";
    file_bytes_write(dir + "AB.SVO", layout_bytes(one));
    host_settings s = settings();
    s.data_directory = dir + "./";
    host_open(s, {});
    for (const char* name : {"AB", "ab"}) {
        data_file f;
        int result = 0;
        shown([&] { result = data_file_open(name, &f); });
        EXPECT_EQ(result, 1) << name;
        // The path keeps the letters as the caller wrote them. For "ab" it ends in ab.SVO although
        // the file found on disk is AB.SVO.
        EXPECT_EQ(std::string(f.path), dir + "./" + name + ".SVO") << name;
        data_file_close(&f);
    }
}

TEST_F(data_file_test, open_failures_show_or_report_their_message) {
    // A hundred bytes are more than the 64 of a header, so this file is refused for its contents
    // and not for being too short. NONE, by contrast, does not exist at all, which gives the other
    // message and the number 1 in place of 2 in the report.
    file_bytes_write(dir + "NOTDATA.SVO", std::string(100, 'x'));
    struct {
        const char* name;
        int run_mode;
        std::string screen;
        std::string report;
    } cases[] = {
        {"NONE", 1, "\nCannot open Velmo data file " + dir + "NONE.SVO!\nPress any key!", ""},
        {"NONE", 2, "",
         "\376\376\376@1@FILE OPEN@Cannot open Velmo data file " + dir + "NONE.SVO!@"},
        {"NOTDATA", 1, "\n" + dir + "NOTDATA.SVO is not a Velmo data file!\nPress any key!", ""},
        {"NOTDATA", 2, "",
         "\376\376\376@2@FILE OPEN@" + dir + "NOTDATA.SVO is not a Velmo data file!@"},
    };
    for (const auto& c : cases) {
        // A new host for each case empties the report and sets the current name back to PREVIOUS,
        // on which the checks of both rely.
        host({}, c.run_mode);
        data_file f;
        int result = 0;
        EXPECT_EQ(shown([&] { result = data_file_open(c.name, &f); }), c.screen) << c.name;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(report(), c.report);
        // Only run mode 1 shows the message on the screen, and showing it leaves '7' in
        // message_shadow.
        if (c.run_mode == 1) {
            EXPECT_EQ(host_link.message_shadow, '7');
        }
        // The name is the current data name once the file opened, even when it is refused.
        EXPECT_EQ(active_name(), std::string(c.name) == "NONE" ? "PREVIOUS" : c.name);
    }
}

// A valid file of two "4" fields and two records, and the same file damaged in one place.
struct damage {
    const char* label;
    int at;        // header or descriptor offset, -1: change the size
    int width;     // 2 or 4 bytes
    int64_t value; // new value, or new size
    // Passed on as the option to read the text lines. The same damage to their position is tried
    // with 0 and with 1 and must be refused both times.
    int with_texts;
};

// Each case changes one number of a valid file, or its size, and the open must refuse it with the
// same message. The offsets are those of the header: 16 record length, 18 slots, 20 fields, 22
// records, 26 name area, 28 head, 30 text count, 34, 38 and 42 the positions of texts, descriptors
// and records.
TEST_F(data_file_test, refuses_damaged_files_as_not_data_files) {
    file_layout f;
    f.len = 8;
    f.m1 = 3;
    f.lt = 10;
    f.texts = {"first", "second"};
    f.fields = {{0, 4, "4A- ", "X"}, {4, 4, "4A- ", "Y"}};
    f.records = float_bytes(1) + float_bytes(2) + float_bytes(3) + float_bytes(4);
    const std::string good = layout_bytes(f);
    // The two text lines of 10 bytes follow the 64-byte header, so the descriptors start at 84.
    // Three slots of 16 bytes put the records at 132, and two records of 8 bytes end the file at
    // 148. This is why n = 3 reaches beyond the end and a fourth slot runs into the records. In a
    // descriptor the field position comes first and the length 2 bytes later, so descriptors + 16
    // is the position of the second field: 6 + 4 passes the record length of 8.
    const int descriptors = 64 + 20;
    const int records = descriptors + 3 * 16;
    const damage cases[] = {
        {"header cut", -1, 0, 63, 0},
        {"last record cut", -1, 0, static_cast<int64_t>(good.size()) - 1, 0},
        {"negative len", 16, 2, -8, 0},
        {"negative n", 22, 4, -1, 0},
        {"n beyond the file", 22, 4, 3, 0},
        {"n overflowing", 22, 4, 0x7fffffff, 0},
        {"m above m1", 20, 2, 4, 0},
        {"negative m1", 18, 2, -1, 0},
        {"m1 slots reach the records", 18, 2, 4, 0},
        {"name area below 8", 26, 2, 7, 0},
        {"head below 4", 28, 2, 3, 0},
        {"descriptors in the header", 38, 4, 10, 0},
        {"descriptors past the end", 38, 4, 1000, 0},
        {"records in the header", 42, 4, 0, 0},
        {"negative record position", 42, 4, -64, 0},
        {"field past the record", descriptors + 16, 2, 6, 0},
        {"negative field position", descriptors + 16, 2, -1, 0},
        {"single of length 2", descriptors + 2, 2, 2, 0},
        {"negative length", descriptors + 18, 2, -4, 0},
        // Text lines are judged whether or not they are read.
        {"texts past the end", 34, 4, 1000, 0},
        {"texts past the end, read", 34, 4, 1000, 1},
        {"text lines past the end", 30, 2, 32767, 0},
        {"negative text count", 30, 2, -1, 0},
    };
    for (int run_mode : {1, 2}) {
        for (const auto& c : cases) {
            // Each case starts from a fresh copy of the good file, so exactly one damage is
            // present and the refusal can be put down to it.
            std::string bytes = good;
            if (c.at < 0)
                bytes.resize(static_cast<size_t>(c.value));
            else if (c.width == 2)
                bytes_put16(bytes, static_cast<size_t>(c.at), static_cast<int>(c.value));
            else
                bytes_put32(bytes, static_cast<size_t>(c.at), c.value);
            file_bytes_write(dir + "BAD.SVO", bytes);
            // Both run modes build the same bytes, so the seeds are saved during the first one
            // only.
            if (run_mode == 1) data_file_seed(c.label, 15, bytes);
            host({}, run_mode);
            data_file d;
            int result = 0;
            std::string screen =
                shown([&] { result = data_file_open("BAD", &d, 1, 1, c.with_texts, 1); });
            EXPECT_EQ(result, -1) << c.label;
            std::string message = dir + "BAD.SVO is not a Velmo data file!";
            if (run_mode == 1) {
                EXPECT_EQ(screen, "\n" + message + "\nPress any key!") << c.label;
            } else {
                EXPECT_EQ(screen, "") << c.label;
                EXPECT_EQ(report(), "\376\376\376@2@FILE OPEN@" + message + "@") << c.label;
            }
            data_file_close(&d);
        }
    }
    // The undamaged file opens with every option.
    file_bytes_write(dir + "BAD.SVO", good);
    // The intact file is kept as a seed too, with the same options byte as the damaged ones.
    data_file_seed("texts_and_free_slots", 15, good);
    host();
    data_file d;
    ASSERT_EQ(data_file_open("BAD", &d, 1, 1, 1, 1), 1);
    // With all options on, the slots count the free one as well, m1 = 3 for two fields, and the
    // text lines are blank-filled to their length of 10.
    EXPECT_EQ(d.slots, 3);
    EXPECT_STREQ(d.texts[1], "second    ");
    data_file_close(&d);
    (void)records;
}

TEST_F(data_file_test, a_last_record_may_end_with_its_last_field) {
    // Records of 10 bytes with room after their fields; adding an observation writes only the
    // fields, so the file ends 4 bytes into the last record's room.
    file_layout f;
    f.len = 10;
    f.fields = {{0, 4, "4A- ", "X"}, {4, 2, "2A- ", "Y"}};
    std::string second = float_bytes(2.5f) + std::string("\x08\x00", 2);
    f.records = float_bytes(1.5f) + std::string("\x07\x00", 2) + std::string(4, '\0') + second;
    std::string bytes = layout_bytes(f);
    bytes_put32(bytes, 22, 2);
    struct {
        size_t cut; // bytes taken off the end
        int result;
    } cases[] = {{0, 1}, {1, -1}};
    for (const auto& c : cases) {
        std::string file = bytes.substr(0, bytes.size() - c.cut);
        file_bytes_write(dir + "SHORT.SVO", file);
        data_file_seed("last record short " + std::to_string(c.cut), 0, file);
        host();
        data_file d;
        int result = 0;
        shown([&] { result = data_file_open("SHORT", &d); });
        ASSERT_EQ(result, c.result) << c.cut;
        if (result == 1) {
            double x = 0, y = 0;
            data_file_value_load(&d, 2, 0, &x);
            data_file_value_load(&d, 2, 1, &y);
            EXPECT_EQ(x, 2.5);
            EXPECT_EQ(y, 8);
        }
        data_file_close(&d);
    }
    // Seeds of the data file fuzzer's new field that gets its missing values as its records
    // are reached (options 25): these records with a free slot, the last one ending at its
    // last field, so that the new field's bytes lie past the end of the file there.
    f.m1 = 3;
    std::string slotted = layout_bytes(f);
    bytes_put32(slotted, 22, 2);
    data_file_seed("new field as reached past the end", 25, slotted);
    data_file_seed("new field as reached, every option", 31, slotted);
}

// The same file is opened twice. The plain open gives one slot per field, names cut to 8
// characters and no text lines; the second open asks for all three in full.
TEST_F(data_file_test, names_are_read_short_or_long_and_slots_on_request) {
    file_layout f;
    f.len = 1;
    f.m1 = 4;
    f.l1 = 20;
    f.l2 = 10;
    f.fields = {{0, 1, "1W-R  ", "LONGNAME~A+B"}};
    f.records = "\x02";
    file_bytes_write(dir + "NAMES.SVO", layout_bytes(f));
    data_file_seed("long_names", 3, layout_bytes(f));
    host();
    data_file d;
    ASSERT_EQ(data_file_open("NAMES", &d), 1);
    EXPECT_EQ(d.slots, 1);
    EXPECT_STREQ(d.names[0], "LONGNAME");
    EXPECT_STREQ(d.types[0], "1W-R  ");
    EXPECT_EQ(d.texts, nullptr);
    data_file_close(&d);
    // The four options after the file are, in order, all slots instead of the fields in use, names
    // in full length, text lines, and opening for update.
    ASSERT_EQ(data_file_open("NAMES", &d, 1, 1, 1, 0), 1);
    EXPECT_EQ(d.slots, 4);
    // The full name is blank-filled to the name area, l1 = 20 characters. The type has 6
    // characters in both opens: the head of l2 = 10 bytes less 4 for position and length.
    EXPECT_STREQ(d.names[0], "LONGNAME~A+B        ");
    ASSERT_NE(d.texts, nullptr); // no text lines: an empty array
    EXPECT_EQ(d.m2, 0);
    data_file_close(&d);
}

TEST_F(data_file_test, name_tables_over_64k_are_refused_for_memory) {
    file_layout f;
    // The file has no fields and no records, so the table of 1200 slots is all that can be too
    // large. The names alone need 1200 * 60 = 72,000 bytes in full length, more than 65,536,
    // whereas short names fit.
    f.len = 0;
    f.m1 = 1200;
    f.l1 = 60;
    file_bytes_write(dir + "WIDE.SVO", layout_bytes(f));
    host();
    data_file d;
    EXPECT_EQ(shown([&] { EXPECT_EQ(data_file_open("WIDE", &d, 1, 1, 0, 1), -1); }),
              "\nNot enough memory!\nPress any key!");
    ASSERT_EQ(data_file_open("WIDE", &d, 1, 0, 0, 1), 1); // 1200 * 13 bytes fit
    data_file_close(&d);
}

// The three singles fill the record of 12 bytes without a gap, so each value loaded in order
// starts where the one before it ended. The 300 values make 100 records.
TEST_F(data_file_test, sequential_transfers_never_seek) {
    file_layout f;
    f.len = 12;
    f.fields = {{0, 4, "4A- ", "A"}, {4, 4, "4A- ", "B"}, {8, 4, "4A- ", "C"}};
    for (int k = 0; k < 300; ++k)
        f.records += float_bytes(static_cast<float>(k));
    file_bytes_write(dir + "SEQ.SVO", layout_bytes(f));
    host();
    data_file d;
    ASSERT_EQ(data_file_open("SEQ", &d), 1);
    // The count is taken after the open, so whatever seeks the open needed are left out of the
    // comparison.
    int32_t before = d.seek_count;
    double sum = 0;
    for (int j = 1; j <= d.n; ++j)
        for (int i = 0; i < 3; ++i) {
            double x;
            data_file_value_load(&d, j, i, &x);
            sum += x;
        }
    // The values are 0 to 299, whose sum 44,850 is exact in double, so the comparison needs no
    // tolerance.
    EXPECT_EQ(sum, 299.0 * 300 / 2);
    EXPECT_EQ(d.seek_count - before, 1); // to the first record only
    // A write after a read, and a read after a write, reposition even at the same place.
    before = d.seek_count;
    unsigned char bytes[8] = {1, 2, 3, 4};
    int32_t at = data_file_read(&d, bytes, 4, 100);
    data_file_write(&d, bytes, 4, at);
    data_file_read(&d, bytes, 4, at + 4);
    // The three are the jump to position 100, the change from reading to writing, and the change
    // back to reading at the place where the write ended.
    EXPECT_EQ(d.seek_count - before, 3);
    data_file_rewind(&d);
    EXPECT_EQ(d.known_position, 0);
    EXPECT_EQ(d.last_transfer, 0);
    data_file_close(&d);
}

// As 65,536 is not a multiple of 7, records are bound to lie across window borders, and the
// 140,000 bytes of records need more than two windows. The first pass reads in order and may seek
// once; the later ones mix reads and writes and look for stale or lost bytes.
TEST_F(data_file_test, passes_across_buffer_windows_see_their_own_writes) {
    // Records of 7 bytes straddle the stream's 128 KiB windows.
    file_layout f;
    f.len = 7;
    f.fields = {{0, 1, "1A- ", "B"}, {1, 2, "2A- ", "S"}, {3, 4, "4A- ", "F"}};
    const int n = 20000;
    for (int j = 1; j <= n; ++j) {
        std::string r(7, '\0');
        // The remainders keep the stored values clear of the missing codes, 255 for the byte and
        // 32767 for the short. The singles hold whole numbers up to 20,000, which a float
        // represents exactly, so all comparisons can be exact.
        r[0] = static_cast<char>(j % 200);
        bytes_put16(r, 1, j % 30000);
        r.replace(3, 4, float_bytes(static_cast<float>(j)));
        f.records += r;
    }
    file_bytes_write(dir + "WIDE.SVO", layout_bytes(f));
    host();
    data_file d;
    ASSERT_EQ(data_file_open("WIDE", &d), 1);
    int32_t before = d.seek_count;
    // Mismatches are counted and checked once per pass, so that a broken buffer gives one failure
    // and not thousands.
    int wrong = 0;
    for (int j = 1; j <= n; ++j) {
        double b, s, x;
        data_file_value_load(&d, j, 0, &b);
        data_file_value_load(&d, j, 1, &s);
        data_file_value_load(&d, j, 2, &x);
        if (b != j % 200 || s != j % 30000 || x != j) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(d.seek_count - before, 1);
    // Every third record gets a new single; it is seen at once and lands in the file.
    for (int j = 1; j <= n; ++j) {
        double x;
        data_file_value_load(&d, j, 2, &x);
        if (j % 3 == 0) {
            data_file_value_save(&d, j, 2, -x);
            data_file_value_load(&d, j, 2, &x);
            if (x != -j) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    // A write far away moves the window: record 1 is read again, not taken from stale bytes.
    double x;
    // Record 1 is not a multiple of 3, so its single is still 1 after the pass above. The same
    // record is then read again after a write near the end of the file, and once more after a text
    // load there, so the window is moved by a write and by a read.
    data_file_value_load(&d, 1, 2, &x);
    data_file_value_save(&d, n - 1, 0, 7);
    data_file_value_load(&d, 1, 2, &x);
    EXPECT_EQ(x, 1);
    data_file_value_load(&d, 1, 0, &x);
    char text[4];
    data_file_text_load(&d, n - 2, 0, text, sizeof text);
    data_file_value_load(&d, 1, 0, &x);
    EXPECT_EQ(x, 1);
    data_file_close(&d);
    std::string bytes = file_bytes_read(dir + "WIDE.SVO");
    // The start of the records is found from the end of the file: its size less 20,000 records of
    // 7 bytes.
    const size_t records = bytes.size() - static_cast<size_t>(n) * 7;
    for (int j = 1; j <= n; ++j) {
        float v;
        // The single starts at byte 3 of a record, in general not at an aligned address, so it is
        // copied out and not read through a float pointer.
        memcpy(&v, bytes.data() + records + static_cast<size_t>(j - 1) * 7 + 3, 4);
        if (v != (j % 3 == 0 ? -j : j)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(data_file_test, a_pass_with_earlier_observations_reads_and_stores_the_right_records) {
    // A pass of VAR W=F+F[-lag]: record j taken, then record j - lag loaded, then W stored into
    // record j; with records short and long against the stream's window and lags inside and
    // beyond the records a window keeps behind. F holds j, so W must hold 2j - lag.
    struct pass_case {
        const char* label;
        int len;
        int lag;
        int n;
    };
    const pass_case cases[] = {
        {"short records, lag 1", 12, 1, 30000},      {"short records, lag 400", 12, 400, 30000},
        {"records of 360, lag 1", 360, 1, 800},      {"records of 360, lag 12", 360, 12, 800},
        {"records of 360, lag 300", 360, 300, 800},  {"records over a page, lag 1", 5000, 1, 60},
        {"records over a page, lag 2", 5000, 2, 60}, {"records of 30000, lag 1", 30000, 1, 8},
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.label);
        file_layout f;
        f.len = static_cast<int16_t>(c.len);
        f.fields = {{0, 4, "4A- ", "F"}, {static_cast<int16_t>(c.len - 4), 4, "4A- ", "W"}};
        for (int j = 1; j <= c.n; ++j) {
            std::string r(static_cast<size_t>(c.len), '\x5a');
            r.replace(0, 4, float_bytes(static_cast<float>(j)));
            f.records += r;
        }
        file_bytes_write(dir + "LAG.SVO", layout_bytes(f));
        host();
        data_file d;
        ASSERT_EQ(data_file_open("LAG", &d), 1);
        int wrong = 0;
        for (int j = c.lag + 1; j <= c.n; ++j) {
            double now = 0, before = 0;
            if (data_file_record_take(&d, j) != 1) ++wrong;
            data_file_value_load(&d, j, 0, &now);
            data_file_value_load(&d, j - c.lag, 0, &before);
            data_file_value_save(&d, j, 1, now + before);
            if (now != j || before != j - c.lag) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        data_file_close(&d);
        const std::string bytes = file_bytes_read(dir + "LAG.SVO");
        const size_t records = bytes.size() - static_cast<size_t>(c.n) * c.len;
        for (int j = 1; j <= c.n; ++j) {
            const char* r = bytes.data() + records + static_cast<size_t>(j - 1) * c.len;
            float w;
            memcpy(&w, r + c.len - 4, 4);
            const float expected = static_cast<float>(2 * j - c.lag);
            if (j > c.lag ? w != expected : memcmp(r + c.len - 4, "\x5a\x5a\x5a\x5a", 4) != 0)
                ++wrong;
            if (std::string(r + 4, static_cast<size_t>(c.len - 8)) !=
                std::string(static_cast<size_t>(c.len - 8), '\x5a'))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(data_file_test, read_only_files_refuse_writes_until_reopened) {
    file_layout f;
    f.len = 2;
    f.fields = {{0, 2, "2A- ", "A"}};
    f.records = std::string("\x01\x00", 2);
    file_bytes_write(dir + "RO.SVO", layout_bytes(f));
    host();
    data_file d;
    ASSERT_EQ(data_file_open("RO", &d, 0, 0, 0, 0), 1);
    data_file_value_save(&d, 1, 0, 9);
    // The flush still answers 1 after the refused save; the refusal shows in data_file_error.
    // Reopening for update clears that error, and the same save then goes through.
    EXPECT_EQ(data_file_flush(&d), 1);
    EXPECT_EQ(data_file_error(&d), 1);
    ASSERT_EQ(data_file_reopen_writable("RO", &d), 1);
    EXPECT_EQ(data_file_error(&d), 0);
    data_file_value_save(&d, 1, 0, 9);
    double x;
    data_file_value_load(&d, 1, 0, &x);
    EXPECT_EQ(x, 9);
    data_file_close(&d);
    // The record follows the 64-byte header and the one descriptor of 16 bytes.
    EXPECT_EQ(file_bytes_read(dir + "RO.SVO").substr(64 + 16), std::string("\x09\x00", 2));

    // A file that is gone cannot be reopened.
    ASSERT_EQ(data_file_open("RO", &d, 0, 0, 0, 0), 1);
    // This load brings the record with its 9 into the buffer before the file is removed. The load
    // after the failed reopen must then give 0: a 9 would be a stale byte, and the -1 set
    // beforehand would mean that nothing was stored in x.
    data_file_value_load(&d, 1, 0, &x);
    ASSERT_EQ(unlink((dir + "RO.SVO").c_str()), 0);
    EXPECT_EQ(shown([&] { EXPECT_EQ(data_file_reopen_writable("RO", &d), -1); }),
              "\nCannot write to data " + dir + "RO.SVO\nPress any key!");
    x = -1;
    data_file_value_load(&d, 1, 0, &x); // the stream is gone: no bytes, nothing stale
    EXPECT_EQ(x, 0);
    host({}, 2);
    EXPECT_EQ(data_file_reopen_writable("RO", &d), -1);
    EXPECT_EQ(report(), "\376\376\376@1@FILE OPEN@Cannot write to data " + dir + "RO.SVO@");
    data_file_close(&d);
}

TEST(data_file_memory, records_change_in_place_and_land_in_the_file) {
    // Records of 12 bytes: a single and a double. Runs of records are taken for update, changed
    // in their bytes, and written back; runs that do not lie in the file or do not fit the
    // buffer are refused, and so is a file not open for update.
    file_layout f;
    f.len = 12;
    f.fields = {{0, 4, "4A- ", "F"}, {4, 8, "8A- ", "D"}};
    const int n = 12000; // 144,000 bytes of records: past the stream's 128 KiB windows
    for (int j = 1; j <= n; ++j)
        f.records += float_bytes(static_cast<float>(j)) + double_bytes(-j);
    const std::string bytes = layout_bytes(f);
    const size_t records = bytes.size() - static_cast<size_t>(n) * 12;
    data_memory memory;
    ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
    data_file d;
    ASSERT_EQ(data_file_open_io("memory", data_memory_io(&memory), &d, 0, 0, 0, 0), 1);
    EXPECT_EQ(data_file_records_update(&d, 1, 8), nullptr); // read-only
    data_file_close(&d);
    ASSERT_EQ(data_file_open_io("memory", data_memory_io(&memory), &d, 0, 0, 0, 1), 1);
    struct refusal_case {
        const char* label;
        int32_t j, count;
    };
    const refusal_case refusals[] = {
        {"no records", 5, 0},      {"before the first", 0, 2},
        {"past the last", n, 2},   {"beyond the buffer", 1, 12000},
        {"negative count", 3, -1},
    };
    for (const refusal_case& c : refusals)
        EXPECT_EQ(data_file_records_update(&d, c.j, c.count), nullptr) << c.label;
    // Every run of 8 records, taken in order across the windows: the single is doubled, the
    // double becomes missing in every seventh record. Record j is then the current one.
    int wrong = 0;
    for (int32_t j = 1; j <= n; j += 8) {
        unsigned char* run = data_file_records_update(&d, j, 8);
        if (run == nullptr) {
            ++wrong;
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            unsigned char* record = run + 12 * k;
            data_single_encode(2 * data_single_decode(record), record);
            if ((j + k) % 7 == 0) data_double_encode(MISSING_VALUE, record + 4);
        }
        double x = 0;
        data_file_value_load(&d, j, 0, &x);
        if (x != 2 * j) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    data_file_close(&d);
    ASSERT_EQ(memory.size, bytes.size());
    for (int j = 1; j <= n; ++j) {
        float v;
        double w;
        memcpy(&v, memory.bytes + records + static_cast<size_t>(j - 1) * 12, 4);
        memcpy(&w, memory.bytes + records + static_cast<size_t>(j - 1) * 12 + 4, 8);
        if (v != 2.0f * j || w != (j % 7 == 0 ? data_missing_8 : -j)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    data_memory_release(&memory);
}

TEST(data_value_encode, stores_as_data_value_save_does) {
    // The bytes of a type "4" or "8" value: the missing code beyond |x| > 1e303, a single
    // saturated at infinity beyond the float range.
    struct encode_case {
        const char* label;
        double x;
        float single;
        // The double expected for the same x. The two differ where x fits a double but not a
        // single: 1e300 becomes infinity as a single and stays 1e300 as a double, being still
        // below the missing limit of 1e303.
        double twin;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const encode_case cases[] = {
        {"ordinary", 2.5, 2.5f, 2.5},
        {"negative", -1e-3, -1e-3f, -1e-3},
        {"missing", MISSING_VALUE, data_missing_4, data_missing_8},
        {"just missing", -2e303, data_missing_4, data_missing_8},
        {"beyond singles", 1e300, inf, 1e300},
        {"beyond singles, negative", -1e39, -inf, -1e39},
        {"largest single", 3.4028234663852886e38, 3.4028234663852886e38f, 3.4028234663852886e38},
    };
    for (const encode_case& c : cases) {
        SCOPED_TRACE(c.label);
        unsigned char b[8];
        data_single_encode(c.x, b);
        // The comparison is on bytes and not on numbers, so the exact pattern of a missing code or
        // an infinity counts.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), float_bytes(c.single));
        data_double_encode(c.x, b);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), double_bytes(c.twin));
    }
}

// Observation 3 follows directly after the two that exist, so its 8 bytes belong exactly at the
// old end of the file. The size and the new value are checked after the close, when nothing can be
// left in the buffer.
TEST(data_file_memory, round_trips_through_a_memory_buffer) {
    file_layout f;
    f.len = 8;
    f.fields = {{0, 8, "8A- ", "X"}};
    f.records = double_bytes(3.25) + double_bytes(-1);
    std::string bytes = layout_bytes(f);
    data_memory memory;
    ASSERT_EQ(data_memory_set(&memory, bytes.data(), bytes.size()), 1);
    data_file d;
    ASSERT_EQ(data_file_open_io("memory", data_memory_io(&memory), &d, 0, 0, 0, 1), 1);
    double x;
    data_file_value_load(&d, 2, 0, &x);
    EXPECT_EQ(x, -1);
    data_file_value_save(&d, 3, 0, 7.5); // past the records: the file grows
    data_file_close(&d);
    ASSERT_EQ(memory.size, bytes.size() + 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.bytes) + bytes.size(), 8),
              double_bytes(7.5));
    data_memory_release(&memory);
}

// The numbers fit together as in a real file: 64 + 2 * 72 = 208 for the descriptors and 208 + 10 *
// (64 + 12) = 968 for the records. The count of 100,000 does not fit in 16 bits, so it also checks
// that n takes all four bytes.
TEST(data_file_header, encodes_and_decodes_every_number) {
    data_file_header h;
    h.len = 300;
    h.m1 = 10;
    h.m = 3;
    h.n = 100000;
    h.l1 = 64;
    h.l2 = 12;
    h.m2 = 2;
    h.lt = 72;
    h.text_position = 64;
    h.descriptor_position = 208;
    h.record_position = 968;
    // The buffer is left unset, so the encoder has to write all 64 bytes itself. The expected
    // string is zero wherever no number is put, and the bytes between and after the numbers must
    // match that too.
    unsigned char bytes[64];
    data_file_header_encode(&h, bytes);
    std::string expected(64, '\0');
    memcpy(expected.data(), "VELMO 62K DATA", 14);
    bytes_put16(expected, 16, 300);
    bytes_put16(expected, 18, 10);
    bytes_put16(expected, 20, 3);
    bytes_put32(expected, 22, 100000);
    bytes_put16(expected, 26, 64);
    bytes_put16(expected, 28, 12);
    bytes_put16(expected, 30, 2);
    bytes_put16(expected, 32, 72);
    bytes_put32(expected, 34, 64);
    bytes_put32(expected, 38, 208);
    bytes_put32(expected, 42, 968);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 64), expected);
    data_file_header back;
    ASSERT_EQ(data_file_header_decode(bytes, &back), 1);
    EXPECT_EQ(back.n, 100000);
    EXPECT_EQ(back.record_position, 968);
    // One letter in lower case is enough to refuse the header, since the signature is compared
    // exactly.
    bytes[0] = 'v';
    EXPECT_EQ(data_file_header_decode(bytes, &back), -1);
}

} // namespace
