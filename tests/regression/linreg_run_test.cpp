// LINREG end to end: velmo run on edit-field files over every kind of data set, the reports,
// the residuals and predicted values saved into the data, REG.M, the regression from CORR's
// files, and the failure paths with their messages and report lines.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kit/data/dataset.h"
#include "tests/regression/least_squares.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/support/mean_ties.h"
#include "tests/support/matrix_read.h"
#include "tests/support/memory_host.h"

namespace {

const double NA = MISSING_VALUE;

// The values of every field of every observation of the data file name in dir, as the kit
// loads them.
std::vector<std::vector<double>> data_values_read(const std::string& dir, const char* name) {
    std::vector<std::vector<double>> rows;
    host_settings settings;
    settings.data_directory = dir + "/";
    memory_host h;
    memory_host_open(&h, settings, {});
    data_set d;
    if (dataset_open_readonly(name, &d) == 1) {
        for (int32_t j = 1; j <= d.n; ++j) {
            std::vector<double> row;
            for (int i = 0; i < d.m; ++i) {
                double x = 0;
                data_value_load_unchecked(&d, j, i, &x);
                row.push_back(x);
            }
            rows.push_back(row);
        }
        dataset_close(&d);
    }
    memory_host_close(&h);
    return rows;
}

// The basic data: five observations of X and Y, Y = 1.95 X + 0.15 with residuals
// -0.1 0.45 -1 1.05 -0.4 (Sxx 10, Sxy 19.5, Syy 40.5).
const std::vector<std::vector<test_cell>> basic_rows = {
    {1.0, 2.0, "ANN"}, {2.0, 4.5, "BOB"}, {3.0, 5.0, "CY"}, {4.0, 9.0, "DAN"}, {5.0, 9.5, "EVE"}};
const std::vector<test_field> basic_fields = {{"X", "8X  "}, {"Y", "8Y  "}, {"NAME", "SA -"}};

// The moments report of the basic data, then the regression's report, as edit-field lines.
std::vector<std::string> basic_moments(const std::string& word) {
    return {" Means, std.devs and correlations of " + word + "  N=5",
            " Variable  Mean        Std.dev.",
            " X         3.000000    1.581139",
            " Y         6.000000    3.181981",
            " Correlations:",
            "              X       Y",
            "  X            1.0000  0.9690",
            "  Y            0.9690  1.0000",
            ""};
}

std::vector<std::string> basic_regression(const std::string& word) {
    return {" Linear regression analysis: Data " + word + ", Regressand Y         N=5",
            " Variable Regr.coeff.    Std.dev.    t     beta",
            " X         1.950000       0.287228  6.789  0.969",
            " constant  0.150000       0.952628  0.157",
            " Variance of regressand Y=10.12500000 df=4",
            " Residual variance=0.825000000 df=3",
            " R=0.9690 R^2=0.9389"};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The numbers of a report line after its first word ("X", "constant", ...).
std::vector<double> line_numbers(const std::string& line) {
    std::vector<double> numbers;
    const char* p = line.c_str();
    while (*p == ' ')
        ++p;
    while (*p != ' ' && *p != '\0')
        ++p;
    char* end = nullptr;
    for (double x = strtod(p, &end); end != p; x = strtod(p, &end)) {
        numbers.push_back(x);
        p = end;
    }
    return numbers;
}

class linreg_run : public e2e_module_test {
  protected:
    // Expects REG.M to hold the constant and the coefficients with their labels and text.
    void coefficients_expect(const std::vector<std::string>& names, const std::string& data,
                             const std::vector<double>& b) {
        matrix_read_result r = matrix_read(dir, "REG.M");
        ASSERT_EQ(r.ok, 1);
        const int m = static_cast<int>(names.size()) + 1;
        EXPECT_EQ(r.header, "MATRIX62D " + std::to_string(m) + " 1 1 8 8 0");
        EXPECT_EQ(r.expression, "regr(" + data + ")");
        std::string labels = "Constant";
        for (std::string name : names) {
            name.resize(8, ' ');
            labels += name;
        }
        EXPECT_EQ(r.row_labels, labels);
        EXPECT_EQ(r.column_labels, "%1      ");
        ASSERT_EQ(r.a.size(), b.size());
        for (size_t i = 0; i < b.size(); ++i)
            EXPECT_NEAR(r.a[i], b[i], 1e-12 * (b[i] != 0 ? std::fabs(b[i]) : 1)) << i;
    }
};

TEST_F(linreg_run, ReportAndCoefficientsOnEveryKindOfDataSet) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    std::vector<std::vector<test_cell>> longer = basic_rows;
    longer.insert(longer.begin(), {100.0, -7.0, "ZED"});
    longer.push_back({-50.0, 3.0, "ZOE"});
    put("D2.SVO", data_file_bytes(basic_fields, longer));
    put("M1.M", matrix_file_bytes({"1991", "1992", "1993", "1994", "1995"}, {"X", "Y"},
                                  {{1, 2}, {2, 4.5}, {3, 5}, {4, 9}, {5, 9.5}}, "DATA"));
    struct kind_case {
        const char* label;
        std::string command;
        std::vector<std::string> data_lines; // edit-field lines after the command
        std::string name;
    };
    const kind_case cases[] = {
        {"data file", " LINREG D1,20", {}, "D1"},
        {"range of a data file", " LINREG S,20", {" DATA S IN D2 2 END-1"}, "S"},
        {"plain DATA block",
         " LINREG B,20 VARS=X(X),Y(Y)",
         {" DATA B:(X,Y) 1 2 2 4.5 3 5", " 4 9 5 9.5"},
         "B"},
        {"labelled table",
         " LINREG T,20 VARS=X(X),Y(Y)",
         {" DATA T", " X Y", " 1 2", " 2 4.5", " 3 5", " 4 9", " 5 9.5"},
         "T"},
        {"matrix file", " LINREG M1.M,20 VARS=X(X),Y(Y)", {}, "M1.M"},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines = {c.command};
        lines.insert(lines.end(), c.data_lines.begin(), c.data_lines.end());
        e2e_result r = run(lines, {"--output-file", "OUT.TXT"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> report =
            joined(basic_moments(c.name), basic_regression(c.name));
        EXPECT_EQ(field_from(20), report) << lines_text(field);
        EXPECT_TRUE(lines_hold(out, {" 1 2 3 4 5"}) || lines_hold(out, {" 2 3 4 5 6"})) << r.out;
        EXPECT_TRUE(lines_hold(out, {"Saving regression coefficients in REG.M"})) << r.out;
        coefficients_expect({"X"}, c.name, {0.15, 1.95});
        // The output file gets the same lines without the control column.
        std::vector<std::string> expected;
        for (const std::string& line : report)
            expected.push_back(line.empty() ? line : line.substr(1));
        EXPECT_EQ(e2e_lines(e2e_file_read(path("OUT.TXT"))), expected);
        remove(path("OUT.TXT").c_str());
        remove(path("REG.M").c_str());
    }
}

TEST_F(linreg_run, MagnitudesFarFromOneKeepTheirDigits) {
    // The basic data with X times 10^140 and Y times 10^-140: b is 1.95e-280, the constant
    // 1.5e-141; t, beta and R are those of the basic data. The coefficient, the constant and
    // their standard errors, too small for the fixed form, are shown in the "%g" form.
    std::vector<std::vector<test_cell>> rows;
    for (const std::vector<test_cell>& row : basic_rows)
        rows.push_back({row[0].x * 1e140, row[1].x * 1e-140});
    put("FAR.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}}, rows));
    e2e_result r = run({" LINREG FAR,3 RESULTS=0"}, {"--accuracy", "12"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(field.size(), 9u) << lines_text(field);
    const std::vector<double> b = line_numbers(field[4]);
    ASSERT_EQ(b.size(), 4u) << field[4];
    EXPECT_NEAR(b[2], 1.95 / std::sqrt(0.0825), 1e-8);
    EXPECT_NEAR(b[3], 19.5 / std::sqrt(405.0), 1e-8);
    EXPECT_EQ(field[4].substr(0, 29), " X             1.95e-280     ") << field[4];
    EXPECT_NEAR(b[0], 1.95e-280, 1e-285);
    EXPECT_NEAR(b[1], 1e-280 * std::sqrt(0.0825), 1e-285);
    const std::vector<double> constant = line_numbers(field[5]);
    ASSERT_EQ(constant.size(), 3u) << field[5];
    EXPECT_NEAR(constant[0], 1.5e-141, 1e-146);
    // R = sqrt(169 / 180).
    EXPECT_EQ(field[8], " R=0.968962790 R^2=0.938888889");
    coefficients_expect({"X"}, "FAR", {0.15e-140, 1.95e-280});
}

TEST_F(linreg_run, LevelsOrderOfFieldsAndLargeT) {
    // Y stands before X, and a field activated A takes no part.
    put("YX.SVO",
        data_file_bytes(
            {{"Y", "8Y  "}, {"Z", "8A  "}, {"X", "8X  "}},
            {{2.0, 7.0, 1.0}, {4.5, 1.0, 2.0}, {5.0, 3.0, 3.0}, {9.0, 3.0, 4.0}, {9.5, 0.0, 5.0}}));
    // An almost exact fit: the coefficient's t is far above 100000 and is not shown, nor its
    // beta; the constant's t is negative and shown.
    put("FIT.SVO",
        data_file_bytes(
            {{"X", "8X  "}, {"Y", "8Y  "}},
            {{1.0, -97.0}, {2.0, 3.0 + 1e-4}, {3.0, 103.0}, {4.0, 203.0 - 1e-4}, {5.0, 303.0}}));
    struct level_case {
        const char* label;
        std::string command;
        std::vector<std::string> report;
    };
    const std::vector<std::string> regression = basic_regression("YX");
    const level_case cases[] = {
        {"moments from level 70", " LINREG YX,3",
         joined({" Means, std.devs and correlations of YX  N=5", " Variable  Mean        Std.dev.",
                 " Y         6.000000    3.181981", " X         3.000000    1.581139",
                 " Correlations:", "              Y       X", "  Y            1.0000  0.9690",
                 "  X            0.9690  1.0000", ""},
                regression)},
        {"below level 70 the regression only", " LINREG YX,3 RESULTS=69", regression},
        {"level 3: the constant's coefficient only",
         " LINREG YX,3 RESULTS=3",
         {regression[0], regression[1], regression[2], " constant  0.150000", regression[4],
          regression[5], regression[6]}},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run({c.command});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field_from(3), c.report) << lines_text(field);
    }
    e2e_result r = run({" LINREG FIT,3 RESULTS=0"}, {"--accuracy", "15"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(field.size(), 6u) << lines_text(field);
    const least_squares ls =
        least_squares_solve({{1}, {2}, {3}, {4}, {5}}, {-97, 3 + 1e-4L, 103, 203 - 1e-4L, 303});
    ASSERT_GT(ls.b[1] / ls.se[1], 1e5);
    ASSERT_LT(ls.b[0] / ls.se[0], -1e5);
    const std::vector<double> b = line_numbers(field[4]);
    ASSERT_EQ(b.size(), 2u) << field[4];
    // 1 - R^2 is about 10^-13 here, so the residual variance from it keeps only a few digits.
    EXPECT_NEAR(b[0], static_cast<double>(ls.b[1]), 1e-10);
    EXPECT_NEAR(b[1], static_cast<double>(ls.se[1]), 1e-2 * b[1]);
    const std::vector<double> constant = line_numbers(field[5]);
    ASSERT_EQ(constant.size(), 3u) << field[5];
    EXPECT_NEAR(constant[2], static_cast<double>(ls.b[0] / ls.se[0]),
                1e-2 * std::fabs(constant[2]));
}

TEST_F(linreg_run, WeightsMissingValuesAndSeveralRegressands) {
    // Y2 is missing in observation 3; the weight is missing in observation 6 (not counted).
    put("W1.SVO", data_file_bytes(
                      {{"X", "8X  "}, {"Y1", "8Y  "}, {"W", "8W R"}, {"Y2", "8Y  "}, {"R", "8R  "}},
                      {{1.0, 2.0, 1.0, 5.0, 0.0},
                       {2.0, 4.5, 2.0, 4.0, 0.0},
                       {3.0, 5.0, 1.0, NA, 0.0},
                       {4.0, 9.0, 0.5, 2.5, 0.0},
                       {5.0, 9.5, 1.5, 1.0, 0.0},
                       {6.0, 1.0, NA, 1.0, 0.0}}));
    e2e_result r = run({" LINREG W1,3"}, {"--accuracy", "15", "--output-file", "OUT.TXT"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The output file gets every report line, the two regressions' one after the other.
    std::vector<std::string> written;
    for (size_t k = 2; k < field.size(); ++k)
        written.push_back(field[k].empty() ? field[k] : field[k].substr(1));
    EXPECT_EQ(e2e_lines(e2e_file_read(path("OUT.TXT"))), written);
    // The moments: N counts the considered observations; the missing one is counted apart.
    EXPECT_EQ(field.at(2), " Means, std.devs and correlations of W1  N=5 Weight=W");
    EXPECT_EQ(field.at(3), " # of missing observations=1");
    // Both regressands on the four complete observations, one report after the other.
    const std::vector<std::vector<long double>> x = {{1}, {2}, {4}, {5}};
    const std::vector<long double> w = {1, 2, 0.5, 1.5};
    const least_squares fits[] = {least_squares_solve(x, {2, 4.5, 9, 9.5}, w),
                                  least_squares_solve(x, {5, 4, 2.5, 1}, w)};
    const char* names[] = {"Y1", "Y2"};
    size_t at = 0;
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(names[a]);
        std::string head = std::string(" Linear regression analysis: Data W1, Regressand ") +
                           names[a] + "        N=4";
        while (at < field.size() && field[at] != head)
            ++at;
        ASSERT_LT(at + 6, field.size()) << lines_text(field);
        EXPECT_EQ(field[at + 1], " N(missing)=1  Weight variable: W       , sum of weights= "
                                 "5.00000000000000");
        const std::vector<double> b = line_numbers(field[at + 3]);
        const std::vector<double> constant = line_numbers(field[at + 4]);
        ASSERT_EQ(b.size(), 4u) << field[at + 3];
        ASSERT_EQ(constant.size(), 3u) << field[at + 4];
        EXPECT_NEAR(b[0], static_cast<double>(fits[a].b[1]), 1e-12 * std::fabs(b[0]));
        EXPECT_NEAR(b[1], static_cast<double>(fits[a].se[1]), 1e-12 * b[1]);
        EXPECT_NEAR(constant[0], static_cast<double>(fits[a].b[0]), 1e-12);
        EXPECT_NEAR(constant[1], static_cast<double>(fits[a].se[0]), 1e-12 * constant[1]);
        EXPECT_EQ(field[at + 6].substr(0, 19), " Residual variance=");
        EXPECT_NEAR(line_numbers(" x " + field[at + 6].substr(19))[0],
                    static_cast<double>(fits[a].resvar), 1e-12 * fits[a].resvar);
    }
    // With two regressands nothing is saved: no residuals, no DW, no REG.M.
    EXPECT_FALSE(e2e_file_exists(path("REG.M")));
    for (const std::vector<double>& row : data_values_read(dir, "W1"))
        EXPECT_EQ(row[4], 0.0);
    EXPECT_EQ(r.out.find("DW="), std::string::npos);
}

TEST_F(linreg_run, ZeroWeightsLeaveTheirObservationsUnused) {
    // Observations 5 and 6 have the weight 0: the regression is that of the first four alone
    // (least squares on them: df 2, as a fit with zero weights gives), N counts four, and
    // neither is echoed.
    e2e_result r = run({" DATA ZW:(X,Y,W) 1 2 1 2 4 1 3 5 1 4 9 1 5 10 0 6 30 0 END",
                        " LINREG ZW,CUR+1 VARS=X(X),Y(Y),W(W) RESULTS=10"},
                       {"--accuracy", "12"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const least_squares ls = least_squares_solve({{1}, {2}, {3}, {4}}, {2, 4, 5, 9});
    EXPECT_TRUE(lines_hold(out, {" 1 2 3 4"})) << r.out;
    ASSERT_GE(field.size(), 10u) << lines_text(field);
    EXPECT_EQ(field[2], " Linear regression analysis: Data ZW, Regressand Y         N=4");
    EXPECT_EQ(field[3].substr(0, 29), " Weight variable: W       , s") << field[3];
    const std::vector<double> b = line_numbers(field[5]);
    ASSERT_EQ(b.size(), 4u) << field[5];
    EXPECT_NEAR(b[0], static_cast<double>(ls.b[1]), 1e-10);
    EXPECT_NEAR(b[1], static_cast<double>(ls.se[1]), 1e-10);
    const std::vector<double> constant = line_numbers(field[6]);
    ASSERT_EQ(constant.size(), 3u) << field[6];
    EXPECT_NEAR(constant[0], static_cast<double>(ls.b[0]), 1e-10);
    EXPECT_NEAR(constant[1], static_cast<double>(ls.se[0]), 1e-10);
    EXPECT_EQ(field[7].substr(field[7].size() - 5), " df=3") << field[7];
    EXPECT_EQ(field[8].substr(field[8].size() - 5), " df=2") << field[8];
    EXPECT_NEAR(line_numbers(" x " + field[8].substr(19))[0], static_cast<double>(ls.resvar),
                1e-10);

    // A regressor constant wherever the weight is not 0 is a constant.
    remove(path("REG.M").c_str());
    r = run({" DATA ZC:(X,C,Y,W) 1 7 2 1 2 7 4 1 3 7 5 1 4 8 9 0 END",
             " LINREG ZC,CUR+1 VARS=X(X),C(X),Y(Y),W(W)"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(lines_hold(out, {"Variable C        is a constant 7!", "Press any key!"})) << r.out;
    EXPECT_FALSE(e2e_file_exists(path("REG.M")));
}

TEST_F(linreg_run, MeansPrintTheExactMeanRoundedOnce) {
    // X's mean over the four observations used lies on a tie at accuracy 4: the exact mean of
    // the doubles lies just below 4.8075, and the report shows it rounded once, whatever
    // observation comes first. The constant is that of the data, to the last bit or two
    // (least squares in long double).
    const least_squares ls = least_squares_solve({{9.11}, {5.16}, {1.18}, {3.78}}, {2, 4, 3, 7});
    const long double exact = mean_exact(mean_tie_values);
    EXPECT_LT(exact, 4.8075L);
    EXPECT_EQ(static_cast<double>(exact), 4.8075);
    for (const mean_tie_case& c : mean_tie_cases) {
        SCOPED_TRACE(c.label);
        e2e_result r =
            run({c.block, " LINREG D,3 VARS=X(X),Y(Y)" + c.selection}, {"--accuracy", "4"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string line;
        for (const std::string& l : field)
            if (l.substr(0, 3) == " X " && line.empty()) line = l;
        EXPECT_EQ(line.substr(0, 16), " X         4.807") << lines_text(field);
        matrix_read_result reg = matrix_read(dir, "REG.M");
        ASSERT_EQ(reg.ok, 1);
        EXPECT_NEAR(reg.a[0], static_cast<double>(ls.b[0]), 4e-16 * std::fabs(reg.a[0]));
        EXPECT_NEAR(reg.a[1], static_cast<double>(ls.b[1]), 4e-16 * std::fabs(reg.a[1]));
    }
}

TEST_F(linreg_run, ConstantsStandardErrorCountsTheObservationsUsed) {
    // Observations with a missing value are considered but not used: the constant's standard
    // error is that of the least-squares fit of the complete ones.
    put("MISS.SVO",
        data_file_bytes({{"X1", "8X  "}, {"X2", "8X  "}, {"Y", "8Y  "}}, {{1.0, 4.0, 3.1},
                                                                          {2.0, NA, 4.0},
                                                                          {3.0, 3.0, 6.2},
                                                                          {4.0, 6.0, 9.9},
                                                                          {NA, 1.0, 2.0},
                                                                          {5.0, 2.0, 8.7},
                                                                          {6.0, 7.0, 14.1},
                                                                          {7.0, 5.0, 14.2}}));
    e2e_result r = run({" LINREG MISS,3 RESULTS=0"}, {"--accuracy", "15"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(field.size(), 11u) << lines_text(field);
    EXPECT_EQ(field[2], " Linear regression analysis: Data MISS, Regressand Y         N=6");
    EXPECT_EQ(field[3], " N(missing)=2");
    const least_squares ls = least_squares_solve({{1, 4}, {3, 3}, {4, 6}, {5, 2}, {6, 7}, {7, 5}},
                                                 {3.1, 6.2, 9.9, 8.7, 14.1, 14.2});
    const std::vector<double> constant = line_numbers(field[7]);
    ASSERT_EQ(constant.size(), 3u) << field[7];
    EXPECT_NEAR(constant[0], static_cast<double>(ls.b[0]), 1e-12);
    EXPECT_NEAR(constant[1], static_cast<double>(ls.se[0]), 1e-12 * constant[1]);
    EXPECT_NEAR(constant[2], static_cast<double>(ls.b[0] / ls.se[0]), 1e-11);
}

TEST_F(linreg_run, ResidualsPredictedValuesAndDurbinWatson) {
    const std::vector<test_field> fields = {
        {"X", "8X  "}, {"Y", "8Y  "}, {"E", "8R  "}, {"F", "4P  "}, {"G", "1R  "}};
    struct residual_case {
        const char* label;
        std::string command;
        std::vector<std::vector<test_cell>> rows;
        std::vector<int> fitted; // the observations (from 0) the regression uses
        bool dw;                 // a DW line is expected
    };
    const std::vector<std::vector<test_cell>> plain = {
        {1.0, 2.0, 0.0, 0.0, 0.0}, {2.0, 4.5, 0.0, 0.0, 0.0}, {3.0, 5.0, 0.0, 0.0, 0.0},
        {4.0, 9.0, 0.0, 0.0, 0.0}, {5.0, 9.5, 0.0, 0.0, 0.0}, {6.0, 10.0, 0.0, 0.0, 0.0}};
    std::vector<std::vector<test_cell>> y_missing = plain;
    y_missing[2][1] = NA;
    std::vector<std::vector<test_cell>> x_missing = plain;
    x_missing[4][0] = NA;
    const residual_case cases[] = {
        {"every residual present", " LINREG D,3", plain, {0, 1, 2, 3, 4, 5}, true},
        {"unselected observations get residuals too",
         " LINREG D,3 IND=X,1,4",
         plain,
         {0, 1, 2, 3},
         true},
        {"a missing regressand", " LINREG D,3", y_missing, {0, 1, 3, 4, 5}, false},
        {"a missing regressor", " LINREG D,3", x_missing, {0, 1, 2, 3, 5}, false},
    };
    for (const residual_case& c : cases) {
        SCOPED_TRACE(c.label);
        put("D.SVO", data_file_bytes(fields, c.rows));
        e2e_result r = run({c.command}, {"--accuracy", "12"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(lines_hold(out, {"Saving ", "residuals as variable E       ..."})) << r.out;
        std::vector<std::vector<long double>> x;
        std::vector<long double> y;
        for (int k : c.fitted) {
            x.push_back({c.rows[k][0].x});
            y.push_back(c.rows[k][1].x);
        }
        const least_squares ls = least_squares_solve(x, y);
        std::vector<std::vector<double>> saved = data_values_read(dir, "D");
        ASSERT_EQ(saved.size(), c.rows.size());
        std::vector<long double> residuals;
        for (size_t j = 0; j < saved.size(); ++j) {
            SCOPED_TRACE(j);
            const double xj = c.rows[j][0].x, yj = c.rows[j][1].x;
            const long double fitted = ls.b[0] + ls.b[1] * xj;
            // Only the first field marked R gets residuals.
            EXPECT_EQ(saved[j][4], 0.0);
            if (xj == NA) {
                EXPECT_EQ(saved[j][2], NA);
                EXPECT_EQ(saved[j][3], NA);
                continue;
            }
            EXPECT_NEAR(saved[j][3], static_cast<double>(fitted), 1e-6 * std::fabs(fitted));
            if (yj == NA) {
                EXPECT_EQ(saved[j][2], NA);
                continue;
            }
            const long double e = yj - fitted;
            residuals.push_back(e);
            EXPECT_NEAR(saved[j][2], static_cast<double>(e), 1e-12);
        }
        std::string dw_line;
        for (const std::string& line : field)
            if (line.substr(0, 4) == " DW=") dw_line = line;
        if (!c.dw) {
            EXPECT_EQ(dw_line, "") << lines_text(field);
            continue;
        }
        long double ssd = 0, sse = 0;
        for (size_t k = 0; k < residuals.size(); ++k) {
            if (k > 0) ssd += (residuals[k] - residuals[k - 1]) * (residuals[k] - residuals[k - 1]);
            sse += residuals[k] * residuals[k];
        }
        ASSERT_EQ(dw_line.substr(0, 4), " DW=") << lines_text(field);
        EXPECT_NEAR(strtod(dw_line.c_str() + 4, nullptr), static_cast<double>(ssd / sse), 1e-9);
    }
}

// A line of a labelled table that cannot be read ends the residual pass at its first value:
// one message and one key, as the pass over the data gives, and no coefficients are saved. The
// selection keeps observation 5 (line 9, whose X touches Y) out of the regression, but its
// residual is still sought.
TEST_F(linreg_run, TableLineUnreadableDuringTheResiduals) {
    const std::vector<std::string> lines = {" LINREG T,12 IND=ORDER,1,4",
                                            " DATA T,5,9,3,4",
                                            " X    Y    E",
                                            " X### Y### R##.#",
                                            "    1    2",
                                            "    2  4.5",
                                            "    3    5",
                                            "    4    9",
                                            " 5.009.50"};
    e2e_result r = run(lines);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string message = "Incorrect mask for data on edit line 9!";
    EXPECT_TRUE(lines_hold(out, {message, "Press any key!"})) << r.out;
    EXPECT_EQ(std::count(out.begin(), out.end(), message), 1) << r.out;
    EXPECT_EQ(std::count(out.begin(), out.end(), std::string("Press any key!")), 1) << r.out;
    EXPECT_FALSE(e2e_file_exists(path("REG.M")));
    // The residuals of the observations before it are in the table: Y = 2.15 X - 0.25 leaves
    // 0.1 for the first.
    ASSERT_GE(field.size(), 9u);
    EXPECT_EQ(field[4], "    1    2   0.1") << lines_text(field);
}

TEST_F(linreg_run, ResidualsOfSingleFieldsBlockByBlock) {
    // Regressors and regressand of storage type "4": the values are taken straight from the
    // records, several observations at a time; 21 observations make two whole blocks and a
    // part of one. The residuals go to a field of type "8", the predicted values to one of
    // type "4" (both straight into the records) and to one of type "2" (through the kit's
    // saving), so every way of storing is used.
    struct single_case {
        const char* label;
        int x_missing, y_missing; // observations (from 0) with a missing value, or -1
    };
    const single_case cases[] = {{"every value present", -1, -1},
                                 {"a missing regressor and a missing regressand", 9, 17}};
    for (const single_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::vector<test_cell>> rows;
        std::vector<std::vector<long double>> x;
        std::vector<long double> y;
        for (int k = 0; k < 21; ++k) {
            const float x1 = 1000.0f + 0.25f * k, x2 = static_cast<float>((k * 7) % 11) - 3.5f;
            const float yy = 2.0f * x1 - 0.75f * x2 + static_cast<float>((k * 5) % 3) - 2000.0f;
            rows.push_back({x1, x2, yy, 0.0, 0.0, 0.0});
            if (k == c.x_missing) rows.back()[1] = NA;
            if (k == c.y_missing) rows.back()[2] = NA;
            if (k == c.x_missing || k == c.y_missing) continue;
            x.push_back({x1, x2});
            y.push_back(yy);
        }
        put("S4.SVO", data_file_bytes({{"X1", "4X  "},
                                       {"X2", "4X  "},
                                       {"Y", "4Y  "},
                                       {"E", "8R  "},
                                       {"F", "4P  "},
                                       {"G", "2A  "}},
                                      rows));
        const least_squares ls = least_squares_solve(x, y);
        for (const bool second : {false, true}) {
            // Then the predicted values once more, into the type "2" field.
            e2e_result r = run({second ? " LINREG S4,3 MASK=XXY--P" : " LINREG S4,3"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            const std::vector<std::vector<double>> saved = data_values_read(dir, "S4");
            ASSERT_EQ(saved.size(), rows.size());
            std::vector<long double> residuals;
            for (size_t j = 0; j < saved.size(); ++j) {
                SCOPED_TRACE(j);
                const long double fitted =
                    ls.b[0] + ls.b[1] * rows[j][0].x + ls.b[2] * rows[j][1].x;
                const bool x_lost = static_cast<int>(j) == c.x_missing;
                const bool y_lost = static_cast<int>(j) == c.y_missing;
                if (second) {
                    EXPECT_EQ(saved[j][5], x_lost ? NA : std::trunc(static_cast<double>(fitted)));
                    continue;
                }
                EXPECT_EQ(saved[j][5], 0.0);
                if (x_lost) {
                    EXPECT_EQ(saved[j][4], NA);
                } else {
                    EXPECT_NEAR(saved[j][4], static_cast<double>(fitted), 1e-4);
                }
                if (x_lost || y_lost) {
                    EXPECT_EQ(saved[j][3], NA);
                    continue;
                }
                const long double e = rows[j][2].x - fitted;
                residuals.push_back(e);
                EXPECT_NEAR(saved[j][3], static_cast<double>(e), 1e-9);
            }
            if (second) continue;
            std::string dw_line;
            for (const std::string& line : field)
                if (line.substr(0, 4) == " DW=") dw_line = line;
            if (c.x_missing >= 0) {
                EXPECT_EQ(dw_line, "") << lines_text(field);
                continue;
            }
            long double ssd = 0, sse = 0;
            for (size_t k = 0; k < residuals.size(); ++k) {
                if (k > 0)
                    ssd += (residuals[k] - residuals[k - 1]) * (residuals[k] - residuals[k - 1]);
                sse += residuals[k] * residuals[k];
            }
            ASSERT_EQ(dw_line.substr(0, 4), " DW=") << lines_text(field);
            // Printed at accuracy 7: four decimals.
            EXPECT_NEAR(strtod(dw_line.c_str() + 4, nullptr), static_cast<double>(ssd / sse), 1e-4);
        }
    }
}

// The pass that saves residuals and predicted values shows every observation number of the
// range, selected or not, as the pass over the data shows its own, whichever way the values
// are stored: through the kit (doubles), straight into the records a block at a time
// (singles; 21 observations are two whole blocks and a part), or into a field of type "2".
TEST_F(linreg_run, SavingShowsEveryObservationNumber) {
    struct echo_case {
        const char* label;
        const char* type; // storage type of X, Y and E
        const char* specs;
        const char* saving; // the screen line that the numbers follow
    };
    const echo_case cases[] = {
        {"doubles", "8", "", "residuals as variable E       ..."},
        {"singles", "4", "", "residuals as variable E       ..."},
        {"singles, selected", "4", " IND=ORDER,3,12", "residuals as variable E       ..."},
        {"into a field of type 2", "4", " MASK=XY-P",
         "predicted values of model as variable G       ..."},
    };
    const int n = 21;
    for (const echo_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::vector<test_cell>> rows;
        for (int k = 1; k <= n; ++k)
            rows.push_back({1.0 * k, 2.0 * k + (k % 3), 0.0, 0.0});
        const std::string t = c.type;
        put("EC.SVO",
            data_file_bytes({{"X", t + "X  "}, {"Y", t + "Y  "}, {"E", t + "R  "}, {"G", "2A  "}},
                            rows));
        e2e_result r = run({" LINREG EC,3" + std::string(c.specs)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string head = std::string("\n") + c.saving;
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        // The line and the numbers after it, wrapped at the screen's 80 columns, then the
        // next message on a row of its own.
        std::string line = c.saving;
        for (int j = 1; j <= n; ++j)
            line += " " + std::to_string(j);
        std::string want;
        for (size_t k = 0; k < line.size(); k += 80)
            want += (k > 0 ? "\n" : "") + line.substr(k, 80);
        EXPECT_EQ(r.out.substr(at + 1, want.size() + 1), want + "\n") << r.out;
    }
}

TEST_F(linreg_run, StoredValuesFollowTheFieldsStorageType) {
    // A residual field of storage type "1" holds 0 .. 254: a negative or a fractional residual
    // is stored by the kit's rules (missing, or cut to its integer part), never wrapped around.
    // Y = 11 X + 0.5 with residuals -1.25 3.75 -3.75 1.25, none near an integer.
    put("T1.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}, {"E", "1R  "}, {"F", "1P  "}},
                                  {{1.0, 10.25, 0.0, 0.0},
                                   {2.0, 26.25, 0.0, 0.0},
                                   {3.0, 29.75, 0.0, 0.0},
                                   {4.0, 45.75, 0.0, 0.0}}));
    e2e_result r = run({" LINREG T1,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const least_squares ls =
        least_squares_solve({{1}, {2}, {3}, {4}}, {10.25, 26.25, 29.75, 45.75});
    std::vector<std::vector<double>> saved = data_values_read(dir, "T1");
    ASSERT_EQ(saved.size(), 4u);
    for (size_t j = 0; j < saved.size(); ++j) {
        SCOPED_TRACE(j);
        const long double e = ls.residuals[j];
        const long double fitted = ls.b[0] + ls.b[1] * (j + 1.0L);
        EXPECT_EQ(saved[j][2], e < 0 ? NA : std::trunc(static_cast<double>(e)));
        EXPECT_EQ(saved[j][3], std::trunc(static_cast<double>(fitted)));
    }
}

TEST_F(linreg_run, RegressionFromCorrelationFiles) {
    // The data with a missing value: CORR saves N = 5 used observations.
    std::vector<std::vector<test_cell>> rows = basic_rows;
    rows.push_back({7.0, NA, "FAY"});
    put("D1.SVO", data_file_bytes({{"X", "8A  "}, {"Y", "8A  "}, {"NAME", "SA -"}}, rows));
    struct files_case {
        const char* label;
        std::string corr; // the CORR command that saves the files
        std::string word; // LINREG's data word
    };
    const files_case cases[] = {
        {"files of the same variables", " CORR D1,3", "D1>M"},
        {"rows in another order", " CORR D1,3 VARS=NAME,Y,X", "D1>M"},
        {"suffix with its point", " CORR D1,3", "D1>.M"},
    };
    for (const files_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run({c.corr});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run({" LINREG " + c.word + ",3 VARS=X(X),Y(Y)"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(field_from(3), joined(basic_moments(c.word), basic_regression(c.word)))
            << lines_text(field);
        // No pass over the data: no observation numbers.
        EXPECT_FALSE(lines_hold(out, {" 1 2 3 4 5"})) << r.out;
        coefficients_expect({"X"}, "D1", {0.15, 1.95});
    }
    // A ">" with nothing after it names no files: the data are read.
    e2e_result r = run({" LINREG D1>,3 VARS=X(X),Y(Y) RESULTS=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(lines_hold(out, {" 1 2 3 4 5 6-"})) << r.out;
    EXPECT_EQ(field.at(2), " Linear regression analysis: Data D1>, Regressand Y         N=5");
}

TEST_F(linreg_run, CorrelationFilesThatDoNotFit) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    put("D2.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}, {"Z", "8A  "}},
                                  {{1.0, 2.0, 1.0}, {2.0, 4.5, 2.0}, {3.0, 5.0, 0.0}}));
    // CORR.M and MSN.M of one CORR run, and a general matrix.
    ASSERT_EQ(run({" CORR D2,3 VARS=Y,Z"}).status, 0);
    ASSERT_EQ(rename(path("CORR.M").c_str(), path("CORR.YZ").c_str()), 0);
    ASSERT_EQ(rename(path("MSN.M").c_str(), path("MSN.YZ").c_str()), 0);
    ASSERT_EQ(run({" CORR D2,3 VARS=X,Y,Z"}).status, 0);
    ASSERT_EQ(rename(path("CORR.M").c_str(), path("CORR.XYZ").c_str()), 0);
    ASSERT_EQ(rename(path("MSN.M").c_str(), path("MSN.XYZ").c_str()), 0);
    ASSERT_EQ(run({" CORR D1,3"}).status, 0);
    put("CORR.G", matrix_file_bytes({"X", "Y"}, {"A", "B", "C"}, {{1, 0, 0}, {0, 1, 0}}));
    // MSN.Q has the rows of CORR.M but another text: files of different CORR runs.
    std::string msn = e2e_file_read(path("MSN.M"));
    std::string other = "MSN(D9) / N=5";
    other.resize(128, ' ');
    put("MSN.Q", msn.substr(0, 128) + other + msn.substr(256));
    put("CORR.Q", e2e_file_read(path("CORR.M")));
    // And one whose N differs.
    other = "MSN(D1) / N=6";
    other.resize(128, ' ');
    put("MSN.N", msn.substr(0, 128) + other + msn.substr(256));
    put("CORR.N", e2e_file_read(path("CORR.M")));
    put("CORR.X", e2e_file_read(path("CORR.XYZ")));
    put("MSN.X", e2e_file_read(path("MSN.YZ")));
    struct misfit_case {
        const char* label;
        std::string word;
        std::vector<std::string> shown;
    };
    const misfit_case cases[] = {
        {"no such files", "D1>NONE", {"Matrix file " + path("CORR.NONE.MAT") + " not found!"}},
        // A suffix of a point alone still names the files: "CORR." and "MSN.".
        {"a point as suffix", "D1>.", {"Matrix file " + path("CORR.") + " not found!"}},
        {"not square", "D1>G", {"CORR.G not a correlation file!", "Press any key!"}},
        {"variable missing", "D1>YZ", {"Variable X not in file CORR.YZ", "Press any key!"}},
        {"means file of other rows",
         "D1>X",
         {"File MSN.X is not compatible with correlation file!", "Press any key!"}},
        {"files of different runs",
         "D1>Q",
         {"Files CORR.Q and MSN.Q do not belong together: R(D1) / N=5 against MSN(D9) / N=5",
          "Press any key!"}},
        {"files of different N",
         "D1>N",
         {"Files CORR.N and MSN.N do not belong together: R(D1) / N=5 against MSN(D1) / N=6",
          "Press any key!"}},
    };
    for (const misfit_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run({" LINREG " + c.word + ",3"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(lines_hold(out, c.shown)) << r.out;
        EXPECT_EQ(field.size(), 1u) << lines_text(field);
        EXPECT_FALSE(e2e_file_exists(path("REG.M")));
    }
    // The files of the same run with more variables than the command uses are fine.
    e2e_result r = run({" LINREG D1>XYZ,3 RESULTS=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field.at(2), " Linear regression analysis: Data D1>XYZ, Regressand Y         N=3");
}

// Rows of nx regressors and a regressand: observations enough for the model, and values
// without exact collinearity.
std::vector<std::vector<test_cell>> wide_rows(int nx, int n) {
    std::vector<std::vector<test_cell>> rows;
    unsigned state = 12345;
    for (int k = 0; k < n; ++k) {
        std::vector<test_cell> row;
        double y = 0;
        for (int i = 0; i < nx; ++i) {
            state = state * 1103515245u + 12345u;
            const double x = (state >> 8) % 1000 / 10.0;
            row.push_back(x);
            y += x * (i % 5 + 1);
        }
        row.push_back(y + (k % 7));
        rows.push_back(row);
    }
    return rows;
}

std::vector<test_field> wide_fields(int nx) {
    std::vector<test_field> fields;
    for (int i = 0; i < nx; ++i)
        fields.push_back({"X" + std::to_string(i + 1), "8X  "});
    fields.push_back({"Y", "8Y  "});
    return fields;
}

TEST_F(linreg_run, FailuresShowTheirMessagesAndSaveNothing) {
    put("D1.SVO", data_file_bytes(basic_fields, basic_rows));
    put("NOX.SVO", data_file_bytes({{"X", "8A  "}, {"Y", "8Y  "}}, {{1.0, 2.0}, {2.0, 3.0}}));
    std::vector<test_field> many_y = {{"X", "8X  "}};
    std::vector<test_cell> many_row = {1.0};
    for (int i = 0; i < 11; ++i) {
        many_y.push_back({"Y" + std::to_string(i + 1), "8Y  "});
        many_row.push_back(1.0 * i);
    }
    put("Y11.SVO", data_file_bytes(many_y, {many_row, many_row, many_row}));
    put("ONE.SVO", data_file_bytes(basic_fields, {basic_rows[0], {NA, 1.0, "B"}}));
    const std::vector<test_field> three_x = {
        {"X1", "8X  "}, {"X2", "8X  "}, {"X3", "8X  "}, {"Y", "8Y  "}};
    const std::vector<std::vector<test_cell>> five = {{1.0, 4.0, 2.0, 1.0},
                                                      {2.0, 1.0, 7.0, 5.0},
                                                      {3.0, 5.0, 1.0, 2.0},
                                                      {4.0, 2.0, 8.0, 9.0},
                                                      {5.0, 3.0, 3.0, 4.0}};
    put("FOUR.SVO", data_file_bytes(three_x, {five[0], five[1], five[2], five[3]}));
    put("FIVE.SVO", data_file_bytes(three_x, five));
    put("CON.SVO", data_file_bytes({{"X", "8X  "}, {"C", "8X  "}, {"Y", "8Y  "}},
                                   {{1.0, 2.5, 1.0}, {2.0, 2.5, 3.0}, {3.0, 2.5, 2.0}}));
    put("DEP.SVO",
        data_file_bytes({{"X", "8X  "}, {"X2", "8X  "}, {"Y", "8Y  "}}, {{1.0, 2.0, 1.0},
                                                                         {2.0, 4.0, 3.0},
                                                                         {3.0, 6.0, 2.0},
                                                                         {4.0, 8.0, 7.0},
                                                                         {5.0, 10.0, 4.0}}));
    put("NOM.SVO", data_file_bytes({{"X", "8X  "}, {"G", "1X N"}, {"Y", "8Y  "}},
                                   {{1.0, 1.0, 2.0}, {2.0, 2.0, 1.0}, {3.0, 1.0, 4.0}}));
    put("WI.SVO", data_file_bytes({{"X", "8X  "}, {"W", "8W I"}, {"Y", "8Y  "}},
                                  {{1.0, 1.0, 2.0}, {2.0, 2.0, 1.0}, {3.0, 1.0, 4.0}}));
    put("X91.SVO", data_file_bytes(wide_fields(91), wide_rows(91, 100)));
    put("BIG.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}},
                                   {{1.0, 1e200}, {2.0, 3e200}, {3.0, 2e200}, {4.0, 5e200}}));
    put("SMALL.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}},
                                     {{1.0, 1e-200}, {2.0, 3e-200}, {3.0, 2e-200}, {4.0, 5e-200}}));
    // The variance of Y is within range, but its residual variance, three times as large, is
    // not (Y is uncorrelated with both regressors).
    put("HUGE.SVO",
        data_file_bytes(
            {{"X1", "8X  "}, {"X2", "8X  "}, {"Y", "8Y  "}},
            {{1.0, 1.0, 1e154}, {2.0, -1.0, -1e154}, {3.0, 1.0, -1e154}, {4.0, -1.0, 1e154}}));
    put("APART.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}},
                                     {{1e-200, 1.0}, {1e200, 3.0}, {2.0, 2.0}, {3.0, 5.0}}));
    put("NEG.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}, {"W", "8W  "}},
                                   {{0.0, 1.0, 1.0}, {10.0, 2.0, -1.0}, {0.0, 4.0, 1.0}}));
    const std::string less = "Less than 2 observations or sum of weights<=0";
    // 201 specifications on the command line: entered twice, they pass the host's 400.
    std::string many_specs;
    for (int k = 0; k < 201; ++k)
        many_specs += " A=1";
    struct failure_case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> args;
        std::vector<std::string> shown; // consecutive lines of the screen
    };
    const failure_case cases[] = {
        {"no data word",
         {" LINREG"},
         {},
         {"Usage: LINREG <VELMO_data>,<output_line>", "Press any key!"}},
        {"output line",
         {" LINREG D1,NOWHERE"},
         {},
         {"Line 'NOWHERE' not found!", "Press any key!"}},
        {"no data file",
         {" LINREG NOFILE,3"},
         {"--unattended"},
         {"\376\376\376@1@FILE OPEN@Cannot open Velmo data file " + path("NOFILE.SVO") + "!@"}},
        {"too many specifications (the command line's count twice)",
         {" LINREG D1,3" + many_specs},
         {"--width", "1000"},
         {"To many specifications!", "Press any key!"}},
        {"no regressor", {" LINREG NOX,3"}, {}, {"No regressors (X)!", "Press any key!"}},
        {"no regressor, unattended",
         {" LINREG NOX,3"},
         {"--unattended"},
         {"\376\376\376@23@LINREG@No regressors (X)!@"}},
        {"eleven regressands",
         {" LINREG Y11,3"},
         {},
         {"Too many (more than 10) regressands (Y)", "Press any key!"}},
        {"too few for the pass", {" LINREG ONE,3"}, {}, {" 1 2-", less, "Press any key!"}},
        {"too few for the pass, unattended",
         {" LINREG ONE,3"},
         {"--unattended"},
         {"\376\376\376@24@LINREG@Too few observations!@"}},
        {"too few for the model",
         {" LINREG FOUR,3"},
         {},
         {"Too few observations (4). 5 required at least for the current model.",
          "Press any key!"}},
        {"too few for the model, unattended",
         {" LINREG FOUR,3"},
         {"--unattended"},
         {"\376\376\376@24@LINREG@Too few observations!@"}},
        {"constant variable",
         {" LINREG CON,3"},
         {},
         {"Variable C        is a constant 2.5!", "Press any key!"}},
        {"constant variable, unattended",
         {" LINREG CON,3"},
         {"--unattended"},
         {"\376\376\376@25@LINREG@Variable C        is a constant 2.5!@"}},
        {"dependent regressor",
         {" LINREG DEP,3 RESULTS=0"},
         {},
         {"Regressor X2       is linearly dependent on the previous regressors!",
          "Press any key!"}},
        {"dependent regressor, unattended",
         {" LINREG DEP,3 RESULTS=0"},
         {"--unattended"},
         {"\376\376\376@26@LINREG@Regressor X2       is linearly dependent on the previous "
          "regressors!@"}},
        {"nominal variable, strict",
         {" LINREG NOM,3"},
         {"--scale-check", "2"},
         {"Insufficient scale in variables: G        ",
          "Interval or score scale required, at least!", "Press any key!"}},
        {"nominal variable, strict, unattended",
         {" LINREG NOM,3"},
         {"--scale-check", "2", "--unattended"},
         {"Insufficient scale in variables: G        ",
          "\376\376\376@21@LINREG@Insufficient scales in variables!@"}},
        {"weight scale, strict",
         {" LINREG WI,3"},
         {"--scale-check", "2"},
         {"Weight variable W        has not ratio scale!", "Press any key!"}},
        {"91 regressors",
         {" LINREG X91,3 RESULTS=0"},
         {},
         {"Too many regressors!", "Press any key!"}},
        {"output file",
         {" LINREG D1,3"},
         {"--output-file", path("none/OUT.TXT")},
         {"Cannot open output file/device " + path("none/OUT.TXT"), "Press any key!"}},
        {"a variance that overflows",
         {" LINREG BIG,3"},
         {},
         {"The spread of variable Y is too large: its variance overflows!", "Press any key!"}},
        // A failure without a report code of its own waits for a key in an unattended run
        // too.
        {"a variance that underflows, unattended",
         {" LINREG SMALL,3"},
         {"--unattended"},
         {"The spread of variable Y is too small: its variance underflows!", "Press any key!"}},
        {"values too far apart for the sums",
         {" LINREG APART,3"},
         {},
         {"Values of variable X lie too far apart: its sums overflow!", "Press any key!"}},
        {"figures of the regression that overflow",
         {" LINREG HUGE,3 RESULTS=0"},
         {},
         {"Values too large or too small for the regression of Y: its figures overflow!",
          "Press any key!"}},
        {"a negative sum of squares",
         {" LINREG NEG,3"},
         {},
         {"Variable X has a negative weighted sum of squares: its spread is not defined!",
          "Press any key!"}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run(c.lines, c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("LINREG failed (status 2)"), std::string::npos) << r.err;
        EXPECT_TRUE(lines_hold(out, c.shown)) << lines_text(out);
        EXPECT_EQ(field, c.lines) << lines_text(field);
        EXPECT_FALSE(e2e_file_exists(path("REG.M")));
    }
    // Five observations are enough for three regressors; 90 regressors are allowed.
    EXPECT_EQ(run({" LINREG FIVE,3 RESULTS=0"}).status, 0);
    EXPECT_EQ(field.at(2), " Linear regression analysis: Data FIVE, Regressand Y         N=5")
        << lines_text(field);
    put("X90.SVO", data_file_bytes(wide_fields(90), wide_rows(90, 100)));
    remove(path("REG.M").c_str());
    e2e_result r = run({" LINREG X90,3 RESULTS=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field.at(2), " Linear regression analysis: Data X90, Regressand Y         N=100");
    EXPECT_EQ(matrix_read(dir, "REG.M").m, 91);
}

TEST_F(linreg_run, WithoutRegressandOnlyTheMoments) {
    put("XO.SVO", data_file_bytes({{"X", "8X  "}, {"Z", "8X  "}},
                                  {{1.0, 2.0}, {2.0, 1.0}, {3.0, 5.0}, {4.0, 4.0}}));
    e2e_result r = run({" LINREG XO,3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(field.at(2), " Means, std.devs and correlations of XO  N=4");
    // X 1 2 3 4, Z 2 1 5 4: Sxz 5, Sxx 5, Szz 10, r = 5 / sqrt(50).
    EXPECT_EQ(field.back(), "  Z            0.7071  1.0000") << lines_text(field);
    EXPECT_FALSE(e2e_file_exists(path("REG.M")));
}

TEST_F(linreg_run, KeysDuringThePasses) {
    std::vector<std::vector<test_cell>> rows;
    for (int k = 1; k <= 5; ++k)
        rows.push_back({1.0 * k, 2.0 * k + (k % 2), 0.0});
    put("K.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}, {"E", "8R  "}}, rows));
    struct key_case {
        const char* label;
        std::string keys;
        int status;
        std::vector<std::string> shown;
    };
    const key_case cases[] = {
        // One key turns the display off; a second code is not read with it, so the next key
        // turns it on again. The pass that saves residuals goes on with the display as it is.
        {"one key",
         "x",
         0,
         {"", " 1", "Linear regression analysis: Data K, Regressand Y         N=5"}},
        {"two keys", "xy", 0, {"", " 1 3 4 5", "Means, std.devs and correlations of K  N=5"}},
        {"SPACE then N ends", " N", 1, {" ", "Continue operation (Y/N)? "}},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_result r = run({" LINREG K,3 RESULTS=" + std::string(c.keys == "x" ? "0" : "70")},
                           {"--keys", c.keys});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(lines_hold(out, c.shown)) << lines_text(out);
    }
}

TEST_F(linreg_run, LongFilesGiveTheSameReportAndCoefficientsWhateverTheWorkers) {
    // 70,001 observations with a weight, past the length from which a data file's pass goes by
    // chunks on the workers, some with a missing value: the report and REG.M are the same with
    // one, two and many workers, and the coefficients are those of weighted least squares in
    // long double.
    const int n = 70001;
    std::vector<std::vector<test_cell>> rows;
    std::vector<std::vector<long double>> x;
    std::vector<long double> y, w;
    uint32_t state = 777;
    auto next = [&state](int range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    };
    for (int j = 1; j <= n; ++j) {
        const float x1 = static_cast<float>(next(10000) / 100.0);
        const float x2 = static_cast<float>(next(1000) / 10.0 - 50);
        const double yv = 3 + 0.5 * x1 - 0.25 * x2 + next(1000) / 100.0;
        const double wv = 1 + next(3);
        const bool missing = j % 89 == 0;
        rows.push_back({static_cast<double>(x1), missing ? NA : static_cast<double>(x2), yv, wv});
        if (missing) continue;
        x.push_back({x1, x2});
        y.push_back(yv);
        w.push_back(wv);
    }
    put("LONG.SVO",
        data_file_bytes({{"X1", "4X  "}, {"X2", "4X  "}, {"Y", "8Y  "}, {"W", "8W  "}}, rows));
    const least_squares ls = least_squares_solve(x, y, w);
    std::vector<std::string> first_field;
    std::vector<double> first_b;
    for (const char* workers : {"1", "2", "15"}) {
        SCOPED_TRACE(std::string(workers) + " workers");
        setenv("VELMO_WORKERS", workers, 1);
        e2e_result r = run({" LINREG LONG,3"});
        unsetenv("VELMO_WORKERS");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const matrix_read_result reg = matrix_read(dir, "REG.M");
        ASSERT_EQ(reg.ok, 1);
        ASSERT_EQ(reg.a.size(), 3u);
        if (first_field.empty()) {
            first_field = field;
            first_b = reg.a;
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(reg.a[k], static_cast<double>(ls.b[k]),
                            1e-13 * std::fabs(static_cast<double>(ls.b[k])))
                    << k;
            continue;
        }
        EXPECT_EQ(field, first_field);
        EXPECT_EQ(memcmp(reg.a.data(), first_b.data(), 3 * sizeof(double)), 0);
    }
}

} // namespace
