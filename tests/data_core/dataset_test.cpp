// Data sets: name resolution to the four kinds, ranges of data files, field lookup, loading
// through the data set, plain DATA blocks, labelled tables and matrix files as data sets.
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kit/data/data_block.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"
#include "kit/data/selection.h"
#include "kit/frame/specs.h"
#include "platform/process.h"
#include "tests/data_core/data_core_support.h"

namespace {

// A data file of n observations of the "2" fields A, AGED and W (role letter W).
std::string small_file(int n) {
    // The order of this list sets the field indexes the tests use: AGED is field 0, A is field 1
    // and W is field 2. Observation 2 therefore holds 102, 2 and 1. Reordering the list breaks the
    // expected values and lookups below.
    file_layout f;
    f.len = 6;
    f.fields = {{0, 2, "2A- ", "AGED"}, {2, 2, "2A- ", "A"}, {4, 2, "2W-R", "W"}};
    for (int j = 1; j <= n; ++j) {
        std::string r(6, '\0');
        bytes_put16(r, 0, 100 + j);
        bytes_put16(r, 2, j);
        bytes_put16(r, 4, 1);
        f.records += r;
    }
    return layout_bytes(f);
}

// The values of every field of every observation of d, observation by observation.
std::vector<double> all_values(data_set* d) {
    std::vector<double> out;
    // Observations count from 1 and fields from 0, here and in the load and save calls of the
    // tests.
    for (int j = 1; j <= d->n; ++j)
        for (int i = 0; i < d->m; ++i) {
            // The start value differs from what the tests expect, so a load that returns without
            // storing anything shows up as -12345 in the comparison.
            double x = -12345;
            data_value_load_unchecked(d, j, i, &x);
            out.push_back(x);
        }
    return out;
}

std::vector<std::string> field_names(const data_set* d) {
    std::vector<std::string> out;
    for (int i = 0; i < d->m; ++i)
        out.emplace_back(d->names[i]);
    return out;
}

std::vector<int> active_list(const data_set* d) {
    // Only the first m_act entries of v count. They are field indexes, so a field left out of the
    // list is inactive but still keeps its place among the names.
    return {d->v, d->v + d->m_act};
}

using dataset_test = data_host_test;

TEST_F(dataset_test, names_resolve_to_their_kind) {
    file_bytes_write(dir + "F.SVO", small_file(3));
    file_bytes_write(dir + "AB.SVO", small_file(1));
    const std::vector<std::string> lines = {
        " DATA AB: 1 2", "", " DATA A IN F", " DATA T", " X Y", " 1 2", "", " data lower: 5",
    };
    // An n of 0 marks a name whose open must fail; the kind in that row is then not compared.
    struct {
        const char* name;
        int kind;
        int n;
    } cases[] = {
        {"A", dataset_kind_file, 3},   // AB: is not A followed by ":"
        {"a", dataset_kind_file, 3},   // names are taken in upper case
        {"AB", dataset_kind_block, 2}, // the first DATA line from the top wins over AB.SVO
        {"T", dataset_kind_table, 1},    {"F", dataset_kind_file, 3},
        {"LOWER", dataset_kind_file, 0}, // "data" is not DATA: no such file, -1
    };
    data_block_seed("names resolve", lines);
    for (const auto& c : cases) {
        host(lines);
        data_set d;
        int result = 0;
        shown([&] { result = dataset_open(c.name, &d); });
        if (c.n == 0) {
            EXPECT_EQ(result, -1) << c.name;
        } else {
            ASSERT_EQ(result, 1) << c.name;
            EXPECT_EQ(d.kind, c.kind) << c.name;
            EXPECT_EQ(d.n, c.n) << c.name;
            // A set opened without a range covers itself whole, from observation 1 to n.
            EXPECT_EQ(d.l1, 1);
            EXPECT_EQ(d.l2, c.n);
        }
        // This runs after a failed open too, so dataset_open has to leave d in a state that
        // dataset_close accepts.
        dataset_close(&d);
    }
}

TEST_F(dataset_test, data_in_lines_give_a_range_of_observations) {
    file_bytes_write(dir + "F.SVO", small_file(20));
    // F has 20 observations, so END-5 is 15, and END-2 as a first observation is 18. Bounds
    // outside the file are pulled in: 0 becomes 1 and END+7, which is 27, becomes 20. A last
    // observation before the first, as in 5 3, gives way to the end of the file. Commas separate
    // words as blanks do, and the unreadable x counts as a start at 1.
    struct {
        const char* line;
        int l1, l2;
    } cases[] = {
        {" DATA S IN F", 1, 20},         {" DATA S IN F 10 END-5", 10, 15},
        {" DATA S IN F 0", 1, 20},       {" DATA S IN F 5 3", 5, 20},
        {" DATA S IN F 1 END+7", 1, 20}, {" DATA S IN F END-2", 18, 20},
        {" DATA S IN F 3 END5", 3, 20},  {" DATA S,IN,F,x,7", 1, 7},
    };
    for (const auto& c : cases) {
        data_block_seed(std::string("range ") + c.line, {c.line});
        host({c.line});
        data_set d;
        ASSERT_EQ(dataset_open("S", &d), 1) << c.line;
        EXPECT_EQ(d.kind, dataset_kind_file);
        EXPECT_EQ(d.l1, c.l1) << c.line;
        EXPECT_EQ(d.l2, c.l2) << c.line;
        // The current data name becomes that of the file behind the set, not the name S it was
        // opened by.
        EXPECT_EQ(active_name(), "F");
        dataset_close(&d);
    }
    // The function only turns a word into a number: END is taken in lower case too, digits are
    // read up to the first other character, and a word without a number gives 0. It does not limit
    // the result, since 12 comes back for a set of 10; fitting the range to the file happens
    // elsewhere.
    EXPECT_EQ(observation_reference("end-3", 10), 7);
    EXPECT_EQ(observation_reference("12abc", 10), 12);
    EXPECT_EQ(observation_reference("x", 10), 0);
}

TEST_F(dataset_test, star_opens_the_current_data_name) {
    file_bytes_write(dir + "F.SVO", small_file(2));
    host();
    host_image_text_set(&h.image, h.image.active_data_name, 256, "F");
    data_set d;
    ASSERT_EQ(dataset_open("*", &d), 1);
    EXPECT_EQ(d.n, 2);
    dataset_close(&d);
}

TEST_F(dataset_test, data_file_sets_share_the_file_tables) {
    file_bytes_write(dir + "F.SVO", small_file(2));
    host();
    data_set d;
    ASSERT_EQ(dataset_open_readonly("F", &d), 1);
    // These compare addresses, not contents: the set points at the tables of its open file and has
    // no copies. They must therefore be released once only, and the second dataset_close at the
    // end checks that closing a closed set does no harm.
    EXPECT_EQ(d.names, d.file.names);
    EXPECT_EQ(d.types, d.file.types);
    EXPECT_EQ(d.type_width, 4);
    EXPECT_EQ(active_list(&d), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(all_values(&d), (std::vector<double>{101, 1, 1, 102, 2, 1}));
    char text[8];
    // Loading a "2" field as text gives its stored bytes unconverted: A of observation 2 is the
    // number 2, low byte first, so 02 00. The buffer holds no readable digit.
    EXPECT_EQ(data_alpha_load(&d, 2, 1, text, sizeof text), 1);
    EXPECT_EQ(std::string(text, 2), std::string("\x02\x00", 2));
    dataset_close(&d);
    dataset_close(&d);
}

TEST_F(dataset_test, fields_are_found_by_name_number_and_role) {
    file_bytes_write(dir + "F.SVO", small_file(1));
    host();
    data_set d;
    ASSERT_EQ(dataset_open("F", &d), 1);
    // A name must match whole and in the same case: AGE does not find AGED, and a does not find A.
    // After # comes a field number counted from 1, so #3 is index 2. The two longest numbers are
    // the ends of the 64-bit range; they must be refused without the step from number to index
    // overflowing or being cut to a valid one.
    struct {
        const char* name;
        int index;
    } cases[] = {
        {"A", 1},
        {"AGED", 0},
        {"AGE", -1},
        {"AGEDXXXXX", -1},
        {"#1", 0},
        {"#3", 2},
        {"W", 2},
        {"a", -1},
        {"#4", -1},
        {"#-1", -1},
        {"#-9223372036854775808", -1},
        {"#9223372036854775807", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(field_find_quiet(&d, c.name), c.index) << c.name;
    EXPECT_EQ(field_find_by_role(&d, 'W'), 2);
    EXPECT_EQ(field_find_by_role(&d, 'X'), -1);
    // The message shows the name cut to 8 characters, the length of a field name, so NOSUCHNAME
    // appears as NOSUCHNA.
    EXPECT_EQ(shown([&] { EXPECT_EQ(field_find(&d, "NOSUCHNAME"), -1); }),
              "\nVariable NOSUCHNA not found!\nPress any key!");
    EXPECT_EQ(shown([&] { EXPECT_EQ(field_find(&d, "#0"), -1); }),
              "\nIllegal var #0\nPress any key!");
    EXPECT_EQ(shown([&] { field_find_quiet(&d, "NONE"); }), "");
    dataset_close(&d);

    // With 2 given to host, the same failed lookup must leave the screen empty and put its message
    // in the report instead. The set is opened again because host starts a new session.
    host({}, 2);
    ASSERT_EQ(dataset_open("F", &d), 1);
    EXPECT_EQ(shown([&] { EXPECT_EQ(field_find(&d, "NONE"), -1); }), "");
    EXPECT_EQ(report(), "\376\376\376@3@VARFIND@Variable NONE not found!@");
    dataset_close(&d);
}

TEST_F(dataset_test, a_data_in_set_is_made_writable_on_its_file) {
    file_bytes_write(dir + "F.SVO", small_file(2));
    host({" DATA S IN F"});
    data_set d;
    ASSERT_EQ(dataset_open_readonly("S", &d), 1);
    // The set is named S here, and the call has to find its way through the DATA line to F.SVO.
    // Passing the name again is what lets it reopen the right file.
    ASSERT_EQ(dataset_make_writable("S", &d), 1);
    data_file_value_save(&d.file, 2, 1, 77);
    dataset_close(&d);
    // The file is reopened under its own name after the close, so the 77 is read back from F.SVO
    // and not from the set that wrote it. Field 1 of observation 2 held 2 before.
    ASSERT_EQ(dataset_open_readonly("F", &d), 1);
    double x;
    data_value_load_unchecked(&d, 2, 1, &x);
    EXPECT_EQ(x, 77);
    dataset_close(&d);
}

TEST_F(dataset_test, closing_releases_the_selection_once) {
    host({" CORR B", " IND=ORDER,2,2", " DATA B: 1 2"});
    // The order matters: the specifications are collected first, since conditions_init takes the
    // IND condition from them. It fills the global selection, which is not part of d, yet
    // dataset_close is what empties it.
    ASSERT_GE(spec_collect(1), 0);
    data_set d;
    ASSERT_EQ(dataset_open("B", &d), 1);
    ASSERT_EQ(conditions_init(&d), 1);
    EXPECT_EQ(selection.count, 2);
    dataset_close(&d);
    EXPECT_EQ(selection.count, 0);
    EXPECT_EQ(selection.conditions, nullptr);
    dataset_close(&d); // nothing is released twice
    EXPECT_EQ(selection.count, 0);
    spec_release();
}

// ---- plain DATA blocks ----

TEST_F(dataset_test, plain_blocks_read_their_values) {
    const double M = MISSING_VALUE;
    // Blank lines before the first value are passed over, but one after a value ends the block.
    // END in either case ends it as well, dropping what follows. A lone minus is a missing value,
    // a word ending in a colon such as 1991: is a label and gives no value, and abc reads as 0.
    // Without a list in parentheses the single field takes the name of the set; names are cut or
    // filled to 8 characters.
    struct {
        std::vector<std::string> lines;
        const char* name;
        std::vector<std::string> names;
        std::vector<double> values;
    } cases[] = {
        {{" DATA A: 1 2 3", " 4 5 END 6"}, "A", {"A       "}, {1, 2, 3, 4, 5}},
        {{" DATA A: 1 2", " 3", "", " 9"}, "A", {"A       "}, {1, 2, 3}},
        {{" DATA A:", "", "", " 7,8"}, "A", {"A       "}, {7, 8}},
        {{" DATA XY:(X,Y) 1 2 3 4"}, "XY", {"X       ", "Y       "}, {1, 2, 3, 4}},
        {{" DATA XY:( X LONGNAME12) 1 -", " 1991: -1 abc"},
         "xy",
         {"X       ", "LONGNAME"},
         {1, M, -1, 0}},
        {{" DATA S: 5 end 6"}, "S", {"S       "}, {5}},
    };
    for (const auto& c : cases) {
        data_block_seed("plain " + c.lines[0], c.lines);
        host(c.lines);
        data_set d;
        ASSERT_EQ(dataset_open(c.name, &d), 1) << c.lines[0];
        EXPECT_EQ(d.kind, dataset_kind_block);
        EXPECT_EQ(field_names(&d), c.names) << c.lines[0];
        EXPECT_EQ(all_values(&d), c.values) << c.lines[0];
        EXPECT_EQ(d.m_act, d.m);
        // Block values are held as doubles whatever their text looked like, hence type 8 and
        // length 8. With no columns or record to point into, positions stays null.
        EXPECT_STREQ(d.types[0], "8A- ");
        EXPECT_EQ(d.lengths[0], 8);
        EXPECT_EQ(d.positions, nullptr);
        EXPECT_EQ(d.l2, d.n);
        EXPECT_EQ(active_name(), "");
        char text[8];
        // A block keeps numbers only, so asking for the text of a value is refused with a message
        // and -1.
        EXPECT_EQ(shown([&] { EXPECT_EQ(data_alpha_load(&d, 1, 0, text, 8), -1); }),
                  "\ndata_alpha_load not in samples!");
        dataset_close(&d);
    }
}

// A line may hold any number of values; none is dropped, and the END among them ends the block
// before the line below.
TEST_F(dataset_test, plain_block_lines_of_many_values) {
    // " 1 2 ... n" from first to last.
    auto numbers = [](int first, int last) {
        std::string text;
        for (int k = first; k <= last; ++k)
            text += " " + std::to_string(k);
        return text;
    };
    // The lists run to just below, at and above 100 values on a line, and over line ends, where a
    // fixed limit would lose or repeat values. With fields X and Y the 102 values make 51
    // observations; all_values reads them row by row, so the order is still 1 to 102.
    struct {
        std::vector<std::string> lines;
        int last; // the values are 1 .. last
    } cases[] = {
        {{" DATA L:(X,Y)" + numbers(1, 102) + " END", " CORR L,CUR+1"}, 102},
        {{" DATA L:" + numbers(1, 100) + " END", " 7 8"}, 100},
        {{" DATA L:" + numbers(1, 100), numbers(101, 101)}, 101},
        {{" DATA L:" + numbers(1, 99), numbers(100, 210) + ",", numbers(211, 212), ""}, 212},
        {{" DATA L:(X,Y)" + numbers(1, 150), " 1991:" + numbers(151, 350) + " end 9"}, 350},
    };
    for (const auto& c : cases) {
        host_settings s = settings();
        // The longest line holds 151 to 350, which is 200 numbers of four characters with their
        // blanks, plus a label and an END: over 800 characters. The edit field must be wide
        // enough, or the values would be cut before they are read.
        s.line_length = 1200;
        s.text_columns = 1199;
        host_open(s, c.lines);
        std::vector<double> values;
        for (int k = 1; k <= c.last; ++k)
            values.push_back(k);
        data_set d;
        ASSERT_EQ(dataset_open("L", &d), 1) << c.last;
        EXPECT_EQ(all_values(&d), values) << c.last;
        dataset_close(&d);
    }
}

TEST_F(dataset_test, plain_block_errors_are_shown) {
    // An empty screen text means the open must succeed. Three values cannot fill rows of two
    // fields; a field list without its opening or closing parenthesis is an error, reported with
    // the edit line of the DATA line itself, which is 2 where another line stands above it.
    struct {
        std::vector<std::string> lines;
        const char* name;
        std::string screen;
    } cases[] = {
        {{" DATA B:(X,Y) 1 2 3"}, "B", "\n# of data values 3 not divisible by 2\nPress any key!"},
        {{" x", " DATA B:X 1"}, "B", "\nError in DATA on line 2!\nPress any key!"},
        {{" DATA B:(X,Y 1 2"}, "B", "\nError in DATA on line 1!\nPress any key!"},
        {{" DATA B: " + std::string(60, '1')}, "B", ""}, // one value: fine
    };
    for (const auto& c : cases) {
        data_block_seed("plain error " + c.lines.back().substr(0, 20), c.lines);
        host(c.lines);
        data_set d;
        int result = 0;
        EXPECT_EQ(shown([&] { result = dataset_open(c.name, &d); }), c.screen) << c.lines[0];
        EXPECT_EQ(result, c.screen.empty() ? 1 : -1);
        dataset_close(&d);
    }
    // Values beyond the 64 KiB block: 8200 doubles.
    std::vector<std::string> lines = {" DATA BIG:"};
    // 410 lines of 20 values make 8200 doubles, or 65600 bytes, which is 64 more than the 65536
    // that fit.
    for (int k = 0; k < 410; ++k) {
        std::string line;
        for (int v = 0; v < 20; ++v)
            line += " 1";
        lines.push_back(line);
    }
    host_open(settings(500), lines);
    data_set d;
    EXPECT_EQ(shown([&] { EXPECT_EQ(dataset_open("BIG", &d), -1); }),
              "\nNot enough memory!\nPress any key!");
    dataset_close(&d);
}

// ---- labelled tables ----

TEST_F(dataset_test, labelled_tables_read_words_from_the_edit_field) {
    const double M = MISSING_VALUE;
    const std::vector<std::string> lines = {
        " DATA T",        // 1
        " X  Y     NAME", // 2
        " 1  -5    ANN",  // 3
        " 2  1-    BOB",  // 4
        " 3  --    CY",   // 5
        "",               // 6
        " DATA U,8,9,2",  // 7
        " 7  8    Z",     // 8
        " -  -x   Q",     // 9
    };
    data_block_seed("labelled tables", lines);
    host(lines);
    data_set d;
    ASSERT_EQ(dataset_open("T", &d), 1);
    EXPECT_EQ(d.kind, dataset_kind_table);
    EXPECT_EQ(d.n, 3);
    // Names of a labelled table are filled to 9 characters, while those of plain blocks and matrix
    // files have 8.
    EXPECT_EQ(field_names(&d), (std::vector<std::string>{"X        ", "Y        ", "NAME     "}));
    EXPECT_STREQ(d.types[2], "SA  ");
    EXPECT_EQ(active_list(&d), (std::vector<int>{0, 1, 2}));
    // NAME is text, so loading it as a number gives 0 and no error. Both 1- and -- come out as
    // missing, while -5 keeps its sign.
    EXPECT_EQ(all_values(&d), (std::vector<double>{1, -5, 0, 2, M, 0, 3, M, 0}));
    char text[16];
    ASSERT_EQ(data_alpha_load(&d, 2, 2, text, sizeof text), 1);
    EXPECT_STREQ(text, "BOB");
    // The table reads the edit field at each load.
    memcpy(host_image_line(&h.image, 3) + 1, "9", 1);
    double x;
    data_value_load_unchecked(&d, 1, 0, &x);
    EXPECT_EQ(x, 9);
    dataset_close(&d);

    ASSERT_EQ(dataset_open("U", &d), 1);
    EXPECT_EQ(d.n, 2);
    EXPECT_EQ(all_values(&d), (std::vector<double>{7, 8, 0, M, -0.0, 0}));
    dataset_close(&d);
}

TEST_F(dataset_test, masked_tables_read_fixed_columns) {
    const double M = MISSING_VALUE;
    // The numbers after T are the first and last data line, the label line and the mask line. Each
    // run of mask characters gives a field its columns, so a value is found by place and not by
    // counting words.
    const std::vector<std::string> lines = {
        " DATA T,4,6,2,3", // 1
        " AGE  INC  CITY", // 2
        " ###  ---  AAAA", // 3
        "  12  5.5  OSLO", // 4
        "   -  99   RIGA", // 5
        " 123x 1    ROME", // 6
        " DATA V,4,5,2,8", // 7: a mask line with too few words
        " ##",
    };
    data_block_seed("masked tables", lines);
    host(lines);
    data_set d;
    ASSERT_EQ(dataset_open("T", &d), 1);
    EXPECT_EQ(d.n, 3);
    // The field masked with --- is left out of the active list but can still be loaded by its
    // index, as the 5.5 below shows. Its position 6 counts from 0 at the start of the line.
    EXPECT_EQ(active_list(&d), (std::vector<int>{0, 2}));
    EXPECT_EQ(d.positions[1], 6);
    EXPECT_EQ(d.lengths[1], 3);
    EXPECT_STREQ(d.types[1], "S-  ");
    EXPECT_STREQ(d.table->mask_words[0], "###");
    double x = 0;
    data_value_load_unchecked(&d, 1, 0, &x);
    EXPECT_EQ(x, 12);
    data_value_load_unchecked(&d, 2, 0, &x);
    EXPECT_EQ(x, M);
    data_value_load_unchecked(&d, 1, 1, &x);
    EXPECT_EQ(x, 5.5);
    char text[8];
    ASSERT_EQ(data_alpha_load(&d, 2, 2, text, sizeof text), 1);
    EXPECT_STREQ(text, "RIGA");
    // A value touching a neighbour is an error only when it is loaded.
    data_value_load_unchecked(&d, 3, 1, &x);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(shown([&] { EXPECT_EQ(data_alpha_load(&d, 3, 0, text, sizeof text), -1); }),
              "\nIncorrect mask for data on edit line 6!\nPress any key!");
    dataset_close(&d);
    EXPECT_EQ(shown([&] { EXPECT_EQ(dataset_open("V", &d), -1); }),
              "\nIncorrect mask line for DATA V\nPress any key!");
    dataset_close(&d);
}

TEST_F(dataset_test, labelled_table_errors_are_shown) {
    struct {
        std::vector<std::string> lines;
        const char* name;
        int load_j; // 0: the open fails
        std::string screen;
    } cases[] = {
        {{" DATA T,1,2"}, "T", 0, "\nIncomplete DATA definition!\nPress any key!"},
        {{" DATA T,3,4,2", "", " 1"}, "T", 0, "\nLabels missing on line '2'!"},
        {{" DATA T", ""}, "T", 0, "\nLabels missing on line '2'!"},
        {{" DATA T,3,4,Q"}, "T", 0, "\nLine 'Q' not found!\nPress any key!"},
        // The mask line is looked up after the labels.
        {{" DATA T,3,4,2,Q", "", " 1"}, "T", 0, "\nLabels missing on line '2'!"},
        {{" DATA T,3,4,2,Q", " X", " 1"}, "T", 0, "\nLine 'Q' not found!\nPress any key!"},
        {{" DATA T", " X Y", " 1"}, "T", 1, "\nInvalid data line 3\nPress any key!"},
    };
    int seed = 0;
    for (const auto& c : cases) {
        data_block_seed("table error " + std::to_string(++seed), c.lines);
        host(c.lines);
        data_set d;
        int result = 0;
        std::string screen = shown([&] {
            result = dataset_open(c.name, &d);
            if (result == 1) {
                double x;
                data_value_load_unchecked(&d, c.load_j, 1, &x);
            }
        });
        EXPECT_EQ(screen, c.screen) << c.lines[0];
        EXPECT_EQ(result, c.load_j ? 1 : -1);
        dataset_close(&d);
    }
    host();
    data_set d;
    EXPECT_EQ(shown([&] { EXPECT_EQ(data_table_open("NOWHERE", &d, 0), -1); }),
              "\nDATA NOWHERE not found in the edit field\nPress any key!");
}

TEST(data_table_value_missing, tells_missing_texts) {
    // The cases fit one rule: a text is missing if it is blank, or if it has a minus that ends it
    // or is followed by a blank. So 1- and - 5 are missing, while 5-3 and -5 are not, and abc is
    // left to be read as a number.
    struct {
        const char* text;
        int missing;
    } cases[] = {
        {"", 1},   {"   ", 1}, {"-", 1},    {"1-", 1},  {"- 5", 1}, {"--", 1},
        {"-5", 0}, {"5", 0},   {" -5 ", 0}, {"5-3", 0}, {"abc", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data_table_value_missing(c.text), c.missing) << c.text;
}

// ---- matrix files as data sets ----

// A matrix file of the current layout: r x c general matrix with 8-character row labels.
std::string matrix_bytes(int r, int c, int lr, int lc, int type,
                         const std::vector<std::string>& rows,
                         const std::vector<std::string>& columns,
                         const std::vector<double>& values) {
    // Both leading records are 128 bytes, filled with blanks. After them come the column labels of
    // lc bytes, then for each row a label of lr bytes and its doubles, with nothing between. A 2 x
    // 2 file with labels of 8 is thus 256 + 16 + 2 * 24 = 320 bytes.
    auto record = [](std::string s) {
        s.resize(128, ' ');
        return s;
    };
    std::string s =
        record("MATRIX62D " + std::to_string(r) + " " + std::to_string(c) + " 1 " +
               std::to_string(lr) + " " + std::to_string(lc) + " " + std::to_string(type));
    s += record("EXPRESSION");
    for (auto label : columns) {
        label.resize(lc, ' ');
        s += label;
    }
    for (int i = 0; i < r; ++i) {
        std::string label = rows[i];
        label.resize(lr, ' ');
        s += label;
        for (int k = 0; k < c; ++k)
            s += double_bytes(values[i * c + k]);
    }
    return s;
}

TEST_F(dataset_test, general_matrix_files_are_tables) {
    file_bytes_write(dir + "M.MAT", matrix_bytes(3, 2, 8, 10, 0, {"1991", "1992", "X"},
                                                 {"A B", "COLUMN2XYZ"}, {1, 2, 3, 4, 5, 6}));
    host();
    data_set d;
    ASSERT_EQ(dataset_open("m.mat", &d), 1);
    EXPECT_EQ(d.kind, dataset_kind_matrix);
    EXPECT_EQ(d.n, 3);
    EXPECT_EQ(d.m, 3);
    // The row labels become an extra first field, CASE, which makes three fields of two columns.
    // Blanks inside a column label are dropped, so A B becomes AB, and longer labels are cut to 8
    // characters.
    EXPECT_EQ(field_names(&d), (std::vector<std::string>{"CASE    ", "AB      ", "COLUMN2X"}));
    EXPECT_STREQ(d.types[0], "SA--");
    EXPECT_STREQ(d.types[1], "8A- ");
    EXPECT_EQ(active_list(&d), (std::vector<int>{1, 2}));
    // Row labels that are numbers load as numbers, 1991 and 1992, and the label X gives 0. CASE is
    // inactive all the same.
    EXPECT_EQ(all_values(&d), (std::vector<double>{1991, 1, 2, 1992, 3, 4, 0, 5, 6}));
    char text[16] = "unchanged";
    ASSERT_EQ(data_alpha_load(&d, 2, 0, text, sizeof text), 1);
    EXPECT_STREQ(text, "1992    ");
    // The load before this wrote into the buffer, so it is set again to show that the next one
    // leaves it alone.
    strcpy(text, "unchanged");
    EXPECT_EQ(shown([&] { EXPECT_EQ(data_alpha_load(&d, 2, 1, text, sizeof text), 1); }),
              "\nOnly CASE to be used as string variable!\nPress any key!");
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(active_name(), "");
    dataset_close(&d);
}

TEST_F(dataset_test, unsuitable_matrix_files_are_refused) {
    std::string good = matrix_bytes(2, 2, 8, 8, 0, {"R1", "R2"}, {"A", "B"}, {1, 2, 3, 4});
    // The damaged headers replace the first bytes of a good file of 320 bytes. Three rows would
    // need 344, one byte less than 320 is also too short, and 100 bytes do not even hold the first
    // record. A negative count must be refused before any size is worked out from it.
    struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"symmetric", matrix_bytes(2, 2, 8, 8, 10, {"R1", "R2"}, {"A", "B"}, {1, 2, 3, 4})},
        {"row labels of 6", matrix_bytes(2, 2, 6, 8, 0, {"R1", "R2"}, {"A", "B"}, {1, 2, 3, 4})},
        {"earlier layout", "MATRIX62 " + good.substr(9)},
        {"truncated", good.substr(0, good.size() - 1)},
        {"rows beyond the file", "MATRIX62D 3" + good.substr(11)},
        {"negative columns", "MATRIX62D 2 -2" + good.substr(13)},
        {"header cut", good.substr(0, 100)},
    };
    for (const auto& c : cases) {
        file_bytes_write(dir + "BAD.M", c.bytes);
        host();
        data_set d;
        EXPECT_EQ(shown([&] { EXPECT_EQ(dataset_open("BAD.M", &d), -1) << c.label; }),
                  "\n" + dir + "BAD.M is not a (suitable) matrix file!\nPress any key!")
            << c.label;
        dataset_close(&d);
    }
    host();
    data_set d;
    // A file that does not exist gets its own message, apart from one that exists but cannot be
    // used.
    EXPECT_EQ(shown([&] { EXPECT_EQ(dataset_open("NONE.M", &d), -1); }),
              "\nMatrix file " + dir + "NONE.M not found!\nPress any key!");
}

} // namespace

// A program that ends in the middle of its work (the answer N, an unattended selection error)
// ends through process_exit: values saved before it reach the file, as a C program's exit
// writes out its streams.
TEST_F(dataset_test, values_saved_before_an_early_end_reach_the_file) {
    file_bytes_write(dir + "F.SVO", small_file(3));
    host();
    // process_exit ends the process that calls it, so the work is done in a child and the parent
    // looks at the file afterwards.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        data_set d;
        // _exit leaves without writing out buffers, and 3 and 4 differ from the 1 of process_exit,
        // so the status tells which step failed.
        if (dataset_open("F", &d) != 1) _exit(3);
        all_values(&d); // the records are read first, so the saves stay in the buffer
        for (int j = 1; j <= 3; ++j)
            if (data_value_save(&d, j, 1, 40 + j) != 1) _exit(4);
        process_exit(1); // without dataset_close
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    data_set d;
    ASSERT_EQ(dataset_open_readonly("F", &d), 1);
    // Only field 1 was saved, as 40 + j, so 41, 42 and 43 must be in the file while AGED and W
    // keep their values.
    EXPECT_EQ(all_values(&d), (std::vector<double>{101, 41, 1, 102, 42, 1, 103, 43, 1}));
    dataset_close(&d);
}
