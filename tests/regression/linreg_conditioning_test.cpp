// LINREG on ill-conditioned designs, judged against exact rational arithmetic (GMP): degree-5
// and degree-6 polynomial designs in x = 0 .. 20, whose correlations have condition numbers of
// 2.7e6 and far beyond, keep 13 significant digits in REG.M; an exact dependence in decimal
// data is reported as such whatever the design; a nearly collinear pair keeps its residual
// variance; and a fit that is exact says so instead of printing standard errors of 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gmp.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "tests/regression/least_squares.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/support/matrix_read.h"

namespace {

// Most columns of an exact solution (the constant and six regressors).
constexpr int exact_columns_max = 7;

// The exact least-squares solution of y ~ b0 + x b by the normal equations in rationals: the
// coefficients (b[0] the constant) and the residual sum of squares, as long doubles, with
// the number of significant digits in which a double agrees with each.
struct exact_fit {
    int p = 0;
    mpq_t b[exact_columns_max];
    mpq_t sse;
};

void exact_solve(const std::vector<std::vector<double>>& x, const std::vector<double>& y,
                 exact_fit* fit) {
    const size_t n = y.size();
    const int p = static_cast<int>(x[0].size()) + 1;
    fit->p = p;
    // A = Z'Z and c = Z'y with Z = (1, x) in a[i][0 .. p - 1] and a[i][p], then Gauss-Jordan
    // elimination.
    mpq_t a[exact_columns_max][exact_columns_max + 1], z[exact_columns_max], t, f;
    mpq_inits(t, f, nullptr);
    for (int i = 0; i < p; ++i) {
        mpq_init(z[i]);
        for (int j = 0; j <= p; ++j)
            mpq_init(a[i][j]);
    }
    for (size_t k = 0; k < n; ++k) {
        mpq_set_ui(z[0], 1, 1);
        for (int i = 1; i < p; ++i)
            mpq_set_d(z[i], x[k][i - 1]);
        mpq_set_d(f, y[k]);
        for (int i = 0; i < p; ++i) {
            for (int j = 0; j < p; ++j) {
                mpq_mul(t, z[i], z[j]);
                mpq_add(a[i][j], a[i][j], t);
            }
            mpq_mul(t, z[i], f);
            mpq_add(a[i][p], a[i][p], t);
        }
    }
    for (int c = 0; c < p; ++c) {
        int pivot = c;
        while (mpq_sgn(a[pivot][c]) == 0)
            ++pivot;
        for (int j = 0; j <= p; ++j)
            mpq_swap(a[c][j], a[pivot][j]);
        for (int r = 0; r < p; ++r) {
            if (r == c || mpq_sgn(a[r][c]) == 0) continue;
            mpq_div(f, a[r][c], a[c][c]);
            for (int j = c; j <= p; ++j) {
                mpq_mul(t, f, a[c][j]);
                mpq_sub(a[r][j], a[r][j], t);
            }
        }
    }
    for (int i = 0; i < p; ++i) {
        mpq_init(fit->b[i]);
        mpq_div(fit->b[i], a[i][p], a[i][i]);
    }
    mpq_init(fit->sse);
    for (size_t k = 0; k < n; ++k) {
        mpq_set_d(f, y[k]);
        mpq_sub(f, f, fit->b[0]);
        for (int i = 1; i < p; ++i) {
            mpq_set_d(t, x[k][i - 1]);
            mpq_mul(t, t, fit->b[i]);
            mpq_sub(f, f, t);
        }
        mpq_mul(f, f, f);
        mpq_add(fit->sse, fit->sse, f);
    }
    for (int i = 0; i < p; ++i) {
        mpq_clear(z[i]);
        for (int j = 0; j <= p; ++j)
            mpq_clear(a[i][j]);
    }
    mpq_clears(t, f, nullptr);
}

void exact_release(exact_fit* fit) {
    for (int i = 0; i < fit->p; ++i)
        mpq_clear(fit->b[i]);
    mpq_clear(fit->sse);
}

// The number of significant digits in which x agrees with the exact value (99 when equal).
double digits_agreeing(double x, const mpq_t exact) {
    mpq_t difference;
    mpq_init(difference);
    mpq_set_d(difference, x);
    mpq_sub(difference, difference, exact);
    const double d = mpq_get_d(difference);
    mpq_clear(difference);
    if (d == 0) return 99;
    return -std::log10(std::fabs(d) / std::fabs(mpq_get_d(exact)));
}

// The lines of a DATA block named name of the given fields, one observation a line, followed
// by the command.
std::vector<std::string> data_block(const std::string& name, const std::vector<std::string>& names,
                                    const std::vector<std::vector<double>>& rows,
                                    const std::string& command) {
    std::string head = " DATA " + name + ":(";
    for (size_t i = 0; i < names.size(); ++i)
        head += (i > 0 ? "," : "") + names[i];
    std::vector<std::string> lines = {head + ")"};
    for (const std::vector<double>& row : rows) {
        std::string line;
        for (double v : row) {
            char text[40];
            snprintf(text, sizeof text, " %.17g", v);
            line += text;
        }
        lines.push_back(line);
    }
    lines.back() += " END";
    lines.push_back(command);
    return lines;
}

class linreg_conditioning : public e2e_module_test {};

TEST_F(linreg_conditioning, PolynomialDesignsKeepThirteenDigits) {
    for (int degree : {5, 6}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        // y = 3 - 2 x + x^2 / 7 plus integer noise; the regressors x, x^2, ..., x^degree.
        std::mt19937 random(2027 + degree);
        std::uniform_int_distribution<int> noise(-20, 20);
        std::vector<std::vector<test_cell>> rows;
        std::vector<std::vector<double>> x;
        std::vector<double> y;
        std::vector<test_field> fields;
        for (int k = 1; k <= degree; ++k)
            fields.push_back({"X" + std::to_string(k), "8X  "});
        fields.push_back({"Y", "8Y  "});
        for (int t = 0; t <= 20; ++t) {
            std::vector<double> powers;
            double v = 1;
            for (int k = 1; k <= degree; ++k)
                powers.push_back(v *= t);
            const double yy = 3 - 2.0 * t + t * t / 7.0 + noise(random);
            x.push_back(powers);
            y.push_back(yy);
            std::vector<test_cell> row(powers.begin(), powers.end());
            row.push_back(yy);
            rows.push_back(row);
        }
        put("POLY.SVO", data_file_bytes(fields, rows));
        remove(path("REG.M").c_str());
        e2e_result r = run({" LINREG POLY,3 RESULTS=0"}, {"--accuracy", "15"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        exact_fit fit;
        exact_solve(x, y, &fit);
        matrix_read_result reg = matrix_read(dir, "REG.M");
        EXPECT_EQ(reg.ok, 1);
        EXPECT_EQ(reg.a.size(), static_cast<size_t>(degree + 1));
        for (int i = 0; i <= degree && i < static_cast<int>(reg.a.size()); ++i)
            EXPECT_GE(digits_agreeing(reg.a[i], fit.b[i]), 13)
                << "row " << i << ": " << reg.a[i] << " against " << mpq_get_d(fit.b[i]);
        // The residual variance: SSE / (n - degree - 1), to 13 digits as printed.
        mpq_t resvar, df;
        mpq_inits(resvar, df, nullptr);
        mpq_set_ui(df, 21 - degree - 1, 1);
        mpq_div(resvar, fit.sse, df);
        std::string line;
        for (const std::string& l : field)
            if (l.rfind(" Residual variance=", 0) == 0) line = l;
        EXPECT_FALSE(line.empty()) << lines_text(field);
        if (!line.empty()) {
            EXPECT_GE(digits_agreeing(strtod(line.c_str() + 19, nullptr), resvar), 13) << line;
        }
        mpq_clears(resvar, df, nullptr);
        exact_release(&fit);
    }
}

TEST_F(linreg_conditioning, ExactDependenceInDecimalDataIsFound) {
    // X3 = X1 + X2 written to one decimal, six observations: the doubles do not add up
    // exactly, yet every design is reported as dependent.
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> tenths(-999, 999);
    for (int design = 0; design < 40; ++design) {
        std::vector<std::vector<double>> rows;
        for (int k = 0; k < 6; ++k) {
            const int a = tenths(random), b = tenths(random), c = tenths(random);
            char text[64];
            snprintf(text, sizeof text, "%.1f %.1f %.1f %.1f", a / 10.0, b / 10.0, (a + b) / 10.0,
                     c / 10.0);
            double x1, x2, x3, yy;
            ASSERT_EQ(sscanf(text, "%lf %lf %lf %lf", &x1, &x2, &x3, &yy), 4);
            rows.push_back({x1, x2, x3, yy});
        }
        e2e_result r = run(data_block("DEP", {"X1", "X2", "X3", "Y"}, rows,
                                      " LINREG DEP,CUR+1 VARS=X1(X),X2(X),X3(X),Y(Y) RESULTS=0"),
                           {"--unattended"});
        EXPECT_EQ(r.status, 1) << "design " << design << "\n" << lines_text(field);
        EXPECT_TRUE(lines_hold(out, {"\376\376\376@26@LINREG@Regressor X3       is linearly "
                                     "dependent on the previous regressors!@"}))
            << lines_text(out);
    }
}

TEST_F(linreg_conditioning, NearlyCollinearPairKeepsItsResidualVariance) {
    // X2 differs from X1 in the sixth digit: the residual variance is that of least squares
    // on the data (R's lm gives 110.3 and R^2 = 0.928), not a perfect fit.
    const std::vector<std::vector<double>> rows = {{96, 95.999999, 11}, {25, 25.000006, 75},
                                                   {69, 69.000002, 12}, {91, 90.999994, 49},
                                                   {84, 83.999998, 33}, {11, 11.000009, 81}};
    std::vector<std::vector<long double>> x;
    std::vector<long double> y;
    for (const std::vector<double>& row : rows) {
        x.push_back({row[0], row[1]});
        y.push_back(row[2]);
    }
    const least_squares ls = least_squares_solve(x, y);
    e2e_result r = run(data_block("NC", {"X1", "X2", "Y"}, rows,
                                  " LINREG NC,CUR+1 VARS=X1(X),X2(X),Y(Y) RESULTS=10"),
                       {"--accuracy", "12"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string line, fit;
    for (const std::string& l : field) {
        if (l.rfind(" Residual variance=", 0) == 0) line = l;
        if (l.rfind(" R=", 0) == 0) fit = l;
    }
    ASSERT_FALSE(line.empty()) << lines_text(field);
    const double resvar = strtod(line.c_str() + 19, nullptr);
    EXPECT_NEAR(resvar, static_cast<double>(ls.resvar), 1e-8 * resvar) << line;
    EXPECT_NEAR(resvar, 110.3, 0.05) << line;
    const size_t at = fit.find("R^2=");
    ASSERT_NE(at, std::string::npos) << fit;
    EXPECT_NEAR(strtod(fit.c_str() + at + 4, nullptr), static_cast<double>(ls.r2), 1e-9) << fit;
}

TEST_F(linreg_conditioning, ExactFitSaysSo) {
    // Y = 1 + 2 X1 + 3 X2 exactly: no standard errors of 0, one line in place of the residual
    // variance; the coefficients are exact.
    const std::vector<std::vector<double>> rows = {{1, 4, 15}, {2, 1, 8},  {3, 5, 22},
                                                   {4, 2, 15}, {5, 7, 32}, {6, 3, 22}};
    e2e_result r = run(data_block("EX", {"X1", "X2", "Y"}, rows,
                                  " LINREG EX,CUR+1 VARS=X1(X),X2(X),Y(Y) RESULTS=10"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    size_t at = 0;
    while (at < field.size() && field[at].rfind(" Linear regression analysis", 0) != 0)
        ++at;
    ASSERT_LT(at + 7, field.size()) << lines_text(field);
    EXPECT_EQ(field[at + 2], " X1        2.000000") << lines_text(field);
    EXPECT_EQ(field[at + 3], " X2        3.000000");
    EXPECT_EQ(field[at + 4], " constant  1.000000");
    EXPECT_EQ(field[at + 6], " Exact fit: the residual variance cannot be told from rounding df=3");
    EXPECT_EQ(field[at + 7], " R=1.0000 R^2=1.0000");
    matrix_read_result reg = matrix_read(dir, "REG.M");
    ASSERT_EQ(reg.ok, 1);
    EXPECT_EQ(reg.a, (std::vector<double>{1, 2, 3}));
}

} // namespace
