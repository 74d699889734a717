// STAT's accuracy end to end: on data whose means are large against their spread, the printed
// mean, standard deviation, skewness, kurtosis and autocorrelation equal those of a two-pass
// computation in long double, to every digit printed; so they are on ordinary data, also where a
// number lies on a rounding tie, which the accurate value decides.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "kit/frame/number_format.h"
#include "tests/basicstat/stat_report_text.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

constexpr int variables = 3;
constexpr int observations = 3000;
const char* const names[variables] = {"A", "B", "C"};

// Observations of A (1e7 + 0.1 autocorrelated noise), B (-2.5e6 + 0.03 noise), C (123456.789
// + 0.01 noise, skewed) and a weight W.
std::vector<std::vector<double>> accuracy_rows() {
    std::mt19937_64 random(20240611);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::exponential_distribution<double> skewed(1.0);
    std::uniform_real_distribution<double> weight(0.25, 2.0);
    std::vector<std::vector<double>> rows;
    double level = 0;
    for (int k = 0; k < observations; ++k) {
        level = 0.6 * level + noise(random);
        rows.push_back({1e7 + 0.1 * level, -2.5e6 + 0.03 * noise(random),
                        123456.789 + 0.01 * skewed(random), weight(random)});
    }
    return rows;
}

// The two-pass reference of one variable: deviations from the first value (exact), their
// weighted mean, then the central sums.
struct reference {
    long double mean, std_dev, skewness, kurtosis, autocorrelation;
};

reference reference_compute(const std::vector<std::vector<double>>& rows, int i, bool weighted) {
    const size_t n = rows.size();
    const double first = rows[0][i];
    std::vector<long double> d(n);
    long double total = 0, sum = 0;
    for (size_t k = 0; k < n; ++k) {
        d[k] = rows[k][i] - first;
        const long double w = weighted ? rows[k][3] : 1.0L;
        total += w;
        sum += w * d[k];
    }
    const long double mean = sum / total;
    long double m2 = 0, m3 = 0, m4 = 0;
    for (size_t k = 0; k < n; ++k) {
        const long double w = weighted ? rows[k][3] : 1.0L;
        const long double e = d[k] - mean;
        m2 += w * e * e;
        m3 += w * e * e * e;
        m4 += w * e * e * e * e;
    }
    const long double count = n;
    reference r;
    r.mean = first + mean;
    r.std_dev = sqrtl(m2 * count / (total * (count - 1)));
    const long double s3 = r.std_dev * r.std_dev * r.std_dev;
    r.skewness = m3 / total * count / (count - 1) / s3;
    r.kurtosis = m4 / total * count / (count - 1) / (s3 * r.std_dev) - 3;
    // The correlation of x1 .. x(n-1) with x2 .. xn.
    long double a = 0, b = 0;
    for (size_t k = 0; k + 1 < n; ++k) {
        a += d[k];
        b += d[k + 1];
    }
    a /= count - 1;
    b /= count - 1;
    long double q1 = 0, q2 = 0, p = 0;
    for (size_t k = 0; k + 1 < n; ++k) {
        q1 += (d[k] - a) * (d[k] - a);
        q2 += (d[k + 1] - b) * (d[k + 1] - b);
        p += (d[k] - a) * (d[k + 1] - b);
    }
    r.autocorrelation = p / sqrtl(q1 * q2);
    return r;
}

// The moments line and the autocorrelation line of the reference, without trailing blanks.
std::vector<std::string> reference_lines(const reference& r, int accuracy, bool lag) {
    std::string moments = "mean=" + number_text(r.mean, accuracy) +
                          " stddev=" + number_text(r.std_dev, accuracy) +
                          " skewness=" + number_text(r.skewness, accuracy) +
                          " kurtosis=" + number_text(r.kurtosis, accuracy);
    moments.erase(moments.find_last_not_of(' ') + 1);
    std::vector<std::string> lines = {moments};
    if (lag) {
        char text[64];
        snprintf(text, sizeof text, "autocorrelation=%.*f", accuracy - 3,
                 static_cast<double>(r.autocorrelation));
        lines.push_back(text);
    }
    return lines;
}

// The lines of a variable's block that begin with "mean=" or "autocorrelation=".
std::vector<std::string> report_lines(const std::vector<std::string>& report,
                                      const std::string& name, bool lag) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < report.size() && report[at] != "Variable: " + name)
        ++at;
    for (++at; at < report.size() && report[at].rfind("Variable: ", 0) != 0; ++at) {
        if (report[at].rfind("mean=", 0) == 0) lines.push_back(report[at]);
        if (lag && report[at].rfind("autocorrelation=", 0) == 0) lines.push_back(report[at]);
    }
    return lines;
}

class stat_accuracy : public e2e_test {};

TEST_F(stat_accuracy, LargeMeansAgreeWithTwoPassReference) {
    const std::vector<std::vector<double>> rows = accuracy_rows();
    ASSERT_EQ(e2e_file_write(path("ACC.SVO"), weighted_abc_file_bytes(rows)), 1);
    for (bool weighted : {false, true}) {
        for (int accuracy : {7, 15}) {
            SCOPED_TRACE(std::string(weighted ? "weighted" : "unweighted") + ", accuracy " +
                         std::to_string(accuracy));
            ASSERT_EQ(e2e_field_write(path("field.edt"),
                                      {weighted ? " STAT ACC,3" : " STAT ACC,3 VARS=A,B,C"}),
                      1);
            remove(path("OUT.TXT").c_str());
            e2e_result run =
                e2e_velmo_run(path("field.edt"),
                              {"--accuracy", std::to_string(accuracy), "--output-file", "OUT.TXT"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<std::string> report = e2e_lines(e2e_file_read(path("OUT.TXT")));
            for (int i = 0; i < variables; ++i) {
                SCOPED_TRACE(names[i]);
                const reference r = reference_compute(rows, i, weighted);
                // The lag-one correlation is that of consecutive values, with weights too.
                const bool lag = r.autocorrelation * r.autocorrelation >= 4.0L / observations;
                EXPECT_EQ(report_lines(report, names[i], lag), reference_lines(r, accuracy, lag));
            }
        }
    }
}

TEST_F(stat_accuracy, RoundingTiesAsTheAccurateValueDecidesThem) {
    struct tie_case {
        const char* label;
        const char* values;
    };
    // The mean of the first decimals is 1612.9125, printed with three decimals: the doubles'
    // exact mean lies on one side of it, which the plain sums of the values could miss; the
    // skewness of the second is 0 but for the rounding of the doubles, and prints as 0 (not -0);
    // the exact r of the third is -1, with r^2 = 4/n, so its line is written (the plain sums'
    // r^2 comes out just below 4/n).
    const tie_case cases[] = {
        {"a mean half-way between two printed values",
         "1301.3 1031.0 1865.5 1472.7 1718.8 1878.8 1714.1 1921.1"},
        {"a skewness of 0", "1.1 2.3 3.5"},
        {"an r on the 4/n threshold", "1 2 1 2"},
        {"ordinary decimals", "0.31 0.12 0.57 0.92 0.44 0.18 0.75 0.66 0.29 0.83"},
    };
    for (const tie_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<double> x;
        for (const char* p = c.values; *p != '\0';) {
            char* end = nullptr;
            x.push_back(strtod(p, &end));
            p = end;
        }
        std::vector<std::vector<double>> rows;
        for (double v : x)
            rows.push_back({v});
        reference r = reference_compute(rows, 0, false);
        // A skewness that is 0 but for the rounding of the doubles prints as 0.
        if (fabsl(r.skewness) < 1e-13L) r.skewness = 0;
        const bool lag = !(r.autocorrelation * r.autocorrelation < 4.0L / rows.size());
        // A weight variable whose weights are all 1 leaves every number as it is.
        std::string weighted = " DATA A:(A,W)";
        for (const char* p = c.values; *p != '\0';) {
            const size_t length = strcspn(p, " ");
            weighted += " " + std::string(p, length) + " 1";
            p += length + strspn(p + length, " ");
        }
        const std::vector<std::string> fields[2] = {
            {std::string(" DATA A: ") + c.values + " END", " STAT A,3"},
            {weighted + " END", " STAT A,3 VARS=A,W(W)"}};
        for (const std::vector<std::string>& lines : fields) {
            SCOPED_TRACE(lines[1]);
            ASSERT_EQ(e2e_field_write(path("field.edt"), lines), 1);
            e2e_result run = e2e_velmo_run(path("field.edt"), {"--output-file", "OUT.TXT"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<std::string> report = e2e_lines(e2e_file_read(path("OUT.TXT")));
            remove(path("OUT.TXT").c_str());
            EXPECT_EQ(report_lines(report, "A", true), reference_lines(r, 7, lag));
        }
    }
}

// text without its trailing blanks.
std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The words of a moments line ("mean=1.2", ...) by their names.
std::string moment_word(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + "=");
    if (at == std::string::npos) return "";
    const size_t end = line.find(' ', at);
    return line.substr(at + name.size() + 1,
                       end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

TEST_F(stat_accuracy, PrintedDigitsAreThoseOfTheAccurateValueAtEveryAccuracy) {
    // 1.2, then 500 pairs 1.1, 1.3: the mean is 1.2 (to 6.7e-17 as the doubles hold them), the
    // standard deviation 0.1 and the kurtosis -2; the plain sums of the values lose 1e-14.
    std::vector<std::vector<double>> rows = {{1.2}};
    for (int k = 0; k < 500; ++k) {
        rows.push_back({1.1});
        rows.push_back({1.3});
    }
    std::vector<std::vector<test_cell>> cells;
    for (const std::vector<double>& row : rows)
        cells.push_back({row[0]});
    ASSERT_EQ(e2e_file_write(path("PAIRS.SVO"), data_file_bytes({{"A", "8A  "}}, cells)), 1);
    const reference r = reference_compute(rows, 0, false);
    for (int accuracy : {7, 12, 15, 16}) {
        SCOPED_TRACE("accuracy " + std::to_string(accuracy));
        ASSERT_EQ(e2e_field_write(path("field.edt"), {" STAT PAIRS,3"}), 1);
        remove(path("OUT.TXT").c_str());
        e2e_result run = e2e_velmo_run(path("field.edt"), {"--accuracy", std::to_string(accuracy),
                                                           "--output-file", "OUT.TXT"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines =
            report_lines(e2e_lines(e2e_file_read(path("OUT.TXT"))), "A", true);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(moment_word(lines[0], "mean"), "1.2") << lines[0];
        EXPECT_EQ(moment_word(lines[0], "mean"), trimmed(number_text(r.mean, accuracy)));
        EXPECT_EQ(moment_word(lines[0], "stddev"), trimmed(number_text(r.std_dev, accuracy)))
            << lines[0];
        EXPECT_EQ(moment_word(lines[0], "kurtosis"), trimmed(number_text(r.kurtosis, accuracy)))
            << lines[0];
        // The skewness of these doubles is not 0, and far below what the sums can tell.
        EXPECT_LT(std::fabs(strtod(moment_word(lines[0], "skewness").c_str(), nullptr)), 1e-12);
        EXPECT_EQ(lines[1], reference_lines(r, accuracy, true)[1]);
    }
}

} // namespace
