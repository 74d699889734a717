// STAT end to end: velmo run on edit-field files over every kind of data set, with weights,
// masks and selections, frequency tables, fractiles, texts and means of order r, and the
// failure paths with their messages and report lines.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

// Runs velmo as a whole program: a test writes its data files with put, passes edit-field lines to
// run, and compares what comes back, the edit field in field and the screen in out, with lines
// written out in full. The tests go from the kinds of data set through weights, missing values,
// classes, fractiles and selections to display, limits and failures. Where a test runs velmo
// several times, field and out hold the latest run, so checks have to follow the run they belong
// to. The expected numbers follow from the input rows and can be recomputed by hand.
const double NA = MISSING_VALUE;

// The basic data: NAME (text, not a statistical variable), X = 1 .. 5 and Y.
const std::vector<test_field> basic_fields = {{"NAME", "SA -"}, {"X", "8A  "}, {"Y", "8A  "}};
// X rises evenly, so its lag-one correlation is 1 and its block has the linear line. Y is uneven:
// its r is about 0.814, r^2 = 0.663 stays below 4/n = 0.8, and so no autocorrelation line is
// expected. A change to these rows also changes basic_blocks and the selections of the later tests
// that use them.
const std::vector<std::vector<test_cell>> basic_rows = {
    {"ANN", 1.0, 2.0}, {"BOB", 2.0, 4.5}, {"CY", 3.0, 5.0}, {"DAN", 4.0, 9.0}, {"EVE", 5.0, 9.5}};

// The blocks of X and Y of the basic data in edit-field form, with the observation numbers of
// the first and last observation and the texts that field 0 adds to the min and max lines.
std::vector<std::string> basic_blocks(int first, int last, const std::string& first_text,
                                      const std::string& last_text) {
    // Only the observation numbers and texts vary between data sets. The numbers are those in the
    // source, not in the selection, so a range that starts at the second record passes 2 and 6.
    const std::string f = std::to_string(first), l = std::to_string(last);
    // Y by hand: the mean is 30/5 = 6, the squared deviations 16 + 2.25 + 1 + 9 + 12.25 add up to
    // 40.5, and sqrt(40.5/4) = 3.181981. The expected fractiles fit a cumulative count of p*N +
    // 0.5: lower_Q needs 0.25*5 + 0.5 = 1.75, hence the second value, 4.5, and upper_Q needs 4.25,
    // hence the fifth, 9.5.
    return {" Variable: X",
            " min=1        in obs.#" + f + first_text,
            " max=5        in obs.#" + l + last_text,
            " mean=3        stddev=1.581139 skewness=0        kurtosis=-1.64",
            " changing linearly from 1 to 5, increment=1",
            "",
            " Variable: Y",
            " min=2        in obs.#" + f + first_text,
            " max=9.5      in obs.#" + l + last_text,
            " mean=6        stddev=3.181981 skewness=0.01164  kurtosis=-1.797439",
            " lower_Q=4.5      median=5        upper_Q=9.5",
            " Y           f     % Values not equidistant!",
            "      2      1  20.0 *",
            "      4.5    1  20.0 *",
            "      5      1  20.0 *",
            "      9      1  20.0 *",
            "      9.5    1  20.0 *"};
}

using stat_run = e2e_module_test;

// The same five observations arrive from five kinds of source, and the blocks of X and Y may
// differ only in observation numbers and texts. Each report is checked in the edit field and in
// the output file, and the scan on the screen.
TEST_F(stat_run, ReportOnEveryKindOfDataSet) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    // The same observations inside a longer file, and as a general matrix.
    std::vector<std::vector<test_cell>> longer = basic_rows;
    // ZED moves the five observations to numbers 2 to 6. The added X values, 100 and -50, lie
    // outside 1 to 5, so a range that let either row in would show in the min or max line.
    longer.insert(longer.begin(), {"ZED", 100.0, -7.0});
    longer.push_back({"ZOE", -50.0, 3.0});
    put("D2.SVO", data_file_bytes(basic_fields, longer));
    put("M1.M", matrix_file_bytes({"1991", "1992", "1993", "1994", "1995"}, {"X", "Y"},
                                  {{1, 2}, {2, 4.5}, {3, 5}, {4, 9}, {5, 9.5}}));
    // In a labelled table every field holds text: NAME is analysed too, as texts.
    const std::vector<std::string> name_block = {
        " Variable: NAME",        " entropy=2.321928 (100.0%)", " NAME        f     %",
        " ANN         1  20.0 *", " BOB         1  20.0 *",     " CY          1  20.0 *",
        " DAN         1  20.0 *", " EVE         1  20.0 *",     ""};
    struct kind_case {
        const char* label;
        std::vector<std::string> data_lines; // edit-field lines after the command
        std::string name;
        std::vector<std::string> blocks;
        std::string shown;
    };
    // X and Y are text fields here as well, but their texts read as numbers, so after the NAME
    // block the numeric blocks are expected unchanged.
    std::vector<std::string> table_blocks = name_block;
    for (const std::string& line : basic_blocks(1, 5, " (ANN)", " (EVE)"))
        table_blocks.push_back(line);
    // In the range case END-1 is 6, as the longer file has seven records. The plain DATA block has
    // no text field, so nothing follows the observation numbers, while the matrix gives its row
    // labels there.
    const kind_case cases[] = {
        {"data file", {}, "D1", basic_blocks(1, 5, " (ANN)", " (EVE)"), "1 2 3 4 5"},
        {"range of a data file",
         {" DATA S IN D2 2 END-1"},
         "S",
         basic_blocks(2, 6, " (ANN)", " (EVE)"),
         "2 3 4 5 6"},
        {"plain DATA block",
         {" DATA B:(X,Y) 1 2 2 4.5 3 5", " 4 9 5 9.5"},
         "B",
         basic_blocks(1, 5, "", ""),
         "1 2 3 4 5"},
        {"labelled table",
         {" DATA T", " NAME X Y", " ANN 1 2", " BOB 2 4.5", " CY 3 5", " DAN 4 9", " EVE 5 9.5"},
         "T",
         table_blocks,
         "1 2 3 4 5"},
        {"matrix file", {}, "M1.M", basic_blocks(1, 5, " (1991)", " (1995)"), "1 2 3 4 5"},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.label);
        // The command on line 1, its data below; results from line 20.
        std::vector<std::string> lines = {" STAT " + c.name + ",20"};
        lines.insert(lines.end(), c.data_lines.begin(), c.data_lines.end());
        e2e_result r = run(lines, {"--output-file", "OUT.TXT"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> expected = {" Basic statistics: " + c.name + " N=5"};
        expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
        EXPECT_EQ(field_from(20), expected) << lines_text(field);
        // The scan shows the source's own numbers as well, 2 to 6 for the range, with a blank
        // after each, the last included.
        EXPECT_TRUE(lines_hold(out, {"Scanning observations... " + c.shown + " "})) << r.out;
        // The output file gets the lines without the control column and trailing blanks.
        std::vector<std::string> file = e2e_lines(e2e_file_read(path("OUT.TXT")));
        // substr(1) drops the control column. An empty line has none, and substr(1) would throw on
        // it.
        std::vector<std::string> plain;
        for (const std::string& line : expected)
            plain.push_back(line.empty() ? line : line.substr(1));
        EXPECT_EQ(file, plain) << lines_text(file);
        // Without this, a later case whose run wrote no file would be compared with the lines of
        // the case before it.
        remove(path("OUT.TXT").c_str());
    }
}

TEST_F(stat_run, WeightsMissingValuesAndTexts) {
    // W is the weight (ratio scale), missing in observation 3, zero in observation 4 and
    // negative in observation 7; X is missing in observation 2; S is a nominal text field.
    put("W1.SVO", data_file_bytes({{"NAME", "SA -"}, {"X", "8A  "}, {"W", "8W R"}, {"S", "SA N"}},
                                  {{"ANN", 1.0, 1.0, "ANN"},
                                   {"BOB", NA, 2.0, "BOB"},
                                   {"CY", 3.0, NA, "CY"},
                                   {"DAN", 4.0, 0.0, "ANN"},
                                   {"EVE", 6.0, 0.5, "ANN"},
                                   {"FAY", 5.0, 3.0, "BOB"},
                                   {"GUS", 2.0, -0.5, "BOB"}}));
    e2e_result r = run({" STAT W1,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The observations with the missing weight and with the weight 0 are neither counted nor
    // shown, and take no part in the extremes, moments, tables or texts; the weight is
    // analysed like any active field. X: 1, 6, 5, 2 with weights 1, 0.5, 3, -0.5; W: 1, 2, 0.5,
    // 3, -0.5 weighted by themselves (moments from the central sums in double precision).
    EXPECT_TRUE(lines_hold(out, {"Scanning observations... 1 2 5 6 7 "})) << r.out;
    EXPECT_EQ(field_from(3),
              (std::vector<std::string>{
                  " Basic statistics: W1 N=5 Weight variable=W",
                  " Variable: X",
                  " N(missing)=1",
                  " min=1        in obs.#1 (ANN)",
                  " max=6        in obs.#5 (EVE)",
                  " mean=4.5      stddev=1.914854 skewness=-1.566699 kurtosis=0.303719",
                  " lower_Q=2        median=5        upper_Q=6",
                  " X           f     %",
                  "        1    1  25.0 *",
                  "        2    1  25.0 *",
                  "        5    1  25.0 *",
                  "        6    1  25.0 *",
                  "",
                  " Variable: W",
                  " Ratio scale",
                  " min=-0.5      in obs.#7 (GUS)",
                  " max=3        in obs.#6 (FAY)",
                  " mean=2.416667 stddev=0.446825 skewness=15.16334 kurtosis=-133.6662",
                  " lower_Q=0.5      median=1        upper_Q=3",
                  " W           f     % Values not equidistant!",
                  "     -0.5    1  20.0 *",
                  "      0.5    1  20.0 *",
                  "      1      1  20.0 *",
                  "      2      1  20.0 *",
                  "      3      1  20.0 *",
                  "",
                  " Variable: S",
                  " Nominal scale",
                  " entropy=0.970951 (97.1%)",
                  " S           f     %",
                  " ANN         2  40.0 **",
                  " BOB         3  60.0 ***"}))
        << lines_text(field);

    // Weights make the moments weighted, but the lag-one analysis stays one of consecutive
    // values: 1 .. 6 change linearly whatever their weights.
    put("W2.SVO",
        data_file_bytes({{"X", "8A  "}, {"W", "8W R"}},
                        {{1.0, 2.0}, {2.0, 0.5}, {3.0, 1.0}, {4.0, 3.0}, {5.0, 1.0}, {6.0, 2.0}}));
    r = run({" STAT W2,3 VARS=X,W(W) RESULTS=30"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field_from(3),
              (std::vector<std::string>{
                  " Basic statistics: W2 N=6 Weight variable=W", " Variable: X",
                  " min=1        in obs.#1", " max=6        in obs.#6",
                  " mean=3.684211 stddev=1.915674 skewness=-0.254733 kurtosis=-1.418514",
                  " changing linearly from 1 to 6, increment=1", "", " Variable: W", " Ratio scale",
                  " min=0.5      in obs.#2", " max=3        in obs.#4",
                  " mean=2.026316 stddev=0.879121 skewness=-0.217651 kurtosis=-1.386629",
                  " lower_Q=1        median=2        upper_Q=2"}))
        << lines_text(field);
}

// A variable that cannot have a full block keeps its name line and gets a single line in place of
// the numbers. The same file is then cut down to one observation and to none.
TEST_F(stat_run, ConstantsMissingAndUnclassifiedVariables) {
    // Six observations give classmax 5: U has six distinct texts, T one, V numbers as texts.
    put("K1.SVO",
        data_file_bytes({{"C", "2A  "}, {"M", "8A  "}, {"T", "SA  "}, {"U", "SA  "}, {"V", "SA  "}},
                        {{5.0, NA, "ANN", "A", "12"},
                         {5.0, NA, "ANN", "B", "15"},
                         {5.0, NA, "ANN", "C", "12"},
                         {5.0, NA, "ANN", "D", "17"},
                         {5.0, NA, "ANN", "E", "15"},
                         {5.0, NA, "ANN", "F", "12"}}));
    e2e_result r = run({" STAT K1,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // All six values of M are missing, so it has no moments. U has one distinct text more than
    // classmax and T has just one, so neither gets a table. V is stored as text, but its texts
    // read as numbers: it gets moments, with the mean 83/6 = 13.83333, and a numeric table.
    EXPECT_EQ(field_from(3),
              (std::vector<std::string>{
                  " Basic statistics: K1 N=6",
                  " Variable: C",
                  " Constant= 5",
                  "",
                  " Variable: M",
                  " N(missing)=6",
                  "",
                  " Variable: T",
                  " Cannot be classified",
                  "",
                  " Variable: U",
                  " Cannot be classified",
                  "",
                  " Variable: V",
                  " min=12       in obs.#1",
                  " max=17       in obs.#4",
                  " mean=13.83333 stddev=2.136976 skewness=0.337016 kurtosis=-1.675076",
                  " lower_Q=12       median=15       upper_Q=15",
                  " V           f     % Values not equidistant!",
                  "       12    3  50.0 ***",
                  "       15    2  33.3 **",
                  "       17    1  16.7 *"}))
        << lines_text(field);

    // One observation: every variable is a constant, a text one cannot be classified; none
    // at all: only the names.
    r = run({" STAT K1,3 IND=ORDER,2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Observation 2 alone leaves V with the single text 15, so it now ends like T, although it was
    // numeric over six observations.
    EXPECT_EQ(field_from(3),
              (std::vector<std::string>{
                  " Basic statistics: K1 N=1", " Variable: C", " Constant= 5", "", " Variable: M",
                  " N(missing)=1", "", " Variable: T", " Cannot be classified", "", " Variable: U",
                  " Cannot be classified", "", " Variable: V", " Cannot be classified"}))
        << lines_text(field);
    // Orders 7 to 9 lie past the sixth and last observation, so nothing is selected. That is not a
    // failure: the status stays 0 and the report says N=0.
    r = run({" STAT K1,3 IND=ORDER,7,9 VARS=C,T"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field_from(3), (std::vector<std::string>{" Basic statistics: K1 N=0", " Variable: C",
                                                       "", " Variable: T"}))
        << lines_text(field);
}

TEST_F(stat_run, TinyValuesShowTheirDigits) {
    // Lengths in metres of nanometre size: deviations -1, 1, 0, -2, 2 (times 1e-10) about 3.2e-9
    // give s^2 = 2.5e-20 and a kurtosis of 6.8 * 5/4 / 6.25 - 3; the skewness is 0 (that of the
    // stored doubles lies far below what the sums can tell from 0).
    e2e_result r = run({" DATA NM:(X) 3.1e-9 3.3e-9 3.2e-9 3.0e-9 3.4e-9 END", " STAT NM,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(field.size(), 8u) << lines_text(field);
    EXPECT_EQ(field[4], " min=3e-09 in obs.#4");
    EXPECT_EQ(field[5], " max=3.4e-09 in obs.#5");
    EXPECT_EQ(field[6], " mean=3.2e-09 stddev=1.58114e-10 skewness=0        kurtosis=-1.64");
    EXPECT_EQ(field[7], " lower_Q=3.1e-09 median=3.2e-09 upper_Q=3.4e-09");
    // The mean of 0.1, 0.2, -0.3 is 0, though their doubles sum to 5.6e-17; s^2 = 0.14 / 2,
    // the skewness -0.009 / s^3 and the kurtosis 0.0049 / s^4 - 3.
    r = run({" DATA Z:(X) 0.1 0.2 -0.3 END", " STAT Z,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(field.size(), 7u) << lines_text(field);
    EXPECT_EQ(field[6], " mean=0        stddev=0.264575 skewness=-0.485954 kurtosis=-2");
}

// The first run follows one variable whose classes are widened twice; the cases after it stand on
// the limits that decide between single values, classes, fractiles alone and neither.
TEST_F(stat_run, ClassesFrequencyTablesAndFractiles) {
    // 74 values: 30 distinct ones, then the 31st forms classes of width 2 about the anchor 20,
    // 100 widens them to 4 and -20 to 8.
    e2e_result r =
        run({" DATA A: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28",
             " 29 30 31 32 33 34 35 36 37 38 39 40 41 1 1 1 2 2 3 3 3 4 5 6 7 8 9 10 20 30 30 30",
             " 31 31 31 31 32 33 34 34 34 0.5 25.5 12.5 100 -20", "", " STAT A,6"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A limit of 30 classes accounts for each widening: reaching 100 takes 50 classes of width 2
    // but 25 of width 4, and from -20 to 100 width 4 would take 31, so it doubles to 8 and leaves
    // the 16 rows below. The median is interpolated: the count to reach is 0.5*74 + 0.5 = 37.5, 32
    // values are at or below 12 and the next class holds 9, so it is 12 + 8*5.5/9 = 16.88889.
    EXPECT_EQ(field_from(6),
              (std::vector<std::string>{
                  " Basic statistics: A N=74",
                  " Variable: A",
                  " min=-20       in obs.#74",
                  " max=100      in obs.#73",
                  " mean=19.53378 stddev=16.43821 skewness=1.363797 kurtosis=5.870373",
                  " autocorrelation=0.3120",
                  " lower_Q=4        median=16.88889 upper_Q=29.41176",
                  " up.limit    f     % class width=8",
                  "      -20    1   1.4 *",
                  "      -12    0   0.0",
                  "       -4    0   0.0",
                  "        4   18  24.3 ******************",
                  "       12   13  17.6 *************",
                  "       20    9  12.2 *********",
                  "       28   12  16.2 ************",
                  "       36   17  23.0 *****************",
                  "       44    3   4.1 ***",
                  "       52    0   0.0",
                  "       60    0   0.0",
                  "       68    0   0.0",
                  "       76    0   0.0",
                  "       84    0   0.0",
                  "       92    0   0.0",
                  "      100    1   1.4 *"}))
        << lines_text(field);

    // Ten observations with eight distinct values, 7 and 8 twice each. That is one more than
    // classmax 7, so CLASSMAX alone decides whether the values or classes are listed, and the
    // moments are the same either way.
    const std::string ten = " DATA B: 1 2 3 4 5 6 7 8 8 7 END";
    const std::string ten_moments =
        " mean=5.1      stddev=2.514403 skewness=-0.322081 kurtosis=-1.43213";
    struct table_case {
        const char* label;
        std::vector<std::string> lines; // the data up to END, then the command on line 2
        std::vector<std::string> args;
        std::vector<std::string> report; // from line 3
    };
    // In classes the median of B is interpolated: five values are at or below 5, the next class
    // holds three, and 5.5 is to be reached, so 5 + 2*0.5/3 = 5.333333. With the eight values kept
    // it is the sixth value, 6. For C a star stands for two observations: 10 gives five stars, 5
    // gives two, and the single 3 gets a colon. The 1.5 among its FRACTILES gives no line. Q of D
    // is 1 in 90 % of the observations, so it has no fractiles.
    const table_case cases[] = {
        {"ten observations give classmax 7: the eighth value forms classes",
         {ten, " STAT B,3"},
         {},
         {" Basic statistics: B N=10", " Variable: B", " min=1        in obs.#1",
          " max=8        in obs.#8", ten_moments, " autocorrelation=0.9687",
          " lower_Q=3        median=5.333333 upper_Q=7", " up.limit    f     % class width=2",
          "        1    1  10.0 *", "        3    2  20.0 **", "        5    2  20.0 **",
          "        7    3  30.0 ***", "        9    2  20.0 **"}},
        {"CLASSMAX=1 is passed over",
         {ten, " STAT B,3 CLASSMAX=1"},
         {},
         {" Basic statistics: B N=10", " Variable: B", " min=1        in obs.#1",
          " max=8        in obs.#8", ten_moments, " autocorrelation=0.9687",
          " lower_Q=3        median=5.333333 upper_Q=7", " up.limit    f     % class width=2",
          "        1    1  10.0 *", "        3    2  20.0 **", "        5    2  20.0 **",
          "        7    3  30.0 ***", "        9    2  20.0 **"}},
        {"CLASSMAX=8 keeps the eight values",
         {ten, " STAT B,3 CLASSMAX=8"},
         {},
         {" Basic statistics: B N=10", " Variable: B", " min=1        in obs.#1",
          " max=8        in obs.#8", ten_moments, " autocorrelation=0.9687",
          " lower_Q=3        median=6        upper_Q=7", " B           f     %",
          "        1    1  10.0 *", "        2    1  10.0 *", "        3    1  10.0 *",
          "        4    1  10.0 *", "        5    1  10.0 *", "        6    1  10.0 *",
          "        7    2  20.0 **", "        8    2  20.0 **"}},
        {"bar unit, fractiles asked for, RESULTS above 30",
         {" DATA C: 1 1 1 1 1 1 1 1 1 1 2 2 2 2 2 3 END", " STAT C,3 FRACTILES=0.1,1.5,X,1"},
         {"--columns", "30", "--results", "31"},
         {" Basic statistics: C N=16", " Variable: C", " min=1        in obs.#1",
          " max=3        in obs.#16",
          " mean=1.4375   stddev=0.629153 skewness=1.035227 kurtosis=-0.095048",
          " autocorrelation=0.8387", " lower_Q=1        median=1        upper_Q=2",
          " fractile(0.1)=1", " fractile(X)=1", " fractile(1)=3",
          " C           f     %      *=2 obs.", "        1   10  62.5 *****",
          "        2    5  31.2 **", "        3    1   6.2 :"}},
        {"RESULTS=30: fractiles but no table; a value of 70% or more: no fractiles",
         {" DATA D:(P,Q) 1 1 2 1 3 1 4 1 5 1 6 1 7 1 8 1 9 1 10 2 END", " STAT D,3 RESULTS=30"},
         {},
         {" Basic statistics: D N=10", " Variable: P", " min=1        in obs.#1",
          " max=10       in obs.#10",
          " mean=5.5      stddev=3.02765  skewness=0        kurtosis=-1.401818",
          " changing linearly from 1 to 10, increment=1", "", " Variable: Q",
          " min=1        in obs.#1", " max=2        in obs.#10",
          " mean=1.1      stddev=0.316228 skewness=2.529822 kurtosis=4.3"}},
        {"RESULTS=30 on classes: the fractiles alone",
         {ten, " STAT B,3", " RESULTS=30"},
         {},
         {" Basic statistics: B N=10", " Variable: B", " min=1        in obs.#1",
          " max=8        in obs.#8", ten_moments, " autocorrelation=0.9687",
          " lower_Q=3        median=5.333333 upper_Q=7"}},
    };
    // The whole report is compared, so a line too many fails a case just as a missing one does.
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.label);
        r = run(c.lines, c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field_from(3), c.report) << lines_text(field);
    }
}

// The geometric and harmonic means need values above 0. Z has a 0 and X has not, so leaving out
// VARS is enough to turn the run that works into the one that fails.
TEST_F(stat_run, MeansOfOrderR) {
    put("P1.SVO",
        data_file_bytes({{"X", "8A  "}, {"Z", "1A  "}}, {{1.0, 1.0}, {2.0, 0.0}, {4.0, 1.0}}));
    // VARS=X keeps the 0 of Z out of the analysis. The lower-case a is accepted as the arithmetic
    // mean.
    e2e_result r = run({" STAT P1,3 VARS=X MEANS=G,a,H"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // For 1, 2, 4 the geometric mean is the cube root of 8, or 2, the arithmetic 7/3 = 2.333333
    // and the harmonic 3/(1 + 0.5 + 0.25) = 1.714286. The lines come in the order in which MEANS
    // lists them.
    EXPECT_EQ(field_from(3),
              (std::vector<std::string>{
                  " Basic statistics: P1 N=3", " Variable: X", " min=1        in obs.#1",
                  " max=4        in obs.#3",
                  " mean=2.333333 stddev=1.527525 skewness=0.31174  kurtosis=-2",
                  " Geometric mean     M[0]=2", " Arithmetic mean    M[1]=2.333333",
                  " Harmonic mean      M[-1]=1.714286",
                  " lower_Q=2        median=2        upper_Q=4", " X           f     %",
                  "        1    1  33.3 *", "        2    1  33.3 *", "        4    1  33.3 *"}))
        << lines_text(field);

    // A 0 among the analysed values ends the run before the report.
    r = run({" STAT P1,3 MEANS=G"});
    EXPECT_NE(r.status, 0);
    // Only the command line is in the edit field, so not even the heading was written.
    EXPECT_EQ(field.size(), 1u) << lines_text(field);
    EXPECT_TRUE(lines_hold(
        out, {"Only positive data values permitted in moment means (MEANS)", "Press any key!"}))
        << r.out;
}

TEST_F(stat_run, SinglePrecisionFieldsReportAsTheSameValuesInDoubles) {
    // Single-precision fields are decoded straight from the records, two at a time where they
    // lie side by side (R and T) and one by one where not (P and Q, with a text between); the
    // report must be the one of the same values stored as doubles, missing codes included.
    auto fields = [](const char* type) {
        return std::vector<test_field>{
            {"P", type}, {"NAME", "S-  "}, {"Q", type}, {"R", type}, {"T", type}};
    };
    // The same rows twice: doubles holds each number as it reads back from a single-precision
    // field, so that both reports start from equal values.
    std::vector<std::vector<test_cell>> singles, doubles;
    for (int k = 1; k <= 70; ++k) {
        // p, q and r are quarters, halves and whole numbers up to 1036, all exact in a float; 1/k
        // mostly is not, so only t has to be rounded through float for the doubles. All four are
        // above 0, which MEANS=G,H requires: the 0.5 keeps q positive where k % 9 is 0.
        const double p = k * 0.25, q = (k % 9) + 0.5, r = 1000 + (k * k) % 37, t = 1.0 / k;
        // A single-precision 2e37 is expected to count as missing, just like the missing code
        // itself, so observation 5 has MISSING_VALUE on the side of the doubles.
        singles.push_back({p, "OBS", q, k == 5 ? 2e37 : r, k == 9 ? MISSING_VALUE : t});
        doubles.push_back({p, "OBS", q, k == 5 ? MISSING_VALUE : r,
                           k == 9 ? MISSING_VALUE : static_cast<double>(static_cast<float>(t))});
    }
    put("F4.SVO", data_file_bytes(fields("4A  "), singles));
    put("F8.SVO", data_file_bytes(fields("8A  "), doubles));
    for (const char* specs : {"", " MEANS=G,H"}) {
        SCOPED_TRACE(specs);
        std::vector<std::string> reports[2];
        for (int file = 0; file < 2; ++file) {
            e2e_result r = run({std::string(" STAT ") + (file == 0 ? "F4" : "F8") + ",3" + specs});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            reports[file] = field_from(4);
        }
        // Two empty or broken-off reports would be equal too; the length shows that there is a
        // full report to compare.
        EXPECT_GT(reports[0].size(), 40u) << lines_text(reports[0]);
        EXPECT_EQ(reports[0], reports[1]) << lines_text(reports[0]);
    }
}

// Each case narrows the variables or the observations in one way and checks what remains by N, by
// the first lines of the report and by the observation numbers shown during the scan.
TEST_F(stat_run, MasksSelectionsAndStatus) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    struct choice_case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> report; // from line 3, up to its length
        std::string shown;
    };
    // SELECT=P1+P2 takes an observation that meets either condition: X from 1 to 2 gives 1 and 2,
    // Y = 9.5 gives 5. The CASES values 1, 3, 5 rise evenly, yet with three observations r^2 = 1
    // is below 4/n = 4/3, so a fractile line is expected and no linear one. MASK=-A- turns NAME
    // and Y off and leaves one active variable.
    const choice_case cases[] = {
        {"VARS in written order",
         {" STAT D1,3 VARS=Y,X"},
         {" Basic statistics: D1 N=5", " Variable: Y"},
         "1 2 3 4 5"},
        {"IND by order",
         {" STAT D1,3 IND=ORDER,2,4 VARS=X"},
         {" Basic statistics: D1 N=3", " Variable: X", " min=2        in obs.#2 (BOB)",
          " max=4        in obs.#4 (DAN)"},
         "2 3 4"},
        {"CASES of a text field",
         {" STAT D1,3 CASES=NAME:ANN,CY,EVE MASK=-A"},
         {" Basic statistics: D1 N=3", " Variable: X", " min=1        in obs.#1 (ANN)",
          " max=5        in obs.#5 (EVE)",
          " mean=3        stddev=2        skewness=0        kurtosis=-2",
          " lower_Q=3        median=3        upper_Q=5"},
         "1 3 5"},
        {"SELECT",
         {" STAT D1,3 SELECT=P1+P2 VARS=Y", " P1=X,1,2 P2=Y,9.5"},
         {" Basic statistics: D1 N=3", " Variable: Y", " min=2        in obs.#1 (ANN)",
          " max=9.5      in obs.#5 (EVE)"},
         "1 2 5"},
        {"status lines",
         {" STAT D1,3,STATUS MASK=-A- #MASK=A-W"},
         {" #var=3 #act=1 #obs=5", " #A=1 #-=2 #W=0"},
         ""},
        {"status without #MASK", {" STAT D1,3 STATUS"}, {" #var=3 #act=3 #obs=5"}, ""},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run(c.lines);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> report = field_from(3);
        // A case gives only the beginning of its report, so the rest is cut off here. A report
        // shorter than that keeps its length and fails the comparison.
        if (report.size() > c.report.size()) report.resize(c.report.size());
        // The last expected line may be a beginning only.
        if (!report.empty() && report.size() == c.report.size() &&
            report.back().compare(0, c.report.back().size(), c.report.back()) == 0)
            report.back() = c.report.back();
        EXPECT_EQ(report, c.report) << lines_text(field);
        // An empty shown marks the status cases: the report has to end with the expected lines,
        // and no observation may have been scanned.
        if (c.shown.empty()) {
            EXPECT_EQ(field_from(3).size(), c.report.size()) << lines_text(field);
            EXPECT_EQ(r.out.find("Scanning"), std::string::npos) << r.out;
        } else {
            EXPECT_TRUE(lines_hold(out, {"Scanning observations... " + c.shown + " "})) << r.out;
        }
    }
}

TEST_F(stat_run, ObservationNumbersShownAcrossCarriesAndGaps) {
    // Each number follows the one before it or is written anew after a gap; the digits carry
    // from 9 to 10, 99 to 100, 999 to 1000.
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= 1205; ++j)
        rows.push_back({static_cast<double>(j)});
    put("N.SVO", data_file_bytes({{"X", "8A  "}}, rows));
    // The two ranges leave out 100 alone, so the single gap is from 99 to 101. After it the
    // numbers run on without a break, through 199 to 200 and 999 to 1000.
    e2e_result r = run({" STAT N,3 SELECT=P1+P2", " P1=X,1,99 P2=X,101,1205"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string expected = "Scanning observations... ";
    for (int j = 1; j <= 1205; ++j)
        if (j != 100) expected += std::to_string(j) + " ";
    // The screen's copy wraps the text into rows; joined again it is the text shown.
    std::string joined;
    for (const std::string& line : out)
        joined += line;
    // The search is in the joined rows because the text is far longer than one row of the screen.
    EXPECT_NE(joined.find(expected), std::string::npos) << r.out;
    EXPECT_EQ(field_from(3).front(), " Basic statistics: N N=1204");
}

TEST_F(stat_run, LongNamesAndNarrowWindows) {
    // The name area holds 20 characters: the variable line shows them all, up to the width of
    // the window.
    put("L1.SVO",
        data_file_bytes({{"AGE     years lived", "8A  "}}, {{30.0}, {40.0}, {35.0}}, {.name = 20}));
    e2e_result r = run({" STAT L1,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field.at(3), " Variable: AGE     years lived") << lines_text(field);
    // The head of the table has only the first eight characters of the name, AGE and its blanks,
    // although the variable line shows all of it.
    EXPECT_EQ(field.at(8), " AGE         f     %") << lines_text(field);
    // With ten columns the name is cut after ten characters: AGE, five blanks and ye.
    r = run({" STAT L1,3"}, {"--columns", "10"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field.at(3), " Variable: AGE     ye") << lines_text(field);
    // A window narrower than the table's head: bars of one unit, cut to the window.
    EXPECT_EQ(field.at(9), "       30    1  33.3 *") << lines_text(field);
}

TEST_F(stat_run, TooManyActiveVariables) {
    // With classmax 30 the tables hold 272 variables.
    for (int m : {272, 273}) {
        // The largest number of variables that fits, and the first that does not.
        SCOPED_TRACE(m);
        std::vector<test_field> fields;
        std::vector<test_cell> row;
        for (int i = 0; i < m; ++i) {
            fields.push_back({"V" + std::to_string(i + 1), "1A  "});
            // Both observations are the same row, so each variable is a constant and needs one
            // line. The last of the 272 holds 271 % 7 = 5, which is the final line checked below.
            row.push_back(static_cast<double>(i % 7));
        }
        put("WIDE.SVO", data_file_bytes(fields, {row, row}));
        e2e_result r = run({" STAT WIDE,3 CLASSMAX=30"});
        if (m == 272) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(field.at(2), " Basic statistics: WIDE N=2");
            EXPECT_EQ(field.back(), " Constant= 5");
        } else {
            EXPECT_NE(r.status, 0);
            // The refusal comes before any output, so the field still has the command line alone.
            EXPECT_EQ(field.size(), 1u);
            EXPECT_TRUE(
                lines_hold(out, {"Too many (273) active variables (max=272)!", "Press any key!"}))
                << r.out;
        }
    }
}

TEST_F(stat_run, FailuresShowTheirMessages) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    put("WI.SVO", data_file_bytes({{"X", "8A  "}, {"W", "8W I"}}, {{1.0, 1.0}, {2.0, 2.0}}));
    std::vector<std::string> crowded = {" STAT D1,12"};
    for (int k = 0; k < 10; ++k)
        crowded.push_back(" " + std::string(96, '=').replace(0, 1, "A"));
    struct failure_case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> args;
        std::vector<std::string> shown; // consecutive lines of the screen
        bool runs_on = false;           // the report follows the message
        int status = 0;                 // the module's status when the report follows
    };
    const failure_case cases[] = {
        {"no data word",
         {" STAT"},
         {},
         {"Usage: STAT <VELMO_data>,<output_line>", "Press any key!"}},
        {"output line", {" STAT D1,NOWHERE"}, {}, {"Line 'NOWHERE' not found!", "Press any key!"}},
        {"no data file, unattended",
         {" STAT NOFILE,3"},
         {"--unattended"},
         {"\376\376\376@1@FILE OPEN@Cannot open Velmo data file " + dir + "/NOFILE.SVO!@"}},
        {"too many specifications", crowded, {}, {"Too many specifications!", "Press any key!"}},
        {"bad selection, unattended",
         {" STAT D1,3 IND=NOSUCH"},
         {"--unattended"},
         {"\376\376\376@10@CONDITIONS@Error in IND specification!@"}},
        {"bad mask",
         {" STAT D1,3 VARS=X,NOSUCH"},
         {},
         {"Variable NOSUCH not found!", "Press any key!"}},
        {"a table line without the value",
         {" STAT T,3", " DATA T", " X Y", " 1 2", " 3"},
         {},
         {"Invalid data line 5", "Press any key!"}},
        {"weight without ratio scale, strict",
         {" STAT WI,3"},
         {"--scale-check", "2"},
         {"Weight variable W        must have ratio scale!", "Press any key!"}},
        {"weight without ratio scale, warned",
         {" STAT WI,3"},
         {},
         {"Weight variable W        must have ratio scale!", "Press any key!"},
         true},
        {"output file that cannot be opened",
         {" STAT WI,3"},
         {"--scale-check", "0", "--output-file", "NODIR/OUT.TXT"},
         {"Cannot open output file/device NODIR/OUT.TXT", "Press any key!",
          "Basic statistics: WI N=2 Weight variable=W"},
         true,
         2},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run(c.lines, c.args);
        EXPECT_TRUE(lines_hold(out, c.shown)) << r.out;
        if (c.runs_on) {
            EXPECT_EQ(r.status, c.status == 0 ? 0 : 1) << r.out << r.err;
            if (c.status != 0) {
                EXPECT_NE(r.err.find("STAT failed (status " + std::to_string(c.status) + ")"),
                          std::string::npos)
                    << r.err;
            }
            EXPECT_EQ(field.at(2), " Basic statistics: WI N=2 Weight variable=W");
        } else {
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_NE(r.err.find("STAT failed"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("Basic statistics"), std::string::npos) << r.out;
        }
    }
}

TEST_F(stat_run, KeysToggleTheObservationNumbers) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    struct key_case {
        const char* keys;
        std::string shown;
    };
    // A key (and a second one waiting) turns the numbers off, the next key on again.
    const key_case cases[] = {
        {"x", "Scanning observations... 1 "},
        {"xy", "Scanning observations... 1 "},
        {"xyz", "Scanning observations... 1 3 4 5 "},
    };
    // With xyz the numbers go off after 1, y being taken as the waiting key, and z brings them
    // back before 3, so only 2 is not shown. N=5 in each case shows that the keys change the
    // display and not the analysis.
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.keys);
        e2e_result r = run({" STAT D1,3"}, {"--keys", c.keys});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(lines_hold(out, {c.shown, "Basic statistics: D1 N=5"})) << r.out;
        EXPECT_EQ(field.at(2), " Basic statistics: D1 N=5");
    }
    // SPACE offers to stop; N ends the program.
    e2e_result r = run({" STAT D1,3"}, {"--keys", " N"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(lines_hold(out, {"Continue operation (Y/N)? "})) << r.out;
    EXPECT_EQ(field.size(), 1u) << lines_text(field);
}

// A command run again over its own report: the report's "=" signs are no specifications (40
// variables make more than the host's 400), while what the user wrote between the command and
// its output line still counts, and a line after the output line does not.
TEST_F(stat_run, RunAgainOverItsOwnReport) {
    std::vector<test_field> fields;
    std::vector<std::vector<test_cell>> rows(6);
    for (int i = 0; i < 40; ++i) {
        fields.push_back({"V" + std::to_string(i + 1), "8A  "});
        for (int r = 0; r < 6; ++r)
            rows[static_cast<size_t>(r)].push_back(static_cast<double>((r * 7 + i) % 11));
    }
    put("PERF.SVO", data_file_bytes(fields, rows));
    e2e_result first = run({" STAT PERF,CUR+1"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::vector<std::string> report = field;
    size_t equals = 0;
    for (const std::string& line : report)
        equals += static_cast<size_t>(std::count(line.begin(), line.end(), '='));
    ASSERT_GT(equals, 400u) << lines_text(report);
    e2e_result again = run(report);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(lines_text(field), lines_text(report));

    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    const std::vector<std::string> y_block = basic_blocks(1, 5, " (ANN)", " (EVE)");
    e2e_result between = run({" STAT D1,CUR+2", " VARS=Y", "", " CASES=X>100"});
    EXPECT_EQ(between.status, 0) << between.out << between.err;
    ASSERT_GE(field.size(), 4u) << lines_text(field);
    EXPECT_EQ(field.at(2), " Basic statistics: D1 N=5");
    EXPECT_EQ(field.at(3), y_block.at(6)); // " Variable: Y": VARS counted, CASES not
}

// What the host could not deliver is told and fails the command: report lines past the field's
// last line (they reach only the screen), and an output file that refuses the writes.
TEST_F(stat_run, ResultsThatCannotBeDeliveredAreTold) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    e2e_result whole = run({" STAT D1,CUR+1"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const int report = static_cast<int>(field.size()) - 1;
    ASSERT_GT(report, 10);
    struct case_row {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string said; // on standard error; "" for nothing
    };
    const case_row cases[] = {
        {"the report fits exactly", {"--lines", std::to_string(report + 1)}, 0, ""},
        {"the field ends at line 5",
         {"--lines", "5"},
         1,
         "velmo: line 1: STAT ended, but " + std::to_string(report - 4) +
             " result lines did not fit in the field (it ends at line 5)\n"},
        {"one line short",
         {"--lines", std::to_string(report)},
         1,
         "velmo: line 1: STAT ended, but 1 result line did not fit in the field (it ends at "
         "line " +
             std::to_string(report) + ")\n"},
        {"a full disk",
         {"--output-file", "/dev/full"},
         1,
         "velmo: line 1: STAT ended, but the output file /dev/full could not be written (No "
         "space left on device)\n"},
    };
    for (const case_row& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run({" STAT D1,CUR+1"}, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.said);
        // The screen has the whole report in every case.
        EXPECT_TRUE(lines_hold(out, {"Variable: Y"})) << r.out;
    }
}

TEST_F(stat_run, NarrowTextTablesAndUnclassifiedValues) {
    // Texts in a window of 24 columns: the bars count two observations a star.
    put("S1.SVO",
        data_file_bytes({{"S", "SA N"}}, {{"ANN"}, {"BOB"}, {"ANN"}, {"BOB"}, {"ANN"}, {"BOB"}}));
    e2e_result r = run({" STAT S1,3"}, {"--columns", "24"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Three observations at two a star give one star, and the odd one is not drawn. Two equally
    // frequent texts have an entropy of 1 bit, the most that two classes can have, hence 100.0%.
    EXPECT_EQ(field_from(3), (std::vector<std::string>{
                                 " Basic statistics: S1 N=6", " Variable: S", " Nominal scale",
                                 " entropy=1        (100.0%)", " S           f     %      *=2 obs.",
                                 " ANN         3  50.0 *", " BOB         3  50.0 *"}))
        << lines_text(field);

    // Values beyond 1e8 among more distinct values than classmax: no fractiles and no table.
    r = run({" DATA G: 3e9 1e9 8e9 2e9 5e9 4e9 7e9 6e9 END", " STAT G,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The moments do not depend on the table and are still reported: the squared deviations from
    // 4.5 add up to 42, so stddev is sqrt(42/7) * 1e9 = 2.44949e+09.
    EXPECT_EQ(field_from(3),
              (std::vector<std::string>{" Basic statistics: G N=8", " Variable: G",
                                        " min=1e+09 in obs.#2", " max=8e+09 in obs.#3",
                                        " mean=4.5e+09 stddev=2.44949e+09 skewness=0        "
                                        "kurtosis=-1.458333"}))
        << lines_text(field);

    // Only the value that arrives is bounded: the earlier 2e8 takes part in the classes that
    // the eighth distinct value forms (classmax 7).
    r = run({" DATA H: 2e8 1 2 3 4 5 6 7 8 9 END", " STAT H,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // 2e8 and 1 to 6 are the seven values that classmax allows; 7 is the eighth and is itself
    // small, so classes are formed. They are 5e7 wide, which puts 1 to 9 together in the first.
    // That class holds 90 % of the observations, so there is a table but no fractile line.
    EXPECT_EQ(
        field_from(3),
        (std::vector<std::string>{
            " Basic statistics: H N=10", " Variable: H", " min=1        in obs.#2",
            " max=2e+08 in obs.#1", " mean=20000004 stddev=63245552 skewness=2.529822 kurtosis=4.3",
            " autocorrelation=-0.7620", " up.limit     f     % class width=50000000",
            "  50000000    9  90.0 *********", " 100000000    0   0.0", " 150000000    0   0.0",
            " 200000000    1  10.0 *"}))
        << lines_text(field);
}

} // namespace
