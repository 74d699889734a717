// The run's tables and their bounds: the name table's limits, INDATA sets (D1: ... D12:), the
// command words, and a list-form specification that refers to its own target.
#include <gtest/gtest.h>

#include <string>

#include "kit/frame/host_link.h"
#include "tests/transform/transform_support.h"

namespace {

using transform_table = transform_test;

TEST_F(transform_table, an_overflowing_name_table_is_refused_with_its_enlarged_limits) {
    // Four fields, so the limits grow from 3 entries and 20000 bytes to 7 and 20036.
    host_settings hs;
    hs.specmax = 3;
    std::string shown;
    EXPECT_EQ(prepare(" VAR Z TO D", {" P=1 Q=2 R=3 S=4"}, default_file(), &shown, &hs), -1);
    EXPECT_EQ(shown, "\nToo many active variables + specifications (specmax=7)\nor too much text "
                     "in specifications (speclist=20036)\nPress any key!");
    // With room for them the same specifications are found, and so are the built-in names.
    hs.specmax = 5;
    ASSERT_EQ(prepare(" VAR Z TO D", {" P=1 Q=2 R=3 S=4"}, default_file(), &shown, &hs), 1);
    EXPECT_EQ(evaluate("P+Q+R+S+N").x, 14);
    EXPECT_EQ(host_link.specmax, 9);
}

TEST_F(transform_table, indata_sets_are_read_by_their_number) {
    file_bytes_write(dir + "E.SVO", data_file_bytes({{"A", "8A  "}, {"X", "8A  "}},
                                                    {{10.0, 100.0}, {20.0, 200.0}, {30.0, 300.0}}));
    std::string sets = "INDATA=E,D";
    ASSERT_EQ(prepare(" VAR Z TO D", {" " + sets}), 1);
    struct {
        const char* text;
        int32_t j;
        double x;
    } cases[] = {
        {"D1:X", 2, 200},
        {"D1:A+A", 3, 33},
        {"D2:A", 2, -2},
        {"D1:X[-1]", 2, 100},
        {"D1:X[-1]", 1, MISSING_VALUE},
        {"D1:X", 4, MISSING_VALUE}, // E has three observations
        {"-D1:A", 1, -10},
    };
    for (const auto& c : cases) {
        evaluation e = evaluate(c.text, c.j);
        EXPECT_EQ(e.result, 1) << c.text << e.shown;
        EXPECT_EQ(e.x, c.x) << c.text << " in " << c.j;
    }
    struct {
        const char* text;
        const char* shown;
    } failures[] = {
        {"D1:NOSUCH", "\nField NOSUCH not found in data E!\nPress any key!"},
        {"D3:A", "\nIndata D3: not defined!\nPress any key!"},
        {"D0:A", "\nIndata D0: not defined!\nPress any key!"},
        {"DX:A", "\nIndata D0: not defined!\nPress any key!"},
    };
    for (const auto& f : failures) {
        evaluation e = evaluate(f.text);
        EXPECT_EQ(e.result, -1) << f.text;
        EXPECT_EQ(e.shown, f.shown) << f.text;
    }
    // A field missing in the set is not looked for outside its observations.
    EXPECT_EQ(evaluate("D1:NOSUCH", 4).x, MISSING_VALUE);
    // Twelve sets at most: the thirteenth name is not opened.
    std::string many = "INDATA=E";
    for (int k = 2; k <= 13; ++k)
        many += k == 13 ? ",NOFILE" : ",E";
    ASSERT_EQ(prepare(" VAR Z TO D", {" " + many}), 1);
    EXPECT_EQ(evaluate("D12:X", 1).x, 100);
    EXPECT_EQ(evaluate("D13:X").shown, "\nIndata D13: not defined!\nPress any key!");
    // A set that cannot be opened ends the preparation.
    std::string shown;
    EXPECT_EQ(prepare(" VAR Z TO D", {" INDATA=E,NOFILE"}, default_file(), &shown), -1);
    EXPECT_NE(shown.find("NOFILE"), std::string::npos) << shown;
}

TEST_F(transform_table, the_command_line_holds_at_most_24_words) {
    // Words beyond the 24th are not targets; the data name is then the current one.
    std::string line = " VAR";
    for (int k = 1; k <= 30; ++k)
        line += " B";
    line += " TO D";
    host_settings hs;
    hs.active_data_name = "D";
    ASSERT_EQ(prepare(line, {}, default_file(), nullptr, &hs), 1);
    EXPECT_EQ(s.target_count, 23);
    EXPECT_EQ(s.targets[22].field, 1);
}

TEST_F(transform_table, a_target_named_in_its_own_specification_is_the_stored_value) {
    // The list form hides the name while its specification runs, also when the command line's
    // specification was collected twice (once from " / ", once with the block).
    ASSERT_EQ(prepare(" VAR A,B TO D / A=A+1", {" B=A*B A=0"}), 1);
    const int a = name_entry_find(&s, "A"), b = name_entry_find(&s, "B");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    name_table_observation(&s, 2);
    double x = 0;
    ASSERT_EQ(entry_evaluate(&s, a, &x), 1);
    EXPECT_EQ(x, -1); // stored A (-2) + 1
    ASSERT_EQ(entry_evaluate(&s, b, &x), 1);
    EXPECT_EQ(x, -4); // the new A times the stored B (4)
}

// A backend whose writes fail, as on a full disk.
int64_t write_refused(void*, const void*, size_t, int64_t) {
    return -1;
}

TEST_F(transform_table, a_failed_write_is_told) {
    ASSERT_EQ(prepare(" VAR Z=A+1 TO D"), 1);
    s.data.file.stream.io.write_at = write_refused;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(transform_pass(&s), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\n 1 2 3 4\nNot enough space on the disk!\nPress any key!");
}

} // namespace
