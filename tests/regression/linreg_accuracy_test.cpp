// LINREG's accuracy end to end: on nearly collinear regressors with means far from 0 and
// values of very different sizes, weighted, with missing values, the printed coefficients and
// standard errors at accuracy 15 and the doubles of REG.M agree with a least-squares solution
// by QR in long double to at least 10 significant digits.
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "tests/regression/least_squares.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/support/matrix_read.h"

namespace {

// The numbers of a report line after its first word.
std::vector<double> numbers_after_name(const std::string& line) {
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

// Expects x to agree with the reference to 10 significant digits.
void digits_expect(double x, long double reference, const std::string& what) {
    EXPECT_NEAR(x, static_cast<double>(reference),
                1e-10 * std::fabs(static_cast<double>(reference)))
        << what;
}

class linreg_accuracy : public e2e_module_test {};

TEST_F(linreg_accuracy, IllConditionedRegressorsToTenDigits) {
    std::mt19937_64 random(20240611);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> weight(0.25, 4.0);
    std::vector<std::vector<test_cell>> rows;
    std::vector<std::vector<long double>> x;
    std::vector<long double> y, w;
    for (int k = 0; k < 300; ++k) {
        // X1 and X2 correlate at about 0.99995; X1 lies near 10^6, X2 near 10^-3, X3 near -250.
        const double u = noise(random), v = noise(random);
        const double x1 = 1e6 + 3 * u;
        const double x2 = 1e-3 * (u + 0.01 * v);
        const double x3 = -250 + 40 * noise(random);
        const double yy = 7 + 2 * x1 - 3000 * x2 + 0.5 * x3 + noise(random);
        const double ww = weight(random);
        rows.push_back({x1, x2, x3, yy, ww});
        // Every seventh observation lacks a value; the first one is not used either.
        if (k % 7 == 0) {
            rows.back()[k % 4] = MISSING_VALUE;
            continue;
        }
        x.push_back({x1, x2, x3});
        y.push_back(yy);
        w.push_back(ww);
    }
    put("ILL.SVO",
        data_file_bytes(
            {{"X1", "8X  "}, {"X2", "8X  "}, {"X3", "8X  "}, {"Y", "8Y  "}, {"W", "8W R"}}, rows));
    e2e_result r = run({" LINREG ILL,3 RESULTS=0"}, {"--accuracy", "15"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GE(field.size(), 12u) << lines_text(field);
    const least_squares ls = least_squares_solve(x, y, w);
    // Lines from 3: head, N(missing) and weight, column heads, X1, X2, X3, constant, variance,
    // residual variance, R.
    for (int i = 0; i < 3; ++i) {
        const std::vector<double> line = numbers_after_name(field[5 + i]);
        ASSERT_GE(line.size(), 2u) << field[5 + i];
        digits_expect(line[0], ls.b[i + 1], "b of " + field[5 + i]);
        digits_expect(line[1], ls.se[i + 1], "se of " + field[5 + i]);
    }
    const std::vector<double> constant = numbers_after_name(field[8]);
    ASSERT_GE(constant.size(), 2u) << field[8];
    digits_expect(constant[0], ls.b[0], "b0");
    digits_expect(constant[1], ls.se[0], "se0");
    ASSERT_EQ(field[10].substr(0, 19), " Residual variance=");
    digits_expect(strtod(field[10].c_str() + 19, nullptr), ls.resvar, "residual variance");

    matrix_read_result reg = matrix_read(dir, "REG.M");
    ASSERT_EQ(reg.ok, 1);
    ASSERT_EQ(reg.a.size(), 4u);
    for (int i = 0; i < 4; ++i)
        digits_expect(reg.a[i], ls.b[i], "REG.M row " + std::to_string(i));
}

} // namespace
