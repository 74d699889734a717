// Matrix files: the layout written byte for byte, files laid down byte for byte in both layouts,
// type detection, names and paths, and refused files.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/data/matrix_file.h"
#include "kit/frame/host_link.h"
#include "tests/data_select/select_host.h"

namespace {

// One 128-byte text record.
std::string record(const std::string& text) {
    // Longer text is cut and shorter text is filled with blanks, so the result is 128 bytes for
    // any input.
    std::string r = text.substr(0, 128);
    r.resize(128, ' ');
    return r;
}

// Little-endian doubles.
std::string doubles(std::initializer_list<double> values) {
    // Bytes are taken by shifting, low byte first, so the expected files do not depend on the byte
    // order of the machine. 1.0 becomes six zero bytes, then F0 and 3F.
    std::string bytes;
    for (double x : values) {
        uint64_t bits = std::bit_cast<uint64_t>(x);
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>(bits >> (8 * i));
    }
    return bytes;
}

// A loaded matrix and the load's result and messages.
struct loaded {
    int result = 0;
    std::vector<double> a;
    // The -9 presets are values that no case expects, so an output that the load leaves unset is
    // noticed.
    int m = -9, n = -9, lr = -9, lc = -9, type = -9;
    std::string row_labels, column_labels, expression, text, messages;
};

// Runs matrix_load with no blocks held and copies the results into strings and vectors, so that
// tests need not free anything.
loaded matrix_load_captured(const std::string& name) {
    loaded out;
    // matrix_load takes these pointers by reference and supplies the blocks itself when they are
    // null.
    double* a = nullptr;
    char* row_labels = nullptr;
    char* column_labels = nullptr;
    // The preset text would show up in a comparison if a successful load did not fill the buffer.
    char expression[matrix_expression_size] = "untouched";
    char text[matrix_expression_size] = "untouched";
    testing::internal::CaptureStdout();
    out.result = matrix_load(name.c_str(), a, out.m, out.n, row_labels, column_labels, out.lr,
                             out.lc, out.type, expression, text);
    out.messages = testing::internal::GetCapturedStdout();
    // Sizes and blocks are used only after success. Labels are copied by computed length, count
    // times width, so blanks inside or at the end are kept.
    if (out.result == 1) {
        out.a.assign(a, a + out.m * out.n);
        out.row_labels.assign(row_labels, static_cast<size_t>(out.m * out.lr));
        out.column_labels.assign(column_labels, static_cast<size_t>(out.n * out.lc));
        out.expression = expression;
        out.text = text;
    }
    // Runs after a failed load as well, since the pointers may be null or hold blocks by then.
    matrix_blocks_free(a, row_labels, column_labels);
    return out;
}

struct matrix_test : select_host {
    void SetUp() override {
        select_host::SetUp();
        open({"", " first comment line", " second", " END"});
    }
    // Saves with the messages captured; returns the result.
    int save(const std::string& name, const std::vector<double>& a, int m, int n,
             const char* row_labels, const char* column_labels, int lr, int lc, int type,
             const char* expression, int comments = 0, int first = 2,
             std::string* messages = nullptr) {
        // Messages are captured in every case and handed over only when the caller asks for them.
        testing::internal::CaptureStdout();
        int result = matrix_save(name.c_str(), a.data(), m, n, row_labels, column_labels, lr, lc,
                                 type, expression, comments, first);
        std::string text = testing::internal::GetCapturedStdout();
        if (messages != nullptr) *messages = text;
        return result;
    }
};

TEST_F(matrix_test, save_writes_the_layout_and_load_restores_the_matrix) {
    struct save_case {
        const char* label;
        int m, n;
        // Elements run down the columns here, but the file holds them row by row after each row
        // label: {1,2,3,4,5,6} as 2 by 3 is written as 1,3,5 and then 2,4,6.
        std::vector<double> a; // column by column
        const char* row_labels;
        const char* column_labels;
        // Type -1 asks save to detect the type. Type 10 given for a 1 by 2 matrix is stored as 0,
        // because only a square matrix can be symmetric. A negative comment count writes no
        // comment records, as 0 does.
        int lr, lc, type, comments;
        const char* expression;
        // The header gives rows, columns, the number of text records (comments plus the
        // expression), row label width, column label width and type. A symmetric matrix stores
        // each row only up to the diagonal, so the 3 by 3 case holds 1, 2 and 3 elements in its
        // rows. A diagonal matrix stores one element per row.
        std::string bytes;
        int stored_type;
    } cases[] = {
        {"symmetric_detected",
         3,
         3,
         {1, 0.5, -2, 0.5, 1, 0.25, -2, 0.25, 1},
         "x1x2x3",
         "X  Y  Z  ",
         2,
         3,
         -1,
         1,
         "CORR",
         record("MATRIX62D 3 3 2 2 3 10") + record("first comment line") + record("CORR") +
             "X  Y  Z  " + "x1" + doubles({1}) + "x2" + doubles({0.5, 1}) + "x3" +
             doubles({-2, 0.25, 1}),
         10},
        {"diagonal_detected",
         2,
         2,
         {4, 0, 0, 9},
         "ab",
         "PQ",
         1,
         1,
         -1,
         0,
         "MSN",
         record("MATRIX62D 2 2 1 1 1 20") + record("MSN") + "PQ" + "a" + doubles({4}) + "b" +
             doubles({9}),
         20},
        {"general_2x3",
         2,
         3,
         {1, 2, 3, 4, 5, 6},
         "r1r2",
         "c1c2c3",
         2,
         2,
         -1,
         2,
         "A B",
         record("MATRIX62D 2 3 3 2 2 0") + record("first comment line") + record("second") +
             record("A B") + "c1c2c3" + "r1" + doubles({1, 3, 5}) + "r2" + doubles({2, 4, 6}),
         0},
        {"general_given",
         2,
         2,
         {1, 0, 0, 1},
         "ab",
         "cd",
         1,
         1,
         0,
         -3,
         "",
         record("MATRIX62D 2 2 1 1 1 0") + record("") + "cd" + "a" + doubles({1, 0}) + "b" +
             doubles({0, 1}),
         0},
        {"symmetric_not_square_kept_general",
         1,
         2,
         {7, 8},
         "r",
         "uv",
         1,
         1,
         10,
         0,
         "E",
         record("MATRIX62D 1 2 1 1 1 0") + record("E") + "uv" + "r" + doubles({7, 8}),
         0},
        {"labels_missing_are_blanks",
         1,
         1,
         {3},
         nullptr,
         nullptr,
         2,
         3,
         0,
         0,
         "E",
         record("MATRIX62D 1 1 1 2 3 0") + record("E") + "   " + "  " + doubles({3}),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The case label doubles as the file name, and having no "." it gets ".MAT".
        ASSERT_EQ(save(c.label, c.a, c.m, c.n, c.row_labels, c.column_labels, c.lr, c.lc, c.type,
                       c.expression, c.comments),
                  1);
        std::string path = dir + c.label + ".MAT";
        EXPECT_EQ(file_bytes_read(path), c.bytes);
        // The expected bytes, compared with the file just above, also become a fuzz seed.
        fuzz_seed_write(c.label, c.bytes);

        loaded l = matrix_load_captured(c.label);
        ASSERT_EQ(l.result, 1) << l.messages;
        EXPECT_EQ(l.messages, "");
        EXPECT_EQ(l.m, c.m);
        EXPECT_EQ(l.n, c.n);
        EXPECT_EQ(l.lr, c.lr);
        EXPECT_EQ(l.lc, c.lc);
        // This is the type that was stored, which differs from the one passed in when save
        // detected or replaced it.
        EXPECT_EQ(l.type, c.stored_type);
        // The load rebuilds the full matrix column by column, so the upper triangle and the zeros
        // that were not stored must be back.
        EXPECT_EQ(l.a, c.a);
        // A null label pointer was saved as blanks, so count times width blanks come back.
        EXPECT_EQ(l.row_labels, c.row_labels ? c.row_labels : std::string(c.m * c.lr, ' '));
        EXPECT_EQ(l.column_labels,
                  c.column_labels ? c.column_labels : std::string(c.n * c.lc, ' '));
        // The expression's first word, and the whole text when asked for.
        std::string first_word = c.expression;
        // Without a blank, find gives npos and substr keeps the whole expression, which also
        // covers the empty one.
        EXPECT_EQ(l.expression, first_word.substr(0, first_word.find(' ')));
        EXPECT_EQ(l.text, c.expression);
    }
}

TEST_F(matrix_test, type_detection) {
    // A single element has no pairs off the diagonal and counts as diagonal. In the last case the
    // first pair is 0 and 0 but a later pair is 6 and 6, so a zero pair alone must not settle the
    // type as diagonal. In the case before it, a matching pair must not settle it as symmetric.
    struct {
        const char* label;
        int m, n;
        std::vector<double> a;
        int type;
    } cases[] = {
        {"not_square", 2, 3, {1, 0, 0, 1, 0, 0}, 0},
        {"symmetric", 3, 3, {1, 2, 3, 2, 1, 4, 3, 4, 1}, 10},
        {"diagonal", 3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}, 20},
        {"one_by_one", 1, 1, {5}, 20},
        {"asymmetric", 2, 2, {1, 2, 3, 1}, 0},
        {"asymmetric_after_symmetric_pair", 3, 3, {1, 2, 0, 2, 1, 5, 0, 0, 1}, 0},
        {"zero_pair_then_nonzero_pair", 3, 3, {1, 0, 6, 0, 1, 0, 6, 0, 1}, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matrix_type_detect(c.a.data(), c.m, c.n), c.type) << c.label;
}

TEST_F(matrix_test, comment_records_take_text_columns_at_most_128) {
    host_settings s = select_settings(dir);
    // The line length leaves room for the control column and 200 text columns, so the long line
    // fits in both halves of the test.
    s.line_length = 201;
    s.text_columns = 10;
    std::string long_line = " " + std::string(150, 'c') + "d";
    open_with(s, {"", long_line});
    ASSERT_EQ(save("NARROW", {1}, 1, 1, "r", "c", 1, 1, 0, "E", 1), 1);
    // Bytes 128 to 255 are the second record, which holds the comment. Ten text columns are taken
    // and the rest is blank.
    EXPECT_EQ(file_bytes_read(dir + "NARROW.MAT").substr(128, 128), record(std::string(10, 'c')));

    s.text_columns = 200;
    open_with(s, {"", long_line});
    ASSERT_EQ(save("WIDE", {1}, 1, 1, "r", "c", 1, 1, 0, "E", 1), 1);
    // With 200 text columns the record size is the limit: 128 of the 150 c characters are kept and
    // the d is never reached.
    EXPECT_EQ(file_bytes_read(dir + "WIDE.MAT").substr(128, 128), std::string(128, 'c'));
}

TEST_F(matrix_test, file_names_and_paths) {
    // Saving: ".MAT" only when the name holds no "." at all; "!" names the expression.
    struct {
        const char* name;
        std::string file;
        const char* expression;
    } saves[] = {
        {"PLAIN", "PLAIN.MAT", "PLAIN_EXPR"}, {"R.X", "R.X", "R_EXPR"},
        {"A.B.LONGER", "A.B.LONGER", "E"},    {"BANG!", "BANG.MAT", "BANG"},
        {"DOT.M!", "DOT.M", "DOT.M"},
    };
    for (const auto& c : saves) {
        SCOPED_TRACE(c.name);
        // For a name ending in "!" the expression passed in must be ignored in favour of the name
        // without the mark, so DOT.M! stores DOT.M.
        const char* given = std::string(c.name).back() == '!' ? "IGNORED" : c.expression;
        ASSERT_EQ(save(c.name, {2}, 1, 1, "r", "c", 1, 1, 0, given), 1);
        ASSERT_TRUE(std::filesystem::exists(dir + c.file));
        // No comments are saved, so the second record is the expression.
        EXPECT_EQ(file_bytes_read(dir + c.file).substr(128, 128), record(c.expression));
    }
    // A name holding a drive gets no directory in front.
    std::string absolute = dir + "ABS";
    ASSERT_EQ(save(absolute, {2}, 1, 1, "r", "c", 1, 1, 0, "E"), 1);
    EXPECT_TRUE(std::filesystem::exists(absolute + ".MAT"));

    // Loading: ".MAT" when no "." is among the last four characters (all but the first of a
    // shorter name).
    struct {
        const char* name;
        const char* file;
    } loads[] = {
        {"PLAIN", "PLAIN.MAT"},     {"AB.M", "AB.M"},
        {"AB.MATX", "AB.MATX.MAT"}, {"A.B", "A.B"},
        {".AB", ".AB.MAT"},         {"X.MAT", "X.MAT"},
        {"Q1", "Q1.MAT"},           {"LONG.NAMES", "LONG.NAMES.MAT"},
    };
    // The bytes are read before the loop, because its first pass removes PLAIN.MAT.
    std::string bytes = file_bytes_read(dir + "PLAIN.MAT");
    for (const auto& c : loads) {
        SCOPED_TRACE(c.name);
        file_bytes_write(dir + c.file, bytes);
        loaded l = matrix_load_captured(c.name);
        EXPECT_EQ(l.result, 1) << l.messages;
        // With the file gone, the second load names the path it looked for, which confirms the
        // rule and keeps this file from serving a later case.
        std::filesystem::remove(dir + c.file);
        EXPECT_EQ(matrix_load_captured(c.name).messages,
                  "\nMatrix file " + dir + c.file + " not found!\nPress any key!");
    }
    EXPECT_EQ(host_link.message_shadow, ' ');
}

TEST_F(matrix_test, earlier_layout_loads_through_its_record_numbers) {
    // Records: 1 header, 2 expression, 3 column labels, 4 row labels, 5 the elements column
    // by column.
    struct {
        const char* label;
        // The numbers are rows, columns, expression record, column label record and width, row
        // label record and width, element record, and type. They may be separated by blanks or
        // commas.
        const char* header;
        std::string elements;
        // Symmetric elements fill the upper triangle column by column: 1, then 2,3, then 4,5,6.
        // Mirrored, that gives the columns 1,2,4 and 2,3,5 and 4,5,6.
        std::vector<double> a;
    } cases[] = {
        {"early_general",
         "MATRIX62 2 3 2 3 2 4 1 5 0",
         doubles({1, 2, 3, 4, 5, 6}),
         {1, 2, 3, 4, 5, 6}},
        {"early_symmetric",
         "MATRIX62E,3,3,2,3,2,4,1,5,10",
         doubles({1, 2, 3, 4, 5, 6}),
         {1, 2, 4, 2, 3, 5, 4, 5, 6}},
        {"early_diagonal",
         "MATRIX62 3 3 2 3 2 4 1 5 20",
         doubles({7, 8, 9}),
         {7, 0, 0, 0, 8, 0, 0, 0, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the general case has six elements and two rows; the others have nine and three. The
        // column count is 3 in all of them.
        int m = c.a.size() == 6 ? 2 : 3;
        int n = static_cast<int>(c.a.size()) / m;
        std::string column_labels = std::string("AaBbCc").substr(0, 2 * n);
        std::string row_labels = std::string("xyz").substr(0, m);
        // Four records come before the elements, so record 5 starts at byte 512.
        std::string bytes = record(c.header) + record("OLD expression") + record(column_labels) +
                            record(row_labels) + c.elements;
        file_bytes_write(dir + c.label + ".MAT", bytes);
        fuzz_seed_write(c.label, bytes);
        loaded l = matrix_load_captured(c.label);
        ASSERT_EQ(l.result, 1) << l.messages;
        EXPECT_EQ(l.m, m);
        EXPECT_EQ(l.n, n);
        EXPECT_EQ(l.lr, 1);
        EXPECT_EQ(l.lc, 2);
        EXPECT_EQ(l.a, c.a);
        EXPECT_EQ(l.column_labels, column_labels);
        EXPECT_EQ(l.row_labels, row_labels);
        EXPECT_EQ(l.expression, "OLD");
    }
}

TEST_F(matrix_test, expression_is_cut_at_127_characters_and_its_first_blank) {
    std::string long_word(140, 'e');
    // The expression fills its record with no blank to stop at, so only the length limit can end
    // it.
    file_bytes_write(dir + "EXPR.MAT", record("MATRIX62D 1 1 1 1 1 0") + long_word.substr(0, 128) +
                                           "c" + "r" + doubles({1}));
    loaded l = matrix_load_captured("EXPR");
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.expression, std::string(127, 'e'));
    EXPECT_EQ(l.text, std::string(127, 'e'));
}

TEST_F(matrix_test, blocks_held_by_the_caller_are_resized) {
    ASSERT_EQ(
        save("BIG", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3, "abcdefghi", "ABCDEFGHI", 3, 3, 0, "E"), 1);
    // The caller's blocks hold one double and one character each, too little for nine of either,
    // so the load has to enlarge them and update the pointers.
    double* a = static_cast<double*>(malloc(sizeof(double)));
    char* row_labels = static_cast<char*>(malloc(1));
    char* column_labels = static_cast<char*>(malloc(1));
    int m, n, lr, lc, type;
    char expression[matrix_expression_size];
    testing::internal::CaptureStdout();
    // The last argument is left out here: the full expression text is optional.
    ASSERT_EQ(matrix_load("BIG", a, m, n, row_labels, column_labels, lr, lc, type, expression), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::vector<double>(a, a + 9), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Building a string from the bare pointer relies on a zero byte after the nine labels.
    EXPECT_EQ(std::string(row_labels), "abcdefghi");
    EXPECT_EQ(std::string(column_labels), "ABCDEFGHI");
    matrix_blocks_free(a, row_labels, column_labels);
    // Freeing also clears the caller's pointer, so it cannot be used again by mistake.
    EXPECT_EQ(a, nullptr);
}

TEST_F(matrix_test, bad_files_are_refused_without_reading_past_their_end) {
    // The good file is 292 bytes: two records, two column labels, and two rows of 17 bytes. Most
    // cases swap its header for a bad one and keep the rest, so the header alone is the reason for
    // refusal.
    std::string good = record("MATRIX62D 2 2 1 1 1 0") + record("E") + "cd" + "a" +
                       doubles({1, 2}) + "b" + doubles({3, 4});
    std::string early = record("MATRIX62 2 2 2 3 1 4 1 5 0") + record("E") + record("cd") +
                        record("ab") + doubles({1, 2, 3, 4});
    struct {
        // Nine text records would need 1152 bytes, more than the file has. The huge counts ask for
        // about 3.7e19 bytes of elements, which overflows 64 bits, so the size check must not wrap
        // round to a small number.
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header_short", "MATRIX62D 1 1 1 1 1 0"},
        {"wrong_word", record("MATRIX61D 2 2 1 1 1 0") + good.substr(128)},
        {"word_in_lower_case", record("matrix62D 2 2 1 1 1 0") + good.substr(128)},
        {"numbers_missing", record("MATRIX62D 2 2 1 1 1") + good.substr(128)},
        {"number_not_decimal", record("MATRIX62D 2x 2 1 1 1 0") + good.substr(128)},
        {"number_negative", record("MATRIX62D 2 2 1 -1 1 0") + good.substr(128)},
        {"number_too_big", record("MATRIX62D 99999999999 2 1 1 1 0") + good.substr(128)},
        {"type_unknown", record("MATRIX62D 2 2 1 1 1 5") + good.substr(128)},
        {"symmetric_not_square", record("MATRIX62D 2 3 1 1 1 10") + good.substr(128)},
        {"no_expression_record", record("MATRIX62D 2 2 0 1 1 0") + good.substr(128)},
        {"truncated_by_one_byte", good.substr(0, good.size() - 1)},
        {"truncated_in_labels", good.substr(0, 257)},
        {"comments_past_the_end", record("MATRIX62D 2 2 9 1 1 0") + good.substr(128)},
        {"counts_huge",
         record("MATRIX62D 2147483647 2147483647 1 2147483647 2147483647 0") + good.substr(128)},
        {"symmetric_huge", record("MATRIX62D 2147483647 2147483647 1 1 1 10") + good.substr(128)},
        {"early_record_zero", record("MATRIX62 2 2 2 3 1 4 1 0 0") + early.substr(128)},
        {"early_data_past_the_end", early.substr(0, early.size() - 8)},
        {"early_labels_past_the_end", record("MATRIX62 2 2 2 3 1 9 1 5 0") + early.substr(128)},
        {"early_numbers_missing", record("MATRIX62 2 2 2 3 1 4 1 5") + early.substr(128)},
        // Counts whose parts take no bytes are held to the file's size all the same.
        {"rows_of_no_bytes", record("MATRIX62D 429496728 0 1 0 0 0") + record("E") + "ab"},
        {"columns_of_no_bytes", record("MATRIX62D 0 429496728 1 0 0 0") + record("E") + "ab"},
        {"row_label_width_of_no_rows", record("MATRIX62D 0 0 1 2147483647 0 0") + record("E")},
        {"column_label_width_of_no_columns",
         record("MATRIX62D 0 0 1 0 2147483647 0") + record("E")},
        {"early_rows_of_no_bytes", record("MATRIX62 429496728 0 2 3 0 3 0 3 0") + record("E")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        file_bytes_write(dir + c.label + ".MAT", c.bytes);
        fuzz_seed_write(c.label, c.bytes);
        loaded l = matrix_load_captured(c.label);
        // Whatever is wrong with the file, the caller gets the same result and message.
        EXPECT_EQ(l.result, -1);
        EXPECT_EQ(l.messages, "\n" + dir + c.label + ".MAT is not a matrix file!\nPress any key!");
        EXPECT_EQ(host_link.message_shadow, ' ');
    }
}

TEST_F(matrix_test, matrices_over_65535_bytes_do_not_fit) {
    // Each case passes the limit by one byte in a single block: 64 times 128 elements of 8 bytes,
    // or labels of width 65536.
    struct {
        const char* label;
        int m, n, lr, lc;
    } cases[] = {
        {"elements_8192", 64, 128, 0, 0}, // 65536 bytes of elements
        {"row_labels", 1, 1, 65536, 0},
        {"column_labels", 1, 1, 0, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The file is complete and well formed, so it is refused for its size and not as a bad
        // file, which the different message confirms.
        std::string bytes =
            record("MATRIX62D " + std::to_string(c.m) + " " + std::to_string(c.n) + " 1 " +
                   std::to_string(c.lr) + " " + std::to_string(c.lc) + " 0") +
            record("E") + std::string(int64_t{c.n} * c.lc, 'c');
        // Each row is its label followed by zero bytes for its n elements.
        for (int i = 0; i < c.m; ++i)
            bytes += std::string(c.lr, 'r') + std::string(8 * size_t(c.n), '\0');
        file_bytes_write(dir + c.label + ".MAT", bytes);
        loaded l = matrix_load_captured(c.label);
        EXPECT_EQ(l.result, -1);
        EXPECT_EQ(l.messages, "\nNot enough space for matrices\nPress any key!");
    }
    // Just inside the limit: 8191 elements.
    std::vector<double> a(8191, 0.5);
    // 8191 elements take 65528 bytes, the largest whole number of doubles under the limit.
    ASSERT_EQ(save("FITS", a, 1, 8191, "r", nullptr, 1, 0, 0, "E"), 1);
    EXPECT_EQ(matrix_load_captured("FITS").result, 1);
}

TEST_F(matrix_test, save_failures_are_reported) {
    std::string messages;
    // The directory does not exist, so the file cannot be opened. This has its own message, apart
    // from the one for a failed write.
    EXPECT_EQ(save("NODIR\\M", {1}, 1, 1, "r", "c", 1, 1, 0, "E", 0, 2, &messages), -1);
    EXPECT_EQ(messages, "\nCannot open file " + dir + "NODIR\\M.MAT !\nPress any key!");

    // A device that takes no bytes: the write error is found when the file is closed.
    std::filesystem::create_symlink("/dev/full", dir + "FULL.MAT");
    EXPECT_EQ(save("FULL", {1}, 1, 1, "r", "c", 1, 1, 0, "E", 0, 2, &messages), -1);
    EXPECT_EQ(messages, "\nCannot save matrix " + dir + "FULL.MAT !\nPress any key!");
}

} // namespace
