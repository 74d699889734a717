// STAT end to end on values in exponent form: frequency tables of large numbers, extremes
// beyond 1e306, moments of values of any magnitude, and negative weights.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

using stat_regression = e2e_module_test;

TEST_F(stat_regression, FrequencyLabelsInExponentFormKeepTheirValues) {
    // 1e9 is written "1e+09": no picture for the other labels, and no label cut to the column.
    run({" DATA B: 1e9 2e9 3e9 3e9 END", " STAT B,CUR+1 RESULTS=99"});
    EXPECT_TRUE(lines_hold(field, {" B           f     %", "    1e+09    1  25.0 *",
                                   "    2e+09    1  25.0 *", "    3e+09    2  50.0 **"}))
        << lines_text(field);

    // The longest label is "1e+09": every label keeps its own text (2.5 is not rounded to 2).
    run({" DATA C: 2.5 1e9 7 7 END", " STAT C,CUR+1 RESULTS=99"});
    EXPECT_TRUE(lines_hold(field, {" C           f     %", "      2.5    1  25.0 *",
                                   "        7    2  50.0 **", "    1e+09    1  25.0 *"}))
        << lines_text(field);

    // A picture that cannot hold a value in exponent form leaves that value its own text (not
    // the first nine digits of 1000000000.0000); the others keep the picture.
    run({" DATA D: 123.4567 1e9 5 5 END", " STAT D,CUR+1 RESULTS=99"});
    EXPECT_TRUE(lines_hold(field, {" D            f     %", "    5         2  50.0 **",
                                   "  123.4567    1  25.0 *", "     1e+09    1  25.0 *"}))
        << lines_text(field);
}

TEST_F(stat_regression, ExtremesBeyond1e306AreFound) {
    // Type 8 holds these as ordinary numbers (only the codes with FF E0.. are missing).
    put("HV.SVO", data_file_bytes({{"X", "8A  "}}, {{2e306}, {5e307}, {3e306}}));
    put("HN.SVO", data_file_bytes({{"X", "8A  "}}, {{-2e306}, {-5e307}, {-3e306}}));
    std::vector<std::string> lines = {" STAT HV,CUR+1"};
    lines.resize(12);
    lines.push_back("*..........");
    lines.push_back(" STAT HN,CUR+1");
    run(lines);
    EXPECT_TRUE(lines_hold(field, {" min=2e+306 in obs.#1", " max=5e+307 in obs.#2"}))
        << lines_text(field);
    EXPECT_TRUE(lines_hold(field, {" min=-5e+307 in obs.#2", " max=-2e+306 in obs.#1"}))
        << lines_text(field);
}

// The moments as STAT defines them, computed about the mean in long double (whose range holds
// the fourth powers of any double).
struct moments_ref {
    long double mean, sd, skewness, kurtosis;
};

moments_ref moments_of(const std::vector<long double>& x, const std::vector<long double>& w) {
    long double sw = 0, swx = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        sw += w[k];
        swx += w[k] * x[k];
    }
    const long double mean = swx / sw, n = x.size();
    long double m2 = 0, m3 = 0, m4 = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        const long double d = x[k] - mean;
        m2 += w[k] * d * d;
        m3 += w[k] * d * d * d;
        m4 += w[k] * d * d * d * d;
    }
    const long double sd = sqrtl(m2 * n / (sw * (n - 1)));
    return {mean, sd, m3 / sw * n / (n - 1) / (sd * sd * sd),
            m4 / sw * n / (n - 1) / (sd * sd * sd * sd) - 3};
}

// Values far beyond 1e+-150 keep their moments to the digits printed; where the fourth powers
// of values too far apart overflow even so, the line says so instead of showing nan.
TEST_F(stat_regression, MomentsOfValuesOfAnyMagnitude) {
    struct {
        const char* data; // the plain DATA block's values (field X, or X and its weight W)
        std::vector<long double> x, w;
    } cases[] = {
        {"D: 1e200 2e200 3e200 4e200", {1e200L, 2e200L, 3e200L, 4e200L}, {1, 1, 1, 1}},
        {"D: -3e-200 1e-200 2e-200 7e-200", {-3e-200L, 1e-200L, 2e-200L, 7e-200L}, {1, 1, 1, 1}},
        {"D: 1e300 -1e300 1e-300 1e300", {1e300L, -1e300L, 1e-300L, 1e300L}, {1, 1, 1, 1}},
        {"D:(X,W) 1e250 1 3e250 2 2e250 3 5e249 1", {1e250L, 3e250L, 2e250L, 5e249L}, {1, 2, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const bool weighted = c.data[1] == ':' && c.data[2] == '(';
        run({std::string(" DATA ") + c.data + " END",
             std::string(" STAT D,CUR+1") + (weighted ? " VARS=X,W(W)" : "")});
        const moments_ref ref = moments_of(c.x, c.w);
        const std::string line = line_starting(field, " mean=");
        long double mean, sd, skewness, kurtosis;
        ASSERT_EQ(sscanf(line.c_str(), " mean=%Lg stddev=%Lg skewness=%Lg kurtosis=%Lg", &mean, &sd,
                         &skewness, &kurtosis),
                  4)
            << lines_text(field);
        // Six significant digits in exponent form, six decimals in fixed form.
        auto near = [](long double got, long double want) {
            return fabsl(got - want) <= 5e-6L * fabsl(want) + 5e-7L;
        };
        EXPECT_TRUE(near(mean, ref.mean)) << line;
        EXPECT_TRUE(near(sd, ref.sd)) << line;
        EXPECT_TRUE(near(skewness, ref.skewness)) << line;
        EXPECT_TRUE(near(kurtosis, ref.kurtosis)) << line;
    }

    struct {
        const char* data;
        std::string line;
    } overflows[] = {
        // Deviations up to 1e80 from the first value: fourth powers of 1e320. Mean
        // (1e80 + 8) / 4, standard deviation sqrt((3 * 2.5e79^2 + 7.5e79^2) / 3) = 5e79.
        {"D: 1 1e80 3 4",
         " mean=2.5e+79 stddev=5e+79 skewness and kurtosis overflow: values too far apart"},
        // Squares of 1e600.
        {"D: 1 1e300", " mean=5e+299 stddev, skewness and kurtosis overflow: values too far apart"},
        // A sum of deviations of 2e308.
        {"D: 1 1e308 1e308", " mean, stddev, skewness and kurtosis overflow: values too far apart"},
    };
    for (const auto& c : overflows) {
        SCOPED_TRACE(c.data);
        run({std::string(" DATA ") + c.data + " END", " STAT D,CUR+1"});
        EXPECT_EQ(line_starting(field, " mean"), c.line) << lines_text(field);
    }
}

// With negative weights the weighted sum of squares or the sum of weights can fall below 0: the
// spread is not defined then, and no figure stands for it.
TEST_F(stat_regression, SpreadNotDefinedWithNegativeWeights) {
    struct {
        const char* data;
        std::string line;
    } cases[] = {
        // W = 1, sum of w x = -1, sum of w x^2 = 1 + 4 - 16 = -11: squares -11 - 1 < 0.
        {"D:(X,W) 1 1 2 1 4 -1",
         " mean=-1        spread not defined (weighted sum of squares < 0)"},
        // W = -1, sum of w x = 0, squares 4 - 0 >= 0 over a negative sum of weights.
        {"D:(X,W) 1 -1 2 -1 3 1", " mean=0        spread not defined (sum of weights < 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        run({std::string(" DATA ") + c.data + " END", " STAT D,CUR+1 VARS=X,W(W)"});
        EXPECT_EQ(line_starting(field, " mean"), c.line) << lines_text(field);
    }
}

// Texts are UTF-8 in practice: STAT's text table cuts texts at 8 characters and pads its
// columns by characters, the label of an extreme is cut at 32 characters, and CORR's tables
// pad their names by characters; nothing is cut inside a character.
TEST_F(stat_regression, TextsCutAndPaddedByCharacters) {
    run({" DATA T", " NAME X", " P\xc3\xa4ij\xc3\xa4t-H\xc3\xa4me 1", " Uusimaa 2",
         " P\xc3\xa4ij\xc3\xa4t-H\xc3\xa4me 3", " \xc3\x84\xc3\xa4ni\xc3\xb6 4", "",
         " STAT T,CUR+1 CLASSMAX=5"});
    // Paijat-H: 8 characters in 10 bytes; Aanio: 5 characters in 7 bytes, 3 blanks after it.
    EXPECT_TRUE(lines_hold(field, {" NAME        f     %", " P\xc3\xa4ij\xc3\xa4t-H    2  50.0 **",
                                   " Uusimaa     1  25.0 *",
                                   " \xc3\x84\xc3\xa4ni\xc3\xb6       1  25.0 *"}))
        << lines_text(field);

    // The label: A-umlaut and 31 of the 40 x, 32 characters in 33 bytes.
    const std::string long_text = "\xc3\x84" + std::string(40, 'x');
    run({" DATA L", " NAME X", " " + long_text + " 1", " y 2", "", " STAT L,CUR+1"});
    EXPECT_TRUE(lines_hold(field, {" min=1        in obs.#1 (" + long_text.substr(0, 33) + ")"}))
        << lines_text(field);

    // Names of two-byte letters take 8 columns in the table rows and heads.
    run({" DATA D:(\xc3\x84\xc3\x96,Y) 1 2 2 3 3 5 4 4 5 6 END", " CORR D,CUR+1"});
    EXPECT_TRUE(lines_hold(field, {" \xc3\x84\xc3\x96        3.000000    1.581139",
                                   " Y         4.000000    1.581139",
                                   " Correlations:", "              \xc3\x84\xc3\x96      Y",
                                   "  \xc3\x84\xc3\x96           1.0000  0.9000"}))
        << lines_text(field);
}

} // namespace
