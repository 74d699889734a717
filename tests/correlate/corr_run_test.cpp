// CORR end to end: velmo run on edit-field files over every kind of data set, the saved
// CORR.M and MSN.M, and the failure paths with their messages and report lines.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "kit/data/matrix_file.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/support/mean_ties.h"
#include "tests/support/matrix_read.h"
#include "tests/support/memory_host.h"

namespace {

const double NA = MISSING_VALUE;

// The two variables X and Y of the basic data: five observations.
const std::vector<std::vector<test_cell>> basic_rows = {
    {1.0, 2.0, "ANN"}, {2.0, 4.5, "BOB"}, {3.0, 5.0, "CY"}, {4.0, 9.0, "DAN"}, {5.0, 9.5, "EVE"}};
const std::vector<test_field> basic_fields = {{"X", "8A  "}, {"Y", "8A  "}, {"NAME", "SA -"}};

// The report of the basic data from the header on, as edit-field lines.
std::vector<std::string> basic_report(const std::string& name) {
    return {" Means, std.devs and correlations of " + name + "  N=5",
            " Variable  Mean        Std.dev.",
            " X         3.000000    1.581139",
            " Y         6.000000    3.181981",
            " Correlations:",
            "              X       Y",
            "  X            1.0000  0.9690",
            "  Y            0.9690  1.0000"};
}

class corr_run : public e2e_module_test {
  protected:
    // Expects the saved files of a run over variables named by labels (8 characters each)
    // with the expression texts and N.
    void saved_expect(const std::string& labels, const std::string& name, int used) {
        const int m = static_cast<int>(labels.size() / 8);
        matrix_read_result c = matrix_read(dir, "CORR.M");
        ASSERT_EQ(c.ok, 1);
        EXPECT_EQ(c.expression, "R(" + name + ") / N=" + std::to_string(used));
        EXPECT_EQ(c.m, m);
        EXPECT_EQ(c.n, m);
        EXPECT_EQ(c.lr, 8);
        EXPECT_EQ(c.lc, 8);
        EXPECT_EQ(c.row_labels, labels);
        EXPECT_EQ(c.column_labels, labels);
        matrix_read_result s = matrix_read(dir, "MSN.M");
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(s.header, "MATRIX62D " + std::to_string(m) + " 3 1 8 8 0");
        // Both files carry the mark of the run that wrote them: 20 hexadecimal digits.
        EXPECT_EQ(s.mark, c.mark);
        EXPECT_EQ(s.mark.size(), 20u) << s.mark;
        EXPECT_EQ(s.mark.find_first_not_of("0123456789abcdef"), std::string::npos) << s.mark;
        EXPECT_EQ(s.expression, "MSN(" + name + ") / N=" + std::to_string(used));
        EXPECT_EQ(s.row_labels, labels);
        EXPECT_EQ(s.column_labels, "mean    stddev  N       ");
        for (int i = 0; i < m; ++i)
            EXPECT_EQ(s.a[2 * m + i], used);
    }
};

TEST_F(corr_run, ReportAndFilesOnEveryKindOfDataSet) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    // The same observations inside a longer file, and as a general matrix.
    std::vector<std::vector<test_cell>> longer = basic_rows;
    longer.insert(longer.begin(), {100.0, -7.0, "ZED"});
    longer.push_back({-50.0, 3.0, "ZOE"});
    put("D2.SVO", data_file_bytes(basic_fields, longer));
    put("M1.M", matrix_file_bytes({"1991", "1992", "1993", "1994", "1995"}, {"X", "Y"},
                                  {{1, 2}, {2, 4.5}, {3, 5}, {4, 9}, {5, 9.5}}, "DATA"));
    struct kind_case {
        const char* label;
        std::vector<std::string> data_lines; // edit-field lines after the command
        std::string name;
    };
    const kind_case cases[] = {
        {"data file", {}, "D1"},
        {"range of a data file", {" DATA S IN D2 2 END-1"}, "S"},
        {"plain DATA block", {" DATA B:(X,Y) 1 2 2 4.5 3 5", " 4 9 5 9.5"}, "B"},
        {"labelled table", {" DATA T", " X Y", " 1 2", " 2 4.5", " 3 5", " 4 9", " 5 9.5"}, "T"},
        {"matrix file", {}, "M1.M"},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.label);
        // The command on line 1, its data below; results from line 20.
        std::vector<std::string> lines = {" CORR " + c.name + ",20"};
        lines.insert(lines.end(), c.data_lines.begin(), c.data_lines.end());
        e2e_result r = run(lines, {"--output-file", "OUT.TXT"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(field.size(), 27u) << lines_text(field);
        std::vector<std::string> report(field.begin() + 19, field.end());
        EXPECT_EQ(report, basic_report(c.name)) << lines_text(report);
        EXPECT_TRUE(lines_hold(out, {" 1 2 3 4 5"}) || lines_hold(out, {" 2 3 4 5 6"})) << r.out;
        EXPECT_TRUE(lines_hold(
            out, {"Saving correlations in CORR.M", "Saving means, stddevs and N in MSN.M"}))
            << r.out;
        saved_expect("X       Y       ", c.name, 5);
        matrix_read_result corr = matrix_read(dir, "CORR.M");
        EXPECT_EQ(corr.type, matrix_symmetric);
        EXPECT_EQ(corr.header, "MATRIX62D 2 2 1 8 8 10");
        EXPECT_NEAR(corr.a[1], 0.9690, 5e-5);
        EXPECT_EQ(corr.a[1], corr.a[2]);
        matrix_read_result msn = matrix_read(dir, "MSN.M");
        EXPECT_DOUBLE_EQ(msn.a[0], 3.0);
        EXPECT_DOUBLE_EQ(msn.a[1], 6.0);
        EXPECT_DOUBLE_EQ(msn.a[2], std::sqrt(2.5));
        EXPECT_DOUBLE_EQ(msn.a[3], std::sqrt(10.125));
        // The output file gets the report lines without the control column and trailing blanks.
        std::vector<std::string> file = e2e_lines(e2e_file_read(path("OUT.TXT")));
        std::vector<std::string> expected;
        for (const std::string& line : basic_report(c.name))
            expected.push_back(line.substr(1));
        EXPECT_EQ(file, expected) << lines_text(file);
        remove(path("OUT.TXT").c_str());
    }
}

TEST_F(corr_run, WeightsMissingValuesAndOrderOfVariables) {
    // P has the letter X, Q the letter A, WT is the weight of ratio scale; WT is 0 in the third
    // observation and missing in the last, which leaves both unused, neither counted nor shown
    // (std.devs with the factor 4 / 3 of the four used). With the weight the variables keep
    // field order; without it the letters order them.
    put("W1.SVO",
        data_file_bytes({{"P", "8X  "}, {"Q", "8A  "}, {"WT", "8W R"}}, {{1.0, 2.0, 1.0},
                                                                         {2.0, 1.0, 2.0},
                                                                         {3.0, 4.0, 0.0},
                                                                         {4.0, 3.0, -0.5},
                                                                         {5.0, 6.0, 3.0},
                                                                         {6.0, 5.0, NA}}));
    // Y is missing in observation 4.
    std::vector<std::vector<test_cell>> rows = basic_rows;
    rows[3][1] = NA;
    put("D3.SVO", data_file_bytes(basic_fields, rows));
    struct weight_case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> report;
        std::string shown; // the observation numbers and marks on the screen
        std::string labels, name;
        int used;
    };
    const weight_case cases[] = {
        {"weighted, zero and negative weights",
         {" CORR W1,3"},
         {" Means, std.devs and correlations of W1  N=4 Weight=WT",
          " Variable  Mean        Std.dev.", " P         3.272727    2.035498",
          " Q         3.727273    2.832320", " Correlations:", "              P       Q",
          "  P            1.0000  0.9633", "  Q            0.9633  1.0000"},
         " 1 2 4 5",
         "P       Q       ",
         "W1",
         4},
        {"weighted DATA block",
         {" CORR WB,3 VARS=P,Q,WT(W)", "", "", "", "", "", "", "", "", "", "", "",
          " DATA WB:(P,Q,WT) 1 2 1 2 1 2 3 4 0", " 4 3 -0.5 5 6 3 6 5 -"},
         {" Means, std.devs and correlations of WB  N=4 Weight=WT",
          " Variable  Mean        Std.dev.", " P         3.272727    2.035498",
          " Q         3.727273    2.832320", " Correlations:", "              P       Q",
          "  P            1.0000  0.9633", "  Q            0.9633  1.0000"},
         " 1 2 4 5",
         "P       Q       ",
         "WB",
         4},
        {"no weight: sorted by letter",
         {" CORR W1,3 VARS=P(X),Q"},
         {" Means, std.devs and correlations of W1  N=6", " Variable  Mean        Std.dev.",
          " Q         3.500000    1.870829", " P         3.500000    1.870829",
          " Correlations:", "              Q       P", "  Q            1.0000  0.8286",
          "  P            0.8286  1.0000"},
         " 1 2 3 4 5 6",
         "Q       P       ",
         "W1",
         6},
        {"missing value",
         {" CORR D3,3"},
         {" Means, std.devs and correlations of D3  N=5", " # of missing observations =1",
          " Variable  Mean        Std.dev.", " X         2.750000    1.707825",
          " Y         5.250000    3.122499", " Correlations:", "              X       Y",
          "  X            1.0000  0.9845", "  Y            0.9845  1.0000"},
         " 1 2 3 4- 5",
         "X       Y       ",
         "D3",
         4},
    };
    for (const weight_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run(c.lines);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_GE(field.size(), 2 + c.report.size()) << lines_text(field);
        // Nothing follows the report but the lines that were there.
        if (c.lines.size() == 1) {
            EXPECT_EQ(field.size(), 2 + c.report.size());
        }
        std::vector<std::string> report(field.begin() + 2, field.begin() + 2 + c.report.size());
        EXPECT_EQ(report, c.report) << lines_text(report);
        EXPECT_TRUE(lines_hold(out, {c.shown})) << r.out;
        saved_expect(c.labels, c.name, c.used);
    }
}

TEST_F(corr_run, SingleAndConstantVariables) {
    put("C1.SVO",
        data_file_bytes(
            {{"X", "8A  "}, {"K", "2A  "}, {"Y", "8A  "}},
            {{1.0, 7.0, 2.0}, {2.0, 7.0, 4.5}, {3.0, 7.0, 5.0}, {4.0, 7.0, 9.0}, {5.0, 7.0, 9.5}}));
    // A single variable: no words about correlations and no table; CORR.M is 1 x 1.
    e2e_result r = run({" CORR C1,3 VARS=X"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(std::vector<std::string>(field.begin() + 2, field.end()),
              (std::vector<std::string>{" C1  N=5", " Variable  Mean        Std.dev.",
                                        " X         3.000000    1.581139"}));
    saved_expect("X       ", "C1", 5);
    matrix_read_result c = matrix_read(dir, "CORR.M");
    EXPECT_NEAR(c.a[0], 1.0, 1e-15);

    // A constant alone: its correlation, diagonal included, is 0.
    r = run({" CORR C1,3 VARS=K"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field[4], " K         7.000000    0.000000");
    c = matrix_read(dir, "CORR.M");
    EXPECT_EQ(c.a, std::vector<double>{0.0});
    EXPECT_EQ(c.type, matrix_diagonal);

    // A constant among others: its whole row and column are 0.
    r = run({" CORR C1,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(std::vector<std::string>(field.begin() + 7, field.end()),
              (std::vector<std::string>{" Correlations:", "              X       K       Y",
                                        "  X            1.0000  0.0000  0.9690",
                                        "  K            0.0000  0.0000  0.0000",
                                        "  Y            0.9690  0.0000  1.0000"}));
    c = matrix_read(dir, "CORR.M");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c.a[1 + 3 * k], 0.0);
        EXPECT_EQ(c.a[3 + k], 0.0);
    }
}

TEST_F(corr_run, ResultsLevelSelectionAndMasks) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    struct choice_case {
        const char* label;
        std::vector<std::string> lines;
        std::string header; // line 3 of the field ("" = nothing printed)
        std::string shown;  // observation numbers on the screen
        std::string labels;
        int used;
    };
    const choice_case cases[] = {
        {"RESULTS=0 prints nothing but saves",
         {" CORR D1,3", " RESULTS=0"},
         "",
         " 1 2 3 4 5",
         "X       Y       ",
         5},
        {"IND by order",
         {" CORR D1,3 IND=ORDER,2,4"},
         " Means, std.devs and correlations of D1  N=3",
         " 2 3 4",
         "X       Y       ",
         3},
        {"CASES of a text field",
         {" CORR D1,3 CASES=NAME:ANN,CY,EVE"},
         " Means, std.devs and correlations of D1  N=3",
         " 1 3 5",
         "X       Y       ",
         3},
        {"SELECT",
         {" CORR D1,3 SELECT=P1+P2", " P1=X,1,2 P2=Y,9.5"},
         " Means, std.devs and correlations of D1  N=3",
         " 1 2 5",
         "X       Y       ",
         3},
        {"MASK string", {" CORR D1,3 MASK=-A"}, " D1  N=5", " 1 2 3 4 5", "Y       ", 5},
        {"VARS in written order",
         {" CORR D1,3 VARS=Y,X"},
         " Means, std.devs and correlations of D1  N=5",
         " 1 2 3 4 5",
         "Y       X       ",
         5},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run(c.lines);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (c.header.empty()) {
            EXPECT_EQ(field.size(), c.lines.size()) << lines_text(field);
        } else {
            EXPECT_EQ(field.at(2), c.header) << lines_text(field);
        }
        EXPECT_TRUE(lines_hold(out, {c.shown})) << r.out;
        saved_expect(c.labels, "D1", c.used);
    }
}

// A number in a column of width w as a printed table has it: d places for the integer part and
// its sign (2, or e + 2 for e = the integer part of log10 |x| when that is above 0); wider than
// the column it takes the "%g" form, else w wide with w - d - 1 decimals when two places or more
// are left after the d, without decimals otherwise.
std::string column_number(long double x, int w) {
    int d = 2;
    if (x != 0) {
        const long e = static_cast<long>(std::trunc(std::log10(std::fabs(x))));
        if (e > 0) d = static_cast<int>(e) + 2;
    }
    char text[128];
    if (d > w)
        snprintf(text, sizeof text, "%g", static_cast<double>(x));
    else
        snprintf(text, sizeof text, "%*.*f", w, w - d >= 2 ? w - d - 1 : 0, static_cast<double>(x));
    return text;
}

// The widths of the report follow the accuracy: the blanks of the head, the columns of means and
// standard deviations (fixed form, no decimals, or the "%g" form of a mean too long for them),
// the width and decimals of the correlations and the number of columns per block at a narrow
// window. The figures come from a two-pass computation in long double.
TEST_F(corr_run, MeansPrintTheExactMeanRoundedOnce) {
    // The exact mean of X's doubles lies just below 4.8075, the double nearest to it just
    // above: the report shows the exact mean rounded to three decimals, whatever observation
    // comes first, and MSN.M holds the nearest double.
    const std::vector<double>& used = mean_tie_values;
    const long double exact = mean_exact(used);
    ASSERT_EQ(used.size(), 4u);
    ASSERT_EQ(exact * 4, static_cast<long double>(used[0]) + used[1] + used[2] + used[3]);
    char expected[32], nearest[32];
    snprintf(expected, sizeof expected, "%6.3Lf", exact);
    snprintf(nearest, sizeof nearest, "%6.3f", static_cast<double>(exact));
    ASSERT_STRNE(expected, nearest); // the fixture lies on the tie
    for (const mean_tie_case& c : mean_tie_cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run({c.block, " CORR D,3" + c.selection}, {"--accuracy", "4"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string line;
        for (const std::string& l : field)
            if (l.substr(0, 3) == " X ") line = l;
        EXPECT_EQ(line.substr(0, 16), std::string(" X        ") + expected) << lines_text(field);
        matrix_read_result s = matrix_read(dir, "MSN.M");
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(s.a[0], static_cast<double>(exact));
    }
}

TEST_F(corr_run, ReportWidthsFollowAccuracy) {
    const std::vector<std::vector<double>> values = {{1, 2, 1234567.25},
                                                     {2, 4.5, 1234570.5},
                                                     {3, 5, 1234566},
                                                     {4, 9, 1234580.75},
                                                     {5, 9.5, 1234569}};
    std::vector<std::vector<test_cell>> rows;
    for (const auto& v : values)
        rows.push_back({v[0], v[1], v[2]});
    put("WD.SVO", data_file_bytes({{"X", "8A  "}, {"Y", "8A  "}, {"BIGGER", "8A  "}}, rows));
    const char* names[] = {"X       ", "Y       ", "BIGGER  "};
    const int m = 3;
    const long double n = static_cast<long double>(values.size());
    long double mean[m] = {}, sd[m] = {}, c[m][m] = {};
    for (int i = 0; i < m; ++i) {
        for (const auto& v : values)
            mean[i] += v[i];
        mean[i] /= n;
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            for (const auto& v : values)
                c[i][j] += (v[i] - mean[i]) * (v[j] - mean[j]);
    for (int i = 0; i < m; ++i)
        sd[i] = std::sqrt(c[i][i] / (n - 1));

    const int window_columns = 30;
    for (int accuracy : {1, 2, 3, 4, 5, 6, 7, 8, 10}) {
        SCOPED_TRACE("accuracy " + std::to_string(accuracy));
        const int w = accuracy + 2;
        const int len = accuracy + 1;
        const int dec = accuracy > 3 ? accuracy - 3 : 0; // no negative decimals below 3
        char text[512];
        std::vector<std::string> expected = {
            " Means, std.devs and correlations of WD  N=5",
            " Variable  Mean " + std::string(static_cast<size_t>(accuracy - 1), ' ') + " Std.dev."};
        for (int i = 0; i < m; ++i) {
            snprintf(text, sizeof text, " %-8.8s %*s   %*s", names[i], w,
                     column_number(mean[i], w).c_str(), w, column_number(sd[i], w).c_str());
            expected.push_back(text);
        }
        expected.push_back(" Correlations:");
        int ncol = (window_columns - len - 3) / len;
        if (ncol < 1) ncol = 1;
        for (int first = 0; first < m; first += ncol) {
            const int end = std::min(first + ncol, m);
            std::string head = " " + std::string(static_cast<size_t>(len + 4), ' ');
            for (int j = first; j < end; ++j) {
                snprintf(text, sizeof text, " %*.*s", len - 1, len - 1, names[j]);
                head += text;
            }
            expected.push_back(head);
            for (int i = 0; i < m; ++i) {
                snprintf(text, sizeof text, "  %-*.*s", len + 3, len + 2, names[i]);
                std::string row = text;
                for (int j = first; j < end; ++j) {
                    snprintf(text, sizeof text, "%*.*f", len, dec,
                             static_cast<double>(c[i][j] / std::sqrt(c[i][i] * c[j][j])));
                    row += text;
                }
                expected.push_back(row);
            }
        }
        for (std::string& line : expected)
            line.erase(line.find_last_not_of(' ') + 1);
        e2e_result r = run({" CORR WD,3"}, {"--accuracy", std::to_string(accuracy), "--columns",
                                            std::to_string(window_columns)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field_from(3), expected) << lines_text(field);
    }
}

// The saved files byte for byte in the matrix file layout: a header record of the six numbers,
// the expression record, the column labels, then each row's label followed by the elements its
// type stores (the lower triangle of a symmetric matrix, the diagonal of a diagonal one, every
// column of a general one). Elements are compared with a long double computation.
TEST_F(corr_run, SavedFilesInTheMatrixLayout) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    auto record = [](const std::string& text) {
        return text + std::string(128 - text.size(), ' ');
    };
    auto element = [](const std::string& bytes, size_t at) {
        double x;
        memcpy(&x, bytes.data() + at, sizeof x);
        return static_cast<long double>(x);
    };
    // X = 1..5 and Y: means 3 and 6, squares about them 10 and 40.5, cross products 19.5.
    const long double r_xy = 19.5L / std::sqrt(10.0L * 40.5L);
    struct saved_case {
        const char* command;
        std::string corr_header, msn_header, labels;
        bool symmetric; // else diagonal
        // Offsets of CORR.M's elements from its first row label on, with their values.
        std::vector<std::pair<size_t, long double>> corr_elements;
        std::vector<long double> msn_elements; // row by row
    };
    const saved_case cases[] = {
        {" CORR D1,3",
         "MATRIX62D 2 2 1 8 8 10",
         "MATRIX62D 2 3 1 8 8 0",
         "X       Y       ",
         true,
         {{8, 1.0L}, {24, r_xy}, {32, 1.0L}},
         {3.0L, std::sqrt(2.5L), 5.0L, 6.0L, std::sqrt(10.125L), 5.0L}},
        {" CORR D1,3 VARS=Y",
         "MATRIX62D 1 1 1 8 8 20",
         "MATRIX62D 1 3 1 8 8 0",
         "Y       ",
         false,
         {{8, 1.0L}},
         {6.0L, std::sqrt(10.125L), 5.0L}},
    };
    for (const saved_case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(run({c.command}).status, 0);
        const size_t m = c.labels.size() / 8;
        std::string corr_mark, msn_mark;
        const std::string corr = matrix_mark_strip(e2e_file_read(path("CORR.M")), &corr_mark);
        const std::string msn = matrix_mark_strip(e2e_file_read(path("MSN.M")), &msn_mark);
        EXPECT_EQ(corr_mark, msn_mark);
        EXPECT_EQ(corr_mark.size(), 20u);
        // Only the mark takes the header's blanks: the header record is as long as before.
        EXPECT_EQ(e2e_file_read(path("CORR.M")).size(), corr.size());
        // CORR.M: m(m+1)/2 elements of a symmetric matrix, m of a diagonal one.
        const size_t stored = c.corr_elements.size();
        ASSERT_EQ(corr.size(), 256 + 8 * m + 8 * m + 8 * stored);
        EXPECT_EQ(corr.substr(0, 128), record(c.corr_header));
        EXPECT_EQ(corr.substr(128, 128), record("R(D1) / N=5"));
        EXPECT_EQ(corr.substr(256, 8 * m), c.labels);
        const size_t rows = 256 + 8 * m;
        size_t label = rows;
        for (size_t i = 0; i < m; ++i) {
            EXPECT_EQ(corr.substr(label, 8), c.labels.substr(8 * i, 8)) << i;
            label += 8 + 8 * (c.symmetric ? i + 1 : 1);
        }
        for (const auto& [at, expected] : c.corr_elements)
            EXPECT_NEAR(element(corr, rows + at), expected, 1e-15L) << at;
        // MSN.M: general, every row its label and mean, stddev, N.
        ASSERT_EQ(msn.size(), 256 + 24 + m * (8 + 24));
        EXPECT_EQ(msn.substr(0, 128), record(c.msn_header));
        EXPECT_EQ(msn.substr(128, 128), record("MSN(D1) / N=5"));
        EXPECT_EQ(msn.substr(256, 24), "mean    stddev  N       ");
        for (size_t i = 0; i < m; ++i) {
            const size_t at = 280 + i * 32;
            EXPECT_EQ(msn.substr(at, 8), c.labels.substr(8 * i, 8)) << i;
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(element(msn, at + 8 + 8 * k), c.msn_elements[3 * i + k], 1e-14L)
                    << i << " " << k;
        }
    }
}

TEST_F(corr_run, FailuresShowTheirMessagesAndSaveNothing) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    put("ONE.SVO", data_file_bytes(basic_fields, {basic_rows[0]}));
    put("NONE.SVO", data_file_bytes(basic_fields, {{NA, 1.0, "A"}, {2.0, NA, "B"}}));
    put("WZ.SVO",
        data_file_bytes({{"X", "8A  "}, {"W", "8W  "}}, {{1.0, 1.0}, {2.0, -1.0}, {3.0, 0.0}}));
    put("NOM.SVO",
        data_file_bytes({{"X", "8A  "}, {"G", "1A N"}}, {{1.0, 1.0}, {2.0, 2.0}, {3.0, 1.0}}));
    put("WI.SVO", data_file_bytes({{"X", "8A  "}, {"W", "8W I"}}, {{1.0, 1.0}, {2.0, 2.0}}));
    const std::string too_few = "Too few observations or sum of weights<=0!";
    struct failure_case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> args;
        std::vector<std::string> shown; // consecutive lines of the screen
        int status = 2;                 // the module's exit status
    };
    const failure_case cases[] = {
        {"no data word",
         {" CORR"},
         {},
         {"Usage: CORR <VELMO_data>,<output_line>", "Press any key!"}},
        {"output line", {" CORR D1,NOWHERE"}, {}, {"Line 'NOWHERE' not found!", "Press any key!"}},
        {"no data file",
         {" CORR NOFILE,3"},
         {},
         {"Velmo data file NOFILE not found!", "Press any key!"}},
        {"no data file, unattended",
         {" CORR NOFILE,3"},
         {"--unattended"},
         {"\376\376\376@1@FILE OPEN@Velmo data file NOFILE not found!@"}},
        {"no active variables",
         {" CORR D1,3 MASK=---"},
         {},
         {"No active variables!", "Press any key!"}},
        {"only the weight is active",
         {" CORR WZ,3 VARS=W(W)"},
         {},
         {"No active variables!", "Press any key!"}},
        {"bad selection",
         {" CORR D1,3 IND=NOSUCH"},
         {},
         {"Variable NOSUCH not found!", "Press any key!", "Error in IND specification!",
          "Press any key!"}},
        {"bad selection, unattended",
         {" CORR D1,3 IND=NOSUCH"},
         {"--unattended"},
         {"\376\376\376@10@CONDITIONS@Error in IND specification!@"},
         1},
        {"one observation", {" CORR ONE,3"}, {}, {" 1", too_few, "Press any key!"}},
        {"one observation, unattended",
         {" CORR ONE,3"},
         {"--unattended"},
         {"\376\376\376@22@CORR@" + too_few + "@"}},
        {"every observation incomplete",
         {" CORR NONE,3"},
         {},
         {" 1- 2-", too_few, "Press any key!"}},
        // The weight 0 of observation 3 leaves it unused.
        {"weights sum to zero", {" CORR WZ,3"}, {}, {" 1 2", too_few, "Press any key!"}},
        {"weight scale, strict",
         {" CORR WI,3"},
         {"--scale-check", "2"},
         {"Weight variable W        has not ratio scale!", "Press any key!"}},
        {"nominal variable, strict",
         {" CORR NOM,3"},
         {"--scale-check", "2"},
         {"Insufficient scale in variables: G        ",
          "Interval or score scale required, at least!", "Press any key!"}},
        {"nominal variable, strict, unattended",
         {" CORR NOM,3"},
         {"--scale-check", "2", "--unattended"},
         {"Insufficient scale in variables: G        ",
          "\376\376\376@21@CORR@Insufficient scales in variables!@"}},
        {"table line too short",
         {" CORR T,10", " DATA T", " X Y", " 1 2", " 3", " 4 5"},
         {},
         {"Invalid data line 5", "Press any key!"}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run(c.lines, c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("CORR failed (status " + std::to_string(c.status) + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(lines_hold(out, c.shown)) << lines_text(out);
        EXPECT_EQ(field, c.lines) << lines_text(field);
        EXPECT_FALSE(e2e_file_exists(path("CORR.M")));
        EXPECT_FALSE(e2e_file_exists(path("MSN.M")));
    }
}

TEST_F(corr_run, ScaleWarningsLetTheRunGoOn) {
    put("NOM.SVO",
        data_file_bytes({{"X", "8A  "}, {"G", "1A N"}}, {{1.0, 1.0}, {2.0, 2.0}, {3.0, 1.0}}));
    put("WI.SVO", data_file_bytes({{"X", "8A  "}, {"W", "8W I"}}, {{1.0, 1.0}, {2.0, 2.0}}));
    e2e_result r = run({" CORR NOM,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(lines_hold(out, {"Insufficient scale in variables: G        ",
                                 "Interval or score scale required, at least!", "Press any key!"}))
        << r.out;
    EXPECT_EQ(field.at(2), " Means, std.devs and correlations of NOM  N=3");
    r = run({" CORR WI,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(
        lines_hold(out, {"Weight variable W        has not ratio scale!", "Press any key!"}))
        << r.out;
    EXPECT_EQ(field.at(2), " WI  N=2 Weight=W");
    // Scale checking off accepts every scale but "-".
    r = run({" CORR NOM,3"}, {"--scale-check", "0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Insufficient"), std::string::npos) << r.out;
}

TEST_F(corr_run, ObservationNumbersAsPrintfWritesThem) {
    // Each number is counted on from the one before: past 9, 99 and 999 it grows by a digit.
    // The screen wraps its rows at 80 columns, so its lines are read joined.
    auto screen = [&]() {
        std::string text;
        for (const std::string& line : out)
            text += line;
        return text;
    };
    std::vector<std::vector<test_cell>> rows;
    std::string expected;
    for (int k = 1; k <= 1001; ++k) {
        rows.push_back({1.0 * k, 1.0 * (k % 7)});
        expected += " " + std::to_string(k);
    }
    put("N.SVO", data_file_bytes({{"X", "8A  "}, {"Y", "8A  "}}, rows));
    struct numbers_case {
        const char* label;
        std::vector<std::string> lines;
        std::string shown;
    };
    const numbers_case cases[] = {
        {"every observation", {" CORR N,3 RESULTS=0"}, expected + "Saving"},
        {"a range", {" CORR N,3 RESULTS=0 IND=ORDER,98,101"}, " 98 99 100 101Saving"},
        {"numbers that skip",
         {" CORR N,3 RESULTS=0 SELECT=A+B", " A=ORDER,8,10", " B=ORDER,99,100"},
         " 8 9 10 99 100Saving"},
    };
    for (const numbers_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run(c.lines);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(screen().find(c.shown), std::string::npos) << r.out.substr(0, 400);
    }
}

TEST_F(corr_run, KeysDuringThePass) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    struct key_case {
        const char* label;
        std::string keys;
        int status; // velmo's
        std::vector<std::string> shown;
        bool saved;
    };
    const key_case cases[] = {
        // A key (with a second code waiting) turns the display of observation numbers off, the
        // next key turns it on again.
        {"toggle", "xyz", 0, {"", " 1 3 4 5", "Means, std.devs and correlations of D1  N=5"}, true},
        // SPACE offers to stop at the next message (the new line before the pass).
        {"SPACE then Y goes on", " y", 0, {" ", "Continue operation (Y/N)? Y", " 1 2 3 4 5"}, true},
        {"SPACE then N ends", " N", 1, {" ", "Continue operation (Y/N)? "}, false},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.label);
        remove(path("CORR.M").c_str());
        e2e_result r = run({" CORR D1,3"}, {"--keys", c.keys});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(lines_hold(out, c.shown)) << lines_text(out);
        EXPECT_EQ(e2e_file_exists(path("CORR.M")), c.saved ? 1 : 0);
    }
}

TEST_F(corr_run, BothFilesAreWrittenBeforeEitherTakesItsPlace) {
    // The directory's changes during a CORR that replaces CORR.M and MSN.M of an earlier run:
    // the two files take their places one right after the other, with no part of either
    // written in between, so a run stopped there cannot leave files of two runs.
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    ASSERT_EQ(run({" CORR D1,3"}).status, 0);
    std::vector<std::vector<test_cell>> rows = basic_rows;
    rows.push_back({6.0, 1.0, "FAY"});
    put("D2.SVO", data_file_bytes(basic_fields, rows));
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(),
                                IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                    IN_CLOSE_WRITE | IN_DELETE),
              0);
    e2e_result r = run({" CORR D2,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct change {
        uint32_t mask, cookie;
        std::string name;
    };
    std::vector<change> changes;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            changes.push_back({event->mask, event->cookie, event->len > 0 ? event->name : ""});
            p += sizeof(inotify_event) + event->len;
        }
    close(watch);
    auto placed = [&](const char* name) {
        for (size_t k = 0; k < changes.size(); ++k)
            if ((changes[k].mask & (IN_MOVED_TO | IN_CREATE)) != 0 && changes[k].name == name)
                return static_cast<long>(k);
        return -1L;
    };
    const long corr = placed("CORR.M"), msn = placed("MSN.M");
    std::string seen;
    for (const change& c : changes)
        seen += c.name + (c.mask & IN_MOVED_TO ? " moved in" : "") +
                (c.mask & IN_CLOSE_WRITE ? " closed" : "") +
                (c.mask & IN_MODIFY ? " written" : "") + "\n";
    ASSERT_GE(corr, 0) << seen;
    ASSERT_GT(msn, corr) << seen;
    // Between the two only the close of the first and MSN.M's own placing: the name its
    // finished content is linked under and renamed from.
    std::string msn_from;
    for (long k = corr + 1; k < msn; ++k)
        if ((changes[k].mask & IN_MOVED_FROM) != 0 && changes[k].cookie == changes[msn].cookie)
            msn_from = changes[k].name;
    for (long k = corr + 1; k < msn; ++k) {
        const change& c = changes[k];
        const bool placing = (c.mask & (IN_MOVED_FROM | IN_CREATE)) != 0 && c.name == msn_from;
        EXPECT_TRUE(placing || c.mask == IN_CLOSE_WRITE) << k << "\n" << seen;
    }
    EXPECT_EQ(matrix_read(dir, "MSN.M").expression, "MSN(D2) / N=6");
    EXPECT_EQ(matrix_read(dir, "CORR.M").expression, "R(D2) / N=6");
}

TEST_F(corr_run, FilesThatCannotBeWrittenAreReported) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    // CORR.M cannot be created: the report stands, and MSN.M is not saved without it (a pair
    // of files of different runs would look like one).
    ASSERT_EQ(mkdir(path("CORR.M").c_str(), 0700), 0);
    e2e_result r = run({" CORR D1,3"}, {"--output-file", path("none/OUT.TXT")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(lines_hold(
        out, {"Cannot open output file/device " + path("none/OUT.TXT"), "Press any key!"}))
        << r.out;
    EXPECT_TRUE(lines_hold(out, {"Saving correlations in CORR.M",
                                 "Cannot open file " + path("CORR.M") + " !", "Press any key!",
                                 "Saving means, stddevs and N in MSN.M"}))
        << r.out;
    std::vector<std::string> report(field.begin() + 2, field.end());
    EXPECT_EQ(report, basic_report("D1")) << lines_text(report);
    EXPECT_EQ(e2e_file_exists(path("MSN.M")), 0);
}

// CORR only reads its data: a data file that cannot be written is read as any other.
TEST_F(corr_run, ReadOnlyDataFile) {
    put("RO.SVO", data_file_bytes(basic_fields, basic_rows));
    ASSERT_EQ(chmod(path("RO.SVO").c_str(), 0444), 0);
    e2e_run_options options;
    options.child_setup = e2e_permissions_obeyed;
    e2e_result r = run({" CORR RO,3"}, {}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field_from(3), basic_report("RO")) << lines_text(field);
    saved_expect("X       Y       ", "RO", 5);
    // A file that is really absent keeps its message.
    r = run({" CORR ABSENT,3"}, {"--unattended"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(lines_hold(out, {"\376\376\376@1@FILE OPEN@Velmo data file ABSENT not found!@"}))
        << lines_text(out);
}

// Values of any magnitude: each variable of a data set times its own power of two gives the
// same correlations to the last bit, and means and standard deviations times that power, also
// where the squares of the values would overflow (2^700) or underflow (2^-700) as doubles.
TEST_F(corr_run, ValuesOfAnyMagnitude) {
    const std::vector<std::vector<double>> base = {
        {1.5, 20, -3, 0}, {2.25, 18, -1, 7}, {4, 25, 2.5, 0}, {3.5, 30, -0.5, 1}, {5, 21, 4, 3}};
    const int powers[] = {700, -700, 0, 900};
    std::vector<std::vector<test_cell>> plain, scaled;
    for (const auto& row : base) {
        plain.push_back({});
        scaled.push_back({});
        for (size_t i = 0; i < row.size(); ++i) {
            plain.back().push_back(row[i]);
            scaled.back().push_back(std::ldexp(row[i], powers[i]));
        }
    }
    const std::vector<test_field> fields = {
        {"A", "8A  "}, {"B", "8A  "}, {"C", "8A  "}, {"D", "8A  "}};
    put("P.SVO", data_file_bytes(fields, plain));
    put("S.SVO", data_file_bytes(fields, scaled));
    ASSERT_EQ(run({" CORR P,3"}).status, 0);
    const matrix_read_result plain_corr = matrix_read(dir, "CORR.M");
    const matrix_read_result plain_msn = matrix_read(dir, "MSN.M");
    ASSERT_EQ(run({" CORR S,3"}).status, 0);
    const matrix_read_result corr = matrix_read(dir, "CORR.M");
    const matrix_read_result msn = matrix_read(dir, "MSN.M");
    ASSERT_EQ(corr.ok, 1);
    ASSERT_EQ(msn.ok, 1);
    EXPECT_EQ(corr.a, plain_corr.a);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(msn.a[i], std::ldexp(plain_msn.a[i], powers[i])) << i;
        EXPECT_EQ(msn.a[4 + i], std::ldexp(plain_msn.a[4 + i], powers[i])) << i;
    }
    // And those are right: A's mean 16.25 / 5 = 3.25, its squares about the mean 7.75; printed
    // in the "%g" form, as numbers too long for the column are.
    EXPECT_EQ(plain_msn.a[0], 3.25);
    EXPECT_DOUBLE_EQ(plain_msn.a[4], std::sqrt(7.75 / 4));
    char row[64];
    snprintf(row, sizeof row, " A        %g   %g", std::ldexp(3.25, 700),
             std::ldexp(std::sqrt(7.75 / 4), 700));
    EXPECT_EQ(field.at(4), row) << lines_text(field);
}

// A spread that is not defined is said in one line, and neither it nor the correlations of the
// variable show a figure; the files hold 0 for them, as for a variable without spread.
TEST_F(corr_run, SpreadNotDefined) {
    // X = 1 2 4 with weights 1 1 -1: W = 1, mean -1, weighted squares 1 + 4 - 16 - 1 = -12.
    // Y = 5 3 4: mean 5 + 3 - 4 = 4, squares 1 + 1 - 0 = 2 over W = 1, N = 3: sd sqrt(3).
    put("NW.SVO", data_file_bytes({{"X", "8A  "}, {"Y", "8A  "}, {"W", "8W  "}},
                                  {{1.0, 5.0, 1.0}, {2.0, 3.0, 1.0}, {4.0, 4.0, -1.0}}));
    // Y's squares of 1e200 overflow; X keeps its spread.
    put("OV.SVO",
        data_file_bytes({{"X", "8A  "}, {"Y", "8A  "}}, {{1.0, 1.0}, {2.0, 1e200}, {4.0, 3.0}}));
    struct {
        const char* command;
        std::vector<std::string> report;
    } cases[] = {
        {" CORR NW,3",
         {" Means, std.devs and correlations of NW  N=3 Weight=W",
          " Variable  Mean        Std.dev.",
          " X        -1.000000   spread not defined (weighted sum of squares < 0)",
          " Y         4.000000    1.732051", " Correlations:", "              X       Y",
          "  X                 -       -", "  Y                 -  1.0000"}},
        {" CORR OV,3",
         {" Means, std.devs and correlations of OV  N=3", " Variable  Mean        Std.dev.",
          " X         2.333333    1.527525",
          " Y        3.33333e+199   std.dev. overflows: values too far apart",
          " Correlations:", "              X       Y", "  X            1.0000       -",
          "  Y                 -       -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        e2e_result r = run({c.command});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field_from(3), c.report) << lines_text(field);
        const matrix_read_result corr = matrix_read(dir, "CORR.M");
        ASSERT_EQ(corr.ok, 1);
        const int undefined = c.command[6] == 'N' ? 0 : 1; // X in NW, Y in OV
        EXPECT_EQ(corr.a[undefined * 3], 0);               // the diagonal element
        EXPECT_EQ(corr.a[1], 0);
        EXPECT_EQ(matrix_read(dir, "MSN.M").a[2 + undefined], 0); // its std.dev.
    }
}

TEST_F(corr_run, LongFilesGiveTheSameReportAndFilesWhateverTheWorkers) {
    // 70,001 observations, past the length from which a data file's pass goes by chunks on the
    // workers: singles and a double with two decimals, missing values and weights that are 0,
    // missing or fractional. The report, CORR.M and MSN.M are the same bytes with one, two and
    // many workers; N and the missing count are those of the data; each mean shown is the
    // exact weighted mean of the stored values rounded once (their sums are exact in long
    // double: 24-bit and 2-decimal values within 2^14 of each other, 70,001 of them).
    const int n = 70001;
    std::vector<std::vector<test_cell>> rows;
    long double sums[3] = {0, 0, 0}, weights = 0;
    long considered = 0, used = 0;
    uint32_t state = 12345;
    auto next = [&state](int range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    };
    for (int j = 1; j <= n; ++j) {
        const float a = static_cast<float>(next(10000) / 100.0 + 1);
        const float b = static_cast<float>(a * 0.5 + next(1000) / 100.0 + 1);
        const double c = next(10000) / 100.0 + 10;
        const int r = next(10);
        const double w = r == 0 ? 0 : r == 1 ? NA : r == 2 ? 0.25 : 1 + r % 3;
        const bool missing = j % 61 == 0;
        rows.push_back({static_cast<double>(a), missing ? NA : static_cast<double>(b), c, w});
        if (w == NA || w == 0) continue;
        ++considered;
        if (missing) continue;
        ++used;
        weights += w;
        sums[0] += static_cast<long double>(a) * w;
        sums[1] += static_cast<long double>(b) * w;
        sums[2] += static_cast<long double>(c) * w;
    }
    put("LONG.SVO",
        data_file_bytes({{"A", "4A  "}, {"B", "4A  "}, {"C", "8A  "}, {"W", "8W  "}}, rows));
    std::vector<std::string> first_field;
    matrix_read_result first_corr, first_msn;
    for (const char* workers : {"1", "2", "15"}) {
        SCOPED_TRACE(std::string(workers) + " workers");
        setenv("VELMO_WORKERS", workers, 1);
        e2e_result r = run({" CORR LONG,3"});
        unsetenv("VELMO_WORKERS");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const matrix_read_result corr = matrix_read(dir, "CORR.M");
        const matrix_read_result msn = matrix_read(dir, "MSN.M");
        ASSERT_EQ(corr.ok, 1);
        ASSERT_EQ(msn.ok, 1);
        ASSERT_EQ(corr.a.size(), 9u);
        ASSERT_EQ(msn.a.size(), 9u);
        if (first_field.empty()) {
            first_field = field;
            first_corr = corr;
            first_msn = msn;
            ASSERT_GE(field.size(), 8u) << lines_text(field);
            EXPECT_EQ(field[2], " Means, std.devs and correlations of LONG  N=" +
                                    std::to_string(considered) + " Weight=W");
            EXPECT_EQ(field[3], " # of missing observations =" + std::to_string(considered - used));
            // Every mean lies between 10 and 100: five decimals at the default accuracy.
            const char* names[] = {" A", " B", " C"};
            for (int i = 0; i < 3; ++i) {
                char line[64];
                snprintf(line, sizeof line, "%s         %.5Lf", names[i], sums[i] / weights);
                EXPECT_EQ(field[5 + static_cast<size_t>(i)].substr(0, 19), line)
                    << lines_text(field);
                EXPECT_EQ(msn.a[static_cast<size_t>(i)], static_cast<double>(sums[i] / weights));
            }
            continue;
        }
        EXPECT_EQ(field, first_field);
        EXPECT_EQ(memcmp(corr.a.data(), first_corr.a.data(), 9 * sizeof(double)), 0);
        EXPECT_EQ(memcmp(msn.a.data(), first_msn.a.data(), 9 * sizeof(double)), 0);
        EXPECT_EQ(corr.expression, first_corr.expression);
        EXPECT_EQ(msn.expression, first_msn.expression);
    }
}
} // namespace
