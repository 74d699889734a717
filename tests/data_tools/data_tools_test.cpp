// The data tools end to end through the velmo program: CSV import, status and export round
// trips, refused CSV files and field lists with their exact messages (and no file left
// behind), the bytes of a created file, extending, and showing a matrix file.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

namespace {

// Runs the real program and judges it from outside: exit status, the two output streams and the
// files left in the scratch directory. Status 2 goes with input or arguments that are refused,
// status 1 with a failure of the system around the tool.
struct data_tools_test : e2e_test {
    // Runs velmo with the arguments in the scratch directory.
    e2e_result velmo(const std::vector<std::string>& args) {
        // Relative file names in the arguments land in the scratch directory, so listing it shows
        // each file a tool leaves there.
        e2e_run_options options;
        options.cwd = dir;
        return e2e_program_run(e2e_velmo_path(), args, options);
    }
};

// Low byte first: 7 becomes 07 00 and 32767 becomes ff 7f. The braces build the string from two
// characters, so a zero byte is kept and does not end it.
std::string le16(int v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

// The value is shifted as unsigned, so a negative number gives its two's complement bytes. For
// example, 64 becomes 40 00 00 00.
std::string le32(int32_t v) {
    std::string s;
    for (int b = 0; b < 4; ++b)
        s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xff);
    return s;
}

// Writes the bit pattern of the double, low byte first: 1.0 is 3ff0000000000000 in hexadecimal, so
// six zero bytes come first, then f0 and 3f. The cast to char keeps the low eight bits, so no mask
// is needed.
std::string le64(double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    std::string s;
    for (int b = 0; b < 8; ++b)
        s += static_cast<char>(bits >> (8 * b));
    return s;
}

// A CSV file with a byte order mark, CRLF line ends, quoted cells with separators, quotes and
// a line end, empty cells, and columns of each chosen type.
const std::string mixed_csv = "\xef\xbb\xbf"
                              "ID,CITY,POP,SHARE,NOTE\r\n"
                              "1,\"Helsinki, city\",658457,0.123,\"say \"\"hi\"\"\"\r\n"
                              "2,Espoo,-292,0.5,\r\n"
                              "254,\"Tam\r\npere\",,-1.25e-3,\" lead\"\r\n"
                              ",,7,,x\r\n";

// Import, status and export are checked against each other, and a second import of the exported
// text shows that nothing was lost on the way.
TEST_F(data_tools_test, import_status_export_round_trip) {
    ASSERT_EQ(e2e_file_write(path("mixed.csv"), mixed_csv), 1);
    e2e_result r =
        velmo({"data", "import", "mixed.csv", "MIXED", "--text", "Four towns", "--compact"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MIXED.SVO: 4 observations, 5 fields\n");
    EXPECT_EQ(r.err, "");

    r = velmo({"data", "status", "MIXED"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --compact, ID fits one byte because its largest value is 254, POP and SHARE need
    // doubles, and texts are as wide as their longest cell: "Helsinki, city" has 14 characters,
    // say "hi" has 8. That makes 1 + 14 + 8 + 8 + 8 = 39 bytes in use; the other 64 bytes and 16
    // of the 21 slots are spare.
    EXPECT_EQ(r.out, "MIXED.SVO\n"
                     "  observations   4\n"
                     "  fields         5 of 21 slots\n"
                     "  record length  103 bytes, 39 in use\n"
                     "  name area      64 characters\n"
                     "  type strings   4 characters\n"
                     "  text lines     1 of 72 characters\n"
                     "     1  Four towns\n"
                     "  field  name      type      position  length  text\n"
                     "      1  ID        \"1A- \"           0       1\n"
                     "      2  CITY      \"SA- \"           1      14\n"
                     "      3  POP       \"8A- \"          15       8\n"
                     "      4  SHARE     \"8A- \"          23       8\n"
                     "      5  NOTE      \"SA- \"          31       8\n");

    r = velmo({"data", "export", "MIXED"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Export writes its own form: no byte order mark, plain line ends between rows, -1.25e-3 as
    // -0.00125, and quotes where a cell needs them, as for the leading blank of " lead". The CR
    // and LF inside the quoted city belong to the value and stay.
    const std::string exported = "ID,CITY,POP,SHARE,NOTE\n"
                                 "1,\"Helsinki, city\",658457,0.123,\"say \"\"hi\"\"\"\n"
                                 "2,Espoo,-292,0.5,\n"
                                 "254,\"Tam\r\npere\",,-0.00125,\" lead\"\n"
                                 ",,7,,x\n";
    EXPECT_EQ(r.out, exported);

    // The exported file imports to the same values: exporting it again gives the same text.
    r = velmo({"data", "export", "MIXED", "again.csv", "--crlf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // This import leaves out --compact, so ID is stored as a double this time; the exported text
    // must not depend on the storage type.
    ASSERT_EQ(velmo({"data", "import", "again.csv", "AGAIN"}).status, 0);
    r = velmo({"data", "export", "AGAIN"});
    EXPECT_EQ(r.out, exported);
    // The listing also shows that no temporary file stays behind.
    EXPECT_EQ(e2e_dir_entries(dir),
              (std::set<std::string>{"mixed.csv", "MIXED.SVO", "again.csv", "AGAIN.SVO"}));
}

// The example data of the repository imports and exports unchanged.
TEST_F(data_tools_test, example_cities_round_trip) {
    const std::string csv = std::string(VELMO_SOURCE_DIR) + "/examples/data/CITIES.csv";
    e2e_result r = velmo({"data", "import", csv, "CITIES"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CITIES.SVO: 10 observations, 5 fields\n");
    // The comparison is byte for byte, so CITIES.csv has to be kept in the form export writes: no
    // byte order mark, LF line ends and no needless quotes.
    EXPECT_EQ(velmo({"data", "export", "CITIES"}).out, e2e_file_read(csv));
}

// Numbers stored in each type read back exactly: the exported text is the shortest that
// gives the stored single or double again.
TEST_F(data_tools_test, numbers_exported_to_their_storage_precision) {
    // B and S hold the ends of their types: 0 and 254 for one byte, -32768 and 32766 for two,
    // since 32767 stands for a missing value there. 16777217 is 2^24 + 1, which a single cannot
    // hold.
    ASSERT_EQ(e2e_file_write(path("n.csv"), "B,S,F,D\n0,-32768,0.1,0.1\n"
                                            "254,32766,1e37,1e-300\n"
                                            "7,5,16777217,0.30000000000000004\n"),
              1);
    // The type of F is forced because the automatic choice for 0.1 would be a double; the other
    // columns get the smallest type that holds them.
    e2e_result r = velmo({"data", "import", "n.csv", "N", "--type", "F:4", "--compact"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = velmo({"data", "status", "N"});
    EXPECT_NE(r.out.find("1  B         \"1A- \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2  S         \"2A- \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3  F         \"4A- \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4  D         \"8A- \""), std::string::npos) << r.out;
    r = velmo({"data", "export", "N"});
    // 16777217 comes back as 16777216, the single it was rounded to. The 0.1 in F is printed as
    // 0.1 and not with the digits of its widened double, and D keeps all 17 digits of
    // 0.30000000000000004.
    EXPECT_EQ(r.out, "B,S,F,D\n0,-32768,0.1,0.1\n254,32766,1e+37,1e-300\n"
                     "7,5,16777216,0.30000000000000004\n");
}

// Columns of numbers are type 8 unless --compact asks for the smallest type, so that a value
// computed into them later keeps its fraction and its size.
TEST_F(data_tools_test, numbers_are_doubles_unless_compact_asks) {
    // T fits one byte, the -5 in S asks for two, and the 0.5 in X asks for a double, so --compact
    // gives three outcomes that can be told apart.
    ASSERT_EQ(e2e_file_write(path("t.csv"), "T,S,X\n67,-5,0.5\n254,7,1\n"), 1);
    struct {
        std::vector<std::string> options;
        const char* types[3];
    } cases[] = {
        {{}, {"8A- ", "8A- ", "8A- "}},
        {{"--compact"}, {"1A- ", "2A- ", "8A- "}},
        {{"--compact", "--type", "T:8"}, {"8A- ", "2A- ", "8A- "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.size());
        // The rows of the table write the same data file, hence --replace.
        std::vector<std::string> args = {"data", "import", "t.csv", "T", "--replace"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(velmo(args).status, 0);
        const std::string status = velmo({"data", "status", "T"}).out;
        // Names padded to the 8 columns of the status table plus the two blanks before the type,
        // so that the match covers the whole name.
        const char* names[] = {"T         ", "S         ", "X         "};
        for (int k = 0; k < 3; ++k)
            EXPECT_NE(
                status.find(std::to_string(k + 1) + "  " + names[k] + "\"" + c.types[k] + "\""),
                std::string::npos)
                << status;
    }
    // Degrees Fahrenheit to Celsius in the imported field keep their fraction.
    ASSERT_EQ(velmo({"data", "import", "t.csv", "T", "--replace"}).status, 0);
    // The result goes back into the field it was read from. In a one-byte field, 19.44 could not
    // keep its fraction.
    ASSERT_EQ(e2e_field_write(path("f.edt"), {" VAR T=(T-32)*5/9 TO T"}), 1);
    e2e_result r = e2e_velmo_run(path("f.edt"), {"--unattended"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The header and the two observations make three lines; the checks below index the last two.
    const std::vector<std::string> rows = e2e_lines(velmo({"data", "export", "T"}).out);
    ASSERT_EQ(rows.size(), 3u);
    // Exact equality works because export prints enough digits to give the same double again. The
    // expected value is computed in the same order as the command, since another order could round
    // differently.
    EXPECT_EQ(std::stod(rows[1].substr(0, rows[1].find(','))), (67.0 - 32) * 5 / 9);
    EXPECT_EQ(std::stod(rows[2].substr(0, rows[2].find(','))), (254.0 - 32) * 5 / 9);
}

// R's write.csv writes row names under an empty first header cell: the column is named ROW,
// or ROW with the first number not taken, and the import says so. An empty name elsewhere is
// refused as before, and --rename names the column as the user wants.
TEST_F(data_tools_test, row_names_of_write_csv_are_named_row) {
    struct {
        const char* label;
        std::string header;
        std::vector<std::string> options;
        std::string exported_header;
        std::string note;
    } cases[] = {
        {"row names", "\"\",\"X\",\"NAME\"", {}, "ROW,X,NAME", "ROW"},
        {"row taken", "\"\",ROW,NAME", {}, "ROW2,ROW,NAME", "ROW2"},
        {"row and row2 taken", ",ROW2,ROW", {}, "ROW3,ROW2,ROW", "ROW3"},
        {"renamed by the user", "\"\",X,NAME", {"--rename", "=ID"}, "ID,X,NAME", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The row names are quoted numbers and are stored as numbers, so they come back without
        // quotes. NA in the numeric second column becomes an empty cell.
        ASSERT_EQ(e2e_file_write(path("r.csv"), c.header + "\n\"1\",1.5,\"a\"\n\"2\",NA,\"b\"\n"),
                  1);
        std::vector<std::string> args = {"data", "import", "r.csv", "R", "--replace"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e_result r = velmo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The note goes to standard output ahead of the usual result line and does not change the
        // status. It is absent when the user has named the column: in --rename =ID the old name
        // before the = is empty.
        const std::string note =
            c.note.empty()
                ? ""
                : "r.csv: column 1 has no name (R's row names): it is named " + c.note + "\n";
        EXPECT_EQ(r.out, note + "R.SVO: 2 observations, 3 fields\n");
        EXPECT_EQ(velmo({"data", "export", "R"}).out, c.exported_header + "\n1,1.5,a\n2,,b\n");
    }
    // An unnamed first column that is also the sole column is not taken for row names and is
    // refused.
    ASSERT_EQ(e2e_file_write(path("one.csv"), "\"\"\n1\n"), 1);
    e2e_result r = velmo({"data", "import", "one.csv", "ONE"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velmo data import: one.csv: column 1 has no name\n");
}

// The smallest numbers: a subnormal double is a number for type 8 as for the automatic type,
// and a number whose single would be 0 is refused for type 4, not stored as 0.
TEST_F(data_tools_test, numbers_below_the_normal_range) {
    // 1e-320 lies below the smallest normal double, about 2.2e-308, and 1e-40 below the smallest
    // normal single, yet both can be stored with fewer digits. 1e-50 is less than half the
    // smallest single, so it would round to 0. A written 0 is accepted, so the refusal is about
    // the lost value and not about the result being zero.
    struct {
        const char* label;
        std::string value;
        std::vector<std::string> options;
        std::string exported; // empty: refused with message
        std::string message = "";
    } cases[] = {
        {"subnormal double, type 8", "1e-320", {"--type", "P:8"}, "1e-320"},
        {"subnormal double, automatic type", "1e-320", {}, "1e-320"},
        {"negative subnormal double", "-4.9e-324", {"--type", "P:8"}, "-5e-324"},
        {"subnormal single, type 4", "1e-40", {"--type", "P:4"}, "1e-40"},
        {"zero, type 4", "0", {"--type", "P:4"}, "0"},
        {"no single but 0, type 4",
         "1e-50",
         {"--type", "P:4"},
         "",
         "line 2, column P: \"1e-50\" does not fit type 4 (its single would be 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(e2e_file_write(path("p.csv"), "P,Q\n" + c.value + ",1\n"), 1);
        std::vector<std::string> args = {"data", "import", "p.csv", "P", "--replace"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e_result r = velmo(args);
        // An empty exported text marks a refused row, which is judged by its message and skips the
        // export.
        if (c.exported.empty()) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "velmo data import: p.csv: " + c.message + "\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(velmo({"data", "export", "P"}).out, "P,Q\n" + c.exported + ",1\n");
    }
}

// A data file the user may not write is not replaced by any tool: the reason is said and the
// file stays as it was, with its mode.
TEST_F(data_tools_test, a_file_the_user_may_not_write_is_refused) {
    ASSERT_EQ(e2e_file_write(path("a.csv"), "A\n1\n"), 1);
    ASSERT_EQ(velmo({"data", "import", "a.csv", "RO"}).status, 0);
    // The file is made with normal permissions first and protected afterwards, since the tool has
    // to be able to create it.
    ASSERT_EQ(chmod(path("RO.SVO").c_str(), 0444), 0);
    const std::string before = e2e_file_read(path("RO.SVO"));
    e2e_run_options options;
    options.cwd = dir;
    // Mode bits alone do not stop a process run as root, so the child goes through this set-up
    // before the tool starts.
    options.child_setup = e2e_permissions_obeyed;
    // Each of these writes to an existing file. The import needs --replace here, or it would stop
    // earlier with the message that the file exists and status 2.
    const std::vector<std::string> cases[] = {
        {"extend", "RO", "2"},
        {"update", "RO", "A", "B"},
        {"import", "a.csv", "RO", "--replace"},
        {"create", "RO", "--fields", "X:8", "--replace"},
    };
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(c[0]);
        std::vector<std::string> args = {"data"};
        args.insert(args.end(), c.begin(), c.end());
        e2e_result r = e2e_program_run(e2e_velmo_path(), args, options);
        // Status 1, not 2: the arguments are in order, it is the system that refuses the write.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velmo data " + c[0] + ": cannot write RO.SVO: Permission denied\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(e2e_file_read(path("RO.SVO")), before);
        struct stat st;
        // A tool that wrote a new file and moved it over the old one could leave the bytes right
        // but the mode changed, so the mode is checked on its own.
        ASSERT_EQ(stat(path("RO.SVO").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"a.csv", "RO.SVO"}));
    }
    // Reading it is as before.
    EXPECT_EQ(e2e_program_run(e2e_velmo_path(), {"data", "export", "RO"}, options).out, "A\n1\n");
}

// A CSV file or option that is refused, with its message.
struct refusal_case {
    const char* label;
    std::string csv;
    // Appended after the import arguments, so options follow the file names.
    std::vector<std::string> options;
    // The text after "velmo data import: bad.csv: "; the test adds that prefix and the line end.
    std::string message;
};

// A CSV header of columns C1 .. Cn.
std::string numbered_header(int n) {
    // For n = 3 this gives C1,C2,C3. Even C100000 has 7 characters, so the limit of 8 on names is
    // not what refuses a wide header.
    std::string header;
    for (int k = 1; k <= n; ++k)
        header += (k > 1 ? ",C" : "C") + std::to_string(k);
    return header;
}

// A CSV row of n texts of length characters each.
std::string text_row(int n, size_t length) {
    // text_row(2, 3) gives ttt,ttt. Cells without quotes or digits make the width of the row the
    // sole thing that can be wrong with it.
    std::string row;
    for (int k = 0; k < n; ++k)
        row += (k > 0 ? "," : "") + std::string(length, 't');
    return row;
}

// Each refusal must give status 2, exactly one message, nothing on standard output and no data
// file.
TEST_F(data_tools_test, bad_csv_refused_with_its_message) {
    const refusal_case cases[] = {
        {"long_name",
         "ID,POPULATION\n1,2\n",
         {},
         "column 2: the name \"POPULATION\" is longer than 8 characters (see --cut-names and "
         "--rename)"},
        {"duplicate",
         "A,B,A\n1,2,3\n",
         {},
         "column 3: the name \"A\" is already the name of column 1 (see --cut-names and --rename)"},
        {"duplicate_renamed",
         "A,B\n1,2\n",
         {"--rename", "B=A"},
         "column 2: the name \"A\" is already the name of column 1 (see --cut-names and --rename)"},
        {"no_name", "A,,C\n1,2,3\n", {}, "column 2 has no name"},
        {"blank_in_name",
         "A B,C\n1,2\n",
         {},
         "column 1: the name \"A B\" holds a blank, a comma or a control character"},
        {"ragged_short", "A,B\n1,2\n\n3\n", {}, "line 4 has 1 cell, the header has 2"},
        {"ragged_after_quoted_line_end",
         "A,B\n1,\"x\ny\"\n1,2,3\n",
         {},
         "line 4 has 3 cells, the header has 2"},
        {"ragged_crlf_bom",
         "\xef\xbb\xbf"
         "A,B\r\n1,2\r\n3,4,5\r\n",
         {},
         "line 3 has 3 cells, the header has 2"},
        {"stray_quote", "A,B\n1,x\"y\n", {}, "line 2: malformed quoting"},
        {"open_quote", "A,B\n1,2\n3,\"xy\n", {}, "line 3: a quoted cell is not closed"},
        {"empty_file", "", {}, "no header row"},
        {"forced_type_text",
         "A,B\n1,2\n3,x\n",
         {"--type", "B:2"},
         "line 3, column B: \"x\" does not fit type 2"},
        {"forced_type_range",
         "A,B\n1,255\n",
         {"--type", "B:1"},
         "line 2, column B: \"255\" does not fit type 1"},
        {"forced_single_range",
         "A\n2e37\n",
         {"--type", "A:4"},
         "line 2, column A: \"2e37\" does not fit type 4"},
        {"forced_text_length",
         "A\nabcd\n",
         {"--type", "A:S3"},
         "line 2, column A: \"abcd\" is longer than 3 characters"},
        {"type_unknown_column", "A\n1\n", {"--type", "Q:4"}, "--type: no column is named \"Q\""},
        {"type_bad",
         "A\n1\n",
         {"--type", "A:5"},
         "--type wants COLUMN:TYPE with TYPE 1, 2, 4, 8, S or S<length>, not \"A:5\""},
        {"rename_unknown", "A\n1\n", {"--rename", "Q=R"}, "--rename: no column is named \"Q\""},
        // Rows no data file can hold are refused as soon as they are seen, whatever follows.
        {"header_wider_than_a_data_file",
         numbered_header(100000) + "\n",
         {},
         "line 1: more than 949 cells: a data file holds at most 949 fields (with a name area of "
         "this width, see --name-width)"},
        {"header_wider_with_short_names",
         numbered_header(5042) + "\n",
         {"--name-width", "8"},
         "line 1: more than 5041 cells: a data file holds at most 5041 fields (with a name area "
         "of this width, see --name-width)"},
        {"cell_longer_than_a_record",
         "A\n1\n" + std::string(10 * 1024 * 1024, 'x') + "\n",
         {},
         "line 3: a cell longer than 32767 characters, the longest text of a data file"},
        {"row_longer_than_a_record",
         numbered_header(40) + "\n" + text_row(40, 1000) + "\n",
         {},
         "line 2: the row takes more than 32767 bytes, the longest record of a data file"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(e2e_file_write(path("bad.csv"), c.csv), 1);
        std::vector<std::string> args = {"data", "import", "bad.csv", "BAD"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e_result r = velmo(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "velmo data import: bad.csv: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
        // Not even a partly written BAD.SVO may remain beside the CSV file.
        EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"bad.csv"});
    }
}

TEST_F(data_tools_test, names_cut_and_numbered_on_request) {
    ASSERT_EQ(e2e_file_write(path("l.csv"), "POPULATION,POPULATIONS,X,POPULAT2\n1,2,3,4\n"), 1);
    // The rename gives the third column a name that is itself already taken after the cut, so
    // cutting and renaming have to be resolved together.
    e2e_result r = velmo({"data", "import", "l.csv", "L", "--cut-names", "--rename", "X=POPULATI"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = velmo({"data", "export", "L"});
    // POPULATION is cut to POPULATI. POPULATIONS gives the same eight characters, so its last one
    // is replaced by a number: POPULAT2. The renamed column also wants POPULATI and gets POPULAT3,
    // and the real POPULAT2 finds its own name taken and ends as POPULAT4.
    EXPECT_EQ(r.out, "POPULATI,POPULAT2,POPULAT3,POPULAT4\n1,2,3,4\n");

    // Short names are numbered on their own name; thousands of repeats are numbered at once.
    std::string header = "A,A,A,A2";
    // With the four columns before them, this makes 904, under the limit of 949 fields at the
    // default name width.
    for (int k = 0; k < 900; ++k)
        header += ",B";
    // The file has a header and no rows; an import of no observations succeeds.
    ASSERT_EQ(e2e_file_write(path("s.csv"), header + "\n"), 1);
    r = velmo({"data", "import", "s.csv", "S", "--cut-names"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = velmo({"data", "export", "S"});
    // The third A becomes A3, as A2 has been given to the second. The column that was really
    // called A2 then finds its name taken and gets a number of its own, A22.
    EXPECT_EQ(r.out.substr(0, 30), "A,A2,A3,A22,B,B2,B3,B4,B5,B6,B");
    EXPECT_NE(r.out.find(",B900\n"), std::string::npos);
}

TEST_F(data_tools_test, existing_file_kept_unless_replaced) {
    ASSERT_EQ(e2e_file_write(path("a.csv"), "A\n1\n"), 1);
    ASSERT_EQ(velmo({"data", "import", "a.csv", "A"}).status, 0);
    // The source changes between the imports, so the exported value tells which of them reached
    // the data file.
    ASSERT_EQ(e2e_file_write(path("a.csv"), "A\n2\n"), 1);
    e2e_result r = velmo({"data", "import", "a.csv", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velmo data import: A.SVO exists (use --replace to replace it)\n");
    // The refused import left the first value in place.
    EXPECT_EQ(velmo({"data", "export", "A"}).out, "A\n1\n");
    ASSERT_EQ(velmo({"data", "import", "a.csv", "A", "--replace"}).status, 0);
    EXPECT_EQ(velmo({"data", "export", "A"}).out, "A\n2\n");
    EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"a.csv", "A.SVO"}));
}

TEST_F(data_tools_test, the_extension_is_added_to_the_name_not_the_directory) {
    // The directory "." holds a dot itself. Looking for an extension in the whole path would find
    // that dot and leave .SVO off.
    ASSERT_EQ(velmo({"data", "create", "AB", "--fields", "X:2", "--data-dir", "."}).status, 0);
    EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"AB.SVO"});
    e2e_result r = velmo({"data", "status", "AB", "--data-dir", "."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 9), "./AB.SVO\n");
    // A directory given with its slash does not get a second one in the path.
    EXPECT_EQ(velmo({"data", "extend", "AB", "2", "--data-dir", "./"}).out,
              "./AB.SVO: 2 observations\n");
}

TEST_F(data_tools_test, a_header_claiming_more_text_lines_than_the_file_holds_is_judged_alike) {
    ASSERT_EQ(velmo({"data", "create", "T", "--fields", "X:2", "--text", "one line"}).status, 0);
    std::string bytes = e2e_file_read(path("T.SVO"));
    // Makes sure the 64-byte header is there before bytes inside it are replaced.
    ASSERT_GT(bytes.size(), 64u);
    // Offset 30 is the count of text lines: it follows the 14 characters of the mark, four 16-bit
    // values, the 32-bit observation count at 22 and two more 16-bit values. The claimed lines
    // would take 32767 * 72 = 2359224 bytes.
    bytes.replace(30, 2, le16(32767)); // text lines: 32767 of 72 bytes, far past the end
    ASSERT_EQ(e2e_file_write(path("T.SVO"), bytes), 1);
    const std::string refused = "T.SVO is not a Velmo data file!";
    // Two tools that read and one that writes; they must agree on what is a data file, or extend
    // could alter a file that status calls invalid.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"data", "status", "T"},
                                                 {"data", "export", "T"},
                                                 {"data", "extend", "T", "1"}}) {
        e2e_result r = velmo(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_NE(r.err.find(refused), std::string::npos) << args[1] << ": " << r.err;
    }
    ASSERT_EQ(e2e_field_write(path("f.edt"), {" STAT T"}), 1);
    e2e_result r = e2e_velmo_run(path("f.edt"), {"--unattended"});
    EXPECT_EQ(r.status, 1);
    // The same judgement reached through a command in an edit field: it shows as a report line
    // with the full path on standard output, and the status is 1 where the tools give 2.
    EXPECT_NE(r.out.find("@2@FILE OPEN@" + dir + "/" + refused + "@"), std::string::npos) << r.out;
    // The refused extend and the command left the file as it was.
    EXPECT_EQ(e2e_file_read(path("T.SVO")), bytes);
}

rlim_t tool_limit = 0; // for the child of tool_limit_set
int tool_limit_resource = RLIMIT_FSIZE;

// Given as child_setup, which takes no arguments, so the limit and its resource are passed through
// the two globals and must be set before each run. Soft and hard limit are both lowered; done in
// the test process itself, that could not be undone without privileges.
void tool_limit_set() {
    struct rlimit limit = {tool_limit, tool_limit};
    setrlimit(tool_limit_resource, &limit);
}

TEST_F(data_tools_test, a_full_disk_or_no_memory_is_a_failure_not_bad_input) {
    // A file size limit: the copy of the file cannot be written, or its new observations.
    ASSERT_EQ(velmo({"data", "create", "C", "--fields", "X:8"}).status, 0);
    // The values alone take 10000 * 8 = 80000 bytes, which sets the size of the two limits below.
    ASSERT_EQ(velmo({"data", "extend", "C", "10000"}).status, 0);
    e2e_run_options options;
    options.cwd = dir;
    options.child_setup = tool_limit_set;
    tool_limit_resource = RLIMIT_FSIZE;
    struct {
        rlim_t limit;
        // With 40 KiB, or 40960 bytes, even the existing 80000 bytes do not fit, so adding one
        // observation fails. With 200 KiB the failure comes from the new observations, whose
        // values need 800000 bytes more.
        const char* count;
    } cases[] = {{40 * 1024, "1"}, {200 * 1024, "100000"}};
    for (const auto& c : cases) {
        tool_limit = c.limit;
        e2e_result r = e2e_program_run(e2e_velmo_path(), {"data", "extend", "C", c.count}, options);
        EXPECT_EQ(r.status, 1) << c.count;
        // Passing the file size limit also raises SIGXFSZ, whose default action ends the process,
        // so this message can appear only when that signal does not kill the tool.
        EXPECT_EQ(r.err, "velmo data extend: cannot write C.SVO: File too large\n") << c.count;
    }
    // After both failures the file holds its old observations, and no partial copy lies beside it.
    EXPECT_NE(velmo({"data", "status", "C"}).out.find("observations   10000\n"), std::string::npos);
    EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"C.SVO"});

#if !defined(__SANITIZE_ADDRESS__)
    // Too little memory, at any limit from one under which velmo does not even load up to one
    // under which the import works: status 1 with velmo's message (or 127 from the loader).
    ASSERT_EQ(e2e_file_write(path("s.csv"), "A,B\n1,x\n3,y\n"), 1);
    // RLIMIT_AS bounds the address space. The address sanitizer reserves far more of it than these
    // limits allow, so this part is left out of such builds.
    tool_limit_resource = RLIMIT_AS;
    bool imported = false;
    // Climbs from 2 MiB in steps of 32 KiB and stops at the first import that works, so that
    // memory runs out at many different points of the program. The loop variable is the global
    // that the child reads.
    for (tool_limit = 2u << 20; !imported && tool_limit < (256u << 20); tool_limit += 32u << 10) {
        e2e_result r = e2e_program_run(e2e_velmo_path(), {"data", "import", "s.csv", "S"}, options);
        const std::string label = std::to_string(tool_limit >> 10) + " KiB: " + r.err;
        // Running out of memory must end in a normal exit, not in a crash or an abort.
        ASSERT_EQ(r.signal, 0) << label;
        imported = r.status == 0;
        // 127 comes from the loader before velmo has started, so there is no message of velmo to
        // check.
        if (r.status == 0 || r.status == 127) continue;
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.err.substr(0, 5), "velmo") << label;
    }
    // Without this the loop could pass by failing at every limit up to 256 MiB.
    EXPECT_TRUE(imported);
#endif
}

TEST_F(data_tools_test, tools_on_one_file_take_turns) {
    // Extends started together each add their observations; none is lost.
    ASSERT_EQ(e2e_file_write(path("a.csv"), "A\n1\n"), 1);
    ASSERT_EQ(velmo({"data", "import", "a.csv", "A"}).status, 0);
    // One result per thread, so the threads write to separate objects and need no lock.
    e2e_result results[4];
    std::vector<std::thread> tools;
    // The reference r is captured by reference and so names the array element itself, which
    // outlives the loop body.
    for (e2e_result& r : results)
        tools.emplace_back([this, &r] { r = velmo({"data", "extend", "A", "50000"}); });
    // The results may be read only after the threads have ended.
    for (std::thread& t : tools)
        t.join();
    for (const e2e_result& r : results)
        EXPECT_EQ(r.status, 0) << r.err;
    // One imported observation and four times 50000 make 200001. Two tools that both started from
    // the same old contents would lose one of the additions.
    EXPECT_NE(velmo({"data", "status", "A"}).out.find("observations   200001\n"),
              std::string::npos);

    // A file another program keeps locked is waited for, then left alone.
    int held = open(path("A.SVO").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // flock does not ask for write access, so a descriptor opened for reading can hold the
    // exclusive lock.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // The tool opens the file itself and so meets the lock as a separate program would. This call
    // takes the three seconds the tool waits before it gives up.
    e2e_result r = velmo({"data", "extend", "A", "1"});
    // Closing the descriptor gives up the lock, so the status call below is not held up.
    close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo data extend: A.SVO is in use by another velmo run or tool (waited 3 "
                     "seconds)\n");
    EXPECT_NE(velmo({"data", "status", "A"}).out.find("observations   200001\n"),
              std::string::npos);
    EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"a.csv", "A.SVO"}));
}

TEST_F(data_tools_test, created_file_byte_exact_and_extended) {
    // A record takes 2 + 3 bytes of fields and 2 spare bytes, 7 in all. A descriptor takes 18: two
    // 16-bit numbers, 4 characters of type and 10 of name. With three slots the records begin at
    // 64 + 3 * 18 = 118.
    e2e_result r = velmo({"data", "create", "T", "--fields", "ID:2,NAME:S3", "--spare-fields", "1",
                          "--spare-bytes", "2", "--name-width", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T.SVO: 2 fields\n");
    // Header: len 7, 3 slots, 2 fields, no observations, name area 10, head 8, no texts.
    std::string header = std::string("VELMO 62K DATA") + le16(0) + le16(7) + le16(3) + le16(2) +
                         le32(0) + le16(10) + le16(8) + le16(0) + le16(0) + le32(64) + le32(64) +
                         le32(64 + 3 * 18) + std::string(18, '\0');
    // Each descriptor is position, length, type and name. NAME begins at 2, after the two bytes of
    // ID. The unused third slot has zero numbers and blanks for its type and name.
    std::string descriptors = le16(0) + le16(2) + "2A- ID        " + le16(2) + le16(3) +
                              "SA- NAME      " + std::string(4, '\0') + std::string(14, ' ');
    ASSERT_EQ(e2e_file_read(path("T.SVO")), header + descriptors);

    r = velmo({"data", "extend", "T", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T.SVO: 2 observations\n");
    // The observation count is at offset 22; nothing else in the header changes when observations
    // are added, so the rest is compared as it was.
    header.replace(22, 4, le32(2));
    // An added observation starts out missing: 32767 in the two-byte number, blanks in the text
    // and zero bytes in the spare room, 7 bytes together.
    const std::string missing = le16(32767) + "   " + std::string(2, '\0');
    EXPECT_EQ(e2e_file_read(path("T.SVO")), header + descriptors + missing + missing);
    // Both the missing number and the blank text export as empty cells, so each observation is a
    // lone comma.
    EXPECT_EQ(velmo({"data", "export", "T"}).out, "ID,NAME\n,\n,\n");
    EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"T.SVO"});
}

// A tool's arguments that are refused, with the message.
struct argument_case {
    const char* label;
    // The whole command line after the program name, since the cases cover different tools.
    std::vector<std::string> args;
    // The complete message without its line end; unlike in refusal_case it includes the name of
    // the tool.
    std::string message;
};

TEST_F(data_tools_test, files_behind_links_are_written_through_them) {
    ASSERT_EQ(velmo({"data", "create", "REAL", "--fields", "A:1"}).status, 0);
    // The target is relative and is looked up from the directory of the link, so it names the file
    // beside it.
    ASSERT_EQ(symlink("REAL.SVO", path("LNK.SVO").c_str()), 0);
    e2e_result r = velmo({"data", "extend", "LNK", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "LNK.SVO: 2 observations\n");
    struct stat st;
    // lstat describes the link itself, where stat would follow it and report the regular file
    // behind.
    ASSERT_EQ(lstat(path("LNK.SVO").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The two observations added through the link are seen under the real name. A missing value in
    // a single column exports as an empty line.
    EXPECT_EQ(velmo({"data", "export", "REAL"}).out, "A\n\n\n");

    // A CSV file written to a link, and a data file imported over one with --replace.
    ASSERT_EQ(symlink("REAL.csv", path("out.csv").c_str()), 0);
    // REAL.csv does not exist yet, so the export has to create it through a link that points to
    // nothing.
    ASSERT_EQ(velmo({"data", "export", "REAL", "out.csv"}).status, 0);
    EXPECT_EQ(e2e_file_read(path("REAL.csv")), "A\n\n\n");
    ASSERT_EQ(e2e_file_write(path("b.csv"), "B\n7\n"), 1);
    // Replacing by a plain rename onto LNK.SVO would put a regular file in place of the link and
    // leave REAL.SVO with its old contents.
    ASSERT_EQ(velmo({"data", "import", "b.csv", "LNK", "--replace"}).status, 0);
    EXPECT_EQ(velmo({"data", "export", "REAL"}).out, "B\n7\n");
    for (const char* link : {"LNK.SVO", "out.csv"}) {
        ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(e2e_dir_entries(dir),
              (std::set<std::string>{"LNK.SVO", "REAL.SVO", "REAL.csv", "b.csv", "out.csv"}));
}

TEST_F(data_tools_test, bad_arguments_refused) {
    // A file that exists but does not start like a data file; it serves the cases of a wrong kind
    // of file and shows that a refusal alters nothing.
    ASSERT_EQ(e2e_file_write(path("JUNK.SVO"), "not a data file at all"), 1);
    // Several cases stand just past a limit: one spare byte on top of a text of 32767 makes the
    // record too long, and a name width of 7 is one under the least allowed. A file name without
    // an extension gets .SVO or .MAT, as the messages for missing files show.
    const argument_case cases[] = {
        {"create_type",
         {"data", "create", "C", "--fields", "A:S"},
         "velmo data create: --fields wants NAME:TYPE with TYPE 1, 2, 4, 8 or S<length>, not "
         "\"A:S\""},
        {"create_long",
         {"data", "create", "C", "--fields", "A:1,TOOLONGNAME:2"},
         "velmo data create: --fields: column 2: the name \"TOOLONGNAME\" is longer than 8 "
         "characters"},
        {"create_duplicate",
         {"data", "create", "C", "--fields", "A:1,A:2"},
         "velmo data create: --fields: column 2: the name \"A\" is already the name of column "
         "1"},
        {"create_room",
         {"data", "create", "C", "--fields", "A:S32767", "--spare-bytes", "1"},
         "velmo data create: --spare-bytes 1 makes records longer than 32767 bytes"},
        {"create_option",
         {"data", "create", "C", "--fields", "A:1", "--cut-names"},
         "velmo data create: unknown option --cut-names (see 'velmo help')"},
        {"extend_count",
         {"data", "extend", "JUNK", "-3"},
         "velmo data extend: K must be a number of observations from 0 to 2147483647, not "
         "\"-3\""},
        {"extend_missing",
         {"data", "extend", "NOPE", "2"},
         "velmo data extend: Cannot open Velmo data file NOPE.SVO!"},
        {"create_unaddressable",
         {"data", "create", "C", "--fields", "A:1,A=B:2"},
         "velmo data create: --fields: column 2: the name \"A=B\" holds \"=\", which ends the "
         "name of a specification"},
        {"extend_not_data",
         {"data", "extend", "JUNK", "3"},
         "velmo data extend: JUNK.SVO is not a Velmo data file!"},
        {"status_not_data",
         {"data", "status", "JUNK"},
         "velmo data status: JUNK.SVO is not a Velmo data file!"},
        {"export_missing",
         {"data", "export", "NONE"},
         "velmo data export: Cannot open Velmo data file NONE.SVO!"},
        {"number_option",
         {"data", "create", "C", "--fields", "A:1", "--name-width", "7"},
         "velmo data create: option --name-width wants a number from 8 to 1024, not \"7\""},
        {"unknown_tool",
         {"data", "frobnicate"},
         "velmo data: unknown subcommand \"frobnicate\" (see 'velmo help')"},
        {"matrix_missing",
         {"matrix", "show", "NONE"},
         "velmo matrix show: Matrix file NONE.MAT not found!"},
        {"matrix_junk",
         {"matrix", "show", "JUNK.SVO"},
         "velmo matrix show: JUNK.SVO is not a matrix file!"},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = velmo(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message + "\n");
        // No case may leave a C.SVO, so the arguments have to be judged before the file is made.
        EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"JUNK.SVO"});
        EXPECT_EQ(e2e_file_read(path("JUNK.SVO")), "not a data file at all");
    }
}

TEST_F(data_tools_test, matrix_shown_as_labelled_table) {
    // Header records are 128 characters long. The text is taken by value, so resizing pads the
    // copy and not the caller's string.
    auto record = [](std::string text) {
        text.resize(128, ' ');
        return text;
    };
    // A symmetric 2 x 2 matrix: row 0 stores one element, row 1 two.
    const std::string file = record("MATRIX62D 2 2 1 8 8 10") + record("CORR") +
                             "X       Y       " + "X       " + le64(1) + "Y       " + le64(-0.25) +
                             le64(1);
    // Two records of 128 bytes come first, then the two column labels of 8 bytes, then each row as
    // its label followed by its stored elements: 8 + 8 bytes for X and 8 + 16 for Y, 312 bytes in
    // all.
    ASSERT_EQ(e2e_file_write(path("CORR.M"), file), 1);
    e2e_result r = velmo({"matrix", "show", "CORR.M"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Columns of 8 (the label width), two blanks apart, after the row labels of 8.
    auto cells = [](std::string first, std::vector<std::string> values) {
        first.resize(8, ' ');
        // A value may have at most 8 characters: a longer one would make the unsigned difference
        // wrap round to a huge count.
        for (const std::string& v : values)
            first += "  " + std::string(8 - v.size(), ' ') + v;
        return first + "\n";
    };
    // The -0.25 in row X, column Y is not in the file. It is taken from row Y, column X, as type
    // 10 is symmetric.
    EXPECT_EQ(r.out, "CORR.M\n"
                     "  2 rows, 2 columns, type 10 (symmetric)\n"
                     "  expression CORR\n" +
                         cells("", {"X", "Y"}) + cells("X", {"1", "-0.25"}) +
                         cells("Y", {"-0.25", "1"}));

    // Labels of two-byte letters (A-umlaut, O-umlaut: 4 bytes) take their 2 columns, padded to
    // the 8 of the label width.
    const std::string two = "\xc3\x84\xc3\x96";
    // The label is 4 bytes long, so 4 blanks fill it to the 8 bytes the file stores.
    ASSERT_EQ(e2e_file_write(path("U.M"), record("MATRIX62D 1 1 1 8 8 0") + record("U") + two +
                                              "    " + two + "    " + le64(0.5)),
              1);
    r = velmo({"matrix", "show", "U.M"});
    ASSERT_EQ(r.status, 0) << r.err;
    // On output the padding counts columns: the label takes 2, so 6 blanks fill it up. Counting
    // its bytes would give 4 blanks and shift the table.
    EXPECT_EQ(r.out, "U.M\n  1 rows, 1 columns, type 0 (general)\n  expression U\n" +
                         std::string(8, ' ') + "  " + std::string(6, ' ') + two + "\n" + two +
                         std::string(6, ' ') + "  " + std::string(5, ' ') + "0.5\n");
}

// Missing values as the tools people export from write them: empty cells and, in a column of
// numbers, NA, NaN, nan, ., #N/A and NULL (or the texts of --missing); a column of numbers
// with other text in it is refused with the first line of it.
TEST_F(data_tools_test, missing_values_of_other_tools) {
    // As R's write.csv writes it: STAT then sees X = 1, 3.5 with one missing, mean 2.25.
    ASSERT_EQ(e2e_file_write(path("r.csv"), "X,W,NAME\n1,1,\"a\"\nNA,2,NA\n3.5,NaN,\"c\"\n"), 1);
    e2e_result r = velmo({"data", "import", "r.csv", "R", "--compact"});
    ASSERT_EQ(r.status, 0) << r.err;
    // NA becomes empty in X and stays as text in NAME, since what it means depends on the type of
    // its column.
    EXPECT_EQ(velmo({"data", "export", "R"}).out, "X,W,NAME\n1,1,a\n,2,NA\n3.5,,c\n");
    r = velmo({"data", "status", "R"});
    // The missing cell does not affect the choice of type: X is a double because of 3.5, while W
    // holds 1 and 2 beside its NaN and still fits one byte.
    EXPECT_NE(r.out.find("1  X         \"8A- \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2  W         \"1A- \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3  NAME      \"SA- \""), std::string::npos) << r.out;
    ASSERT_EQ(e2e_field_write(path("f.edt"), {" STAT R,CUR+1 VARS=X"}), 1);
    r = e2e_velmo_run(path("f.edt"), {"--unattended"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The command writes its results into the edit field, so they are read back from the file and
    // not from the program's output.
    const std::vector<std::string> field = e2e_field_read(path("f.edt"));
    EXPECT_TRUE(lines_hold(field, {" Variable: X", " N(missing)=1"})) << lines_text(field);
    // The missing value counts in N(missing) and takes no part in the extremes: the maximum is 3.5
    // in observation 3, not the large stored value of observation 2.
    EXPECT_TRUE(lines_hold(field, {" min=1        in obs.#1", " max=3.5      in obs.#3"}))
        << lines_text(field);
    // The mean is (1 + 3.5) / 2 = 2.25. Only the first 14 characters are compared, with the blanks
    // that show no further digits follow.
    EXPECT_EQ(line_starting(field, " mean=").substr(0, 14), " mean=2.25    ") << lines_text(field);

    // One number anywhere makes a column numeric, even after other text, and the first cell that
    // then fits neither kind is reported. A column without any number stays text and keeps NA and
    // the dot as they are. The texts of --missing replace the usual ones, so with "-" given, NA is
    // refused.
    struct {
        const char* label;
        std::string csv;
        std::vector<std::string> options;
        std::string exported; // empty: refused with message
        std::string message = "";
    } cases[] = {
        {"every missing text", "A,B\n1,NA\nNaN,.\nnan,#N/A\nNULL,2\n", {}, "A,B\n1,\n,\n,\n,2\n"},
        {"texts and missing texts", "A\nx\nNA\n.\n", {}, "A\nx\nNA\n.\n"},
        {"other text after numbers",
         "A\n1\nx\n3\n",
         {},
         "",
         "line 3, column A: \"x\" is neither a number nor a missing value, in a column of numbers "
         "(--type A:S keeps the column as text, --missing names the texts of missing values)"},
        {"other text before numbers",
         "A\n\"-\"\n2\n",
         {},
         "",
         "line 2, column A: \"-\" is neither a number nor a missing value, in a column of numbers "
         "(--type A:S keeps the column as text, --missing names the texts of missing values)"},
        {"missing texts given", "A\n1\n-\nn/a\n", {"--missing", "-,n/a"}, "A\n1\n\n\n"},
        {"missing texts given replace the others",
         "A\n1\nNA\n",
         {"--missing", "-"},
         "",
         "line 3, column A: \"NA\" is neither a number nor a missing value, in a column of "
         "numbers (--type A:S keeps the column as text, --missing names the texts of missing "
         "values)"},
        {"type 8 takes missing texts", "A\n1\nNA\n.\n", {"--type", "A:8"}, "A\n1\n\n\n"},
        {"type 8 refuses other text",
         "A\n1\nx\n",
         {"--type", "A:8"},
         "",
         "line 3, column A: \"x\" does not fit type 8"},
        {"text type keeps them", "A\n1\nNA\nx\n", {"--type", "A:S"}, "A\n1\nNA\nx\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(e2e_file_write(path("m.csv"), c.csv), 1);
        std::vector<std::string> args = {"data", "import", "m.csv", "M", "--replace"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Each case uses the same data file name, so --replace is needed for the cases that follow
        // a successful import.
        r = velmo(args);
        if (c.exported.empty()) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "velmo data import: m.csv: " + c.message + "\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(velmo({"data", "export", "M"}).out, c.exported);
    }
}

// Names are measured as they are kept, in bytes: a letter beyond ASCII takes 2 to 4, the
// message says so, and a cut never falls inside a letter. A name that no command could
// address is refused with the reason, or renamed.
TEST_F(data_tools_test, names_of_letters_beyond_ascii_and_unaddressable_names) {
    // Each of these letters is two bytes in UTF-8, so four of them fill the 8 bytes of a name and
    // a fifth is too many.
    const std::string a = "\xc3\x84", o = "\xc3\x96", u = "\xc3\x9c"; // A, O, U umlauts
    struct {
        const char* label;
        std::string header;
        // The rename A=B=AB shows that the old name may hold a = itself: it is split so that A=B
        // becomes AB.
        std::vector<std::string> options;
        std::string exported_header; // empty: refused with message
        std::string message = "";
    } cases[] = {
        {"five letters in ten bytes",
         a + o + u + a + o,
         {},
         "",
         "column 1: the name \"" + a + o + u + a + o +
             "\" takes 10 bytes, more than the 8 a field name holds (a letter beyond ASCII "
             "takes 2 to 4) (see --cut-names and --rename)"},
        {"four letters in eight bytes", a + o + u + a, {}, a + o + u + a},
        // aAOUAO is 11 bytes: cut to aAOU (7), not inside the second A; AOUAO and AOUAU both
        // become AOUA (8), the second numbered AOU2 (7).
        {"cut at whole letters",
         "a" + a + o + u + a + o + "," + a + o + u + a + o + "," + a + o + u + a + u,
         {"--cut-names"},
         "a" + a + o + u + "," + a + o + u + a + "," + a + o + u + "2"},
        {"equals sign",
         "A=B",
         {},
         "",
         "column 1: the name \"A=B\" holds \"=\", which ends the name of a specification (see "
         "--rename)"},
        {"parenthesis",
         "X(1)",
         {},
         "",
         "column 1: the name \"X(1)\" holds a parenthesis, which VARS reads as the role of a "
         "field (see --rename)"},
        {"number sign",
         "#N",
         {},
         "",
         "column 1: the name \"#N\" begins with \"#\", which names a field by its number (see "
         "--rename)"},
        {"renamed", "A=B,X(1),#N", {"--rename", "A=B=AB,X(1)=X1,#N=N"}, "AB,X1,N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The commas in the header separate columns, so their number plus one is the number of
        // cells the row needs; a row of another length would be refused for that instead.
        const size_t columns = std::count(c.header.begin(), c.header.end(), ',') + 1;
        std::string row = "1";
        for (size_t k = 1; k < columns; ++k)
            row += ",1";
        ASSERT_EQ(e2e_file_write(path("n.csv"), c.header + "\n" + row + "\n"), 1);
        std::vector<std::string> args = {"data", "import", "n.csv", "N", "--replace"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e_result r = velmo(args);
        if (c.exported_header.empty()) {
            // The import stops at the header, so the row of ones plays no part in these cases.
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "velmo data import: n.csv: " + c.message + "\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(velmo({"data", "export", "N"}).out, c.exported_header + "\n" + row + "\n");
    }
    // The status pads a name by its letters: AO takes 2 columns of the 8.
    ASSERT_EQ(e2e_file_write(path("s.csv"), a + o + ",B\n1,2\n"), 1);
    ASSERT_EQ(velmo({"data", "import", "s.csv", "S", "--compact"}).status, 0);
    e2e_result r = velmo({"data", "status", "S"});
    // The two letters take 2 columns, so 6 blanks fill the name column and 2 more separate it from
    // the type. Padding by bytes would give 6 blanks in all.
    EXPECT_NE(r.out.find("      1  " + a + o + "        \"1A- \""), std::string::npos) << r.out;
}

// A pipe or standard input ("-") is read once, as a stream.
TEST_F(data_tools_test, import_from_a_pipe) {
    e2e_run_options options;
    options.cwd = dir;
    options.input = "X,NAME\n1,a\n2.5,b\n";
    // "-" is the tool's own sign for standard input, while /dev/stdin is opened as a path; neither
    // can be read a second time from its start, as a regular file could.
    for (const char* source : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(source);
        e2e_result r = e2e_program_run(e2e_velmo_path(),
                                       {"data", "import", source, "P", "--replace"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "P.SVO: 2 observations, 2 fields\n");
        // The input is already in the form export writes, so it has to come back unchanged.
        EXPECT_EQ(velmo({"data", "export", "P"}).out, options.input);
    }
    // The second row is one cell short, so the refusal is found while the stream is being read.
    options.input = "X,NAME\n1\n";
    e2e_result r = e2e_program_run(e2e_velmo_path(), {"data", "import", "-", "Q"}, options);
    EXPECT_EQ(r.status, 2);
    // The message says standard input where it would otherwise give the file name.
    EXPECT_EQ(r.err, "velmo data import: standard input: line 2 has 1 cell, the header has 2\n");
    // The refused import leaves no Q.SVO, and nothing of the stream is kept in the directory.
    EXPECT_EQ(e2e_dir_entries(dir), std::set<std::string>{"P.SVO"});
}

} // namespace
