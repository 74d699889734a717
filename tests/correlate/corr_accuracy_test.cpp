// CORR's accuracy end to end: on data whose means are large against their spread, the printed
// means, standard deviations and correlations equal those of a two-pass computation in long
// double, to every digit printed.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "kit/frame/number_format.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

constexpr int variables = 3;
constexpr int observations = 3000;

// Observations of A, B, C (large means, spreads of 0.1 and less, correlated) and a weight W.
// Observation 1 lacks B, so it is not used and cannot serve as the provisional means.
std::vector<std::vector<double>> accuracy_rows() {
    std::mt19937_64 random(20240607);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> weight(0.25, 2.0);
    std::vector<std::vector<double>> rows;
    for (int k = 0; k < observations; ++k) {
        double u = noise(random), v = noise(random), t = noise(random);
        rows.push_back({1e7 + 0.1 * u, -2.5e6 + 0.03 * u + 0.04 * v,
                        123456.789 + 0.01 * t - 0.005 * v, weight(random)});
    }
    rows[0][1] = MISSING_VALUE;
    return rows;
}

// The two-pass reference over the complete observations, with or without the weights.
struct reference {
    long double means[variables], std_devs[variables], correlations[variables][variables];
    int used;
};

reference reference_compute(const std::vector<std::vector<double>>& rows, bool weighted) {
    reference r{};
    long double total = 0;
    std::vector<const std::vector<double>*> used;
    for (const std::vector<double>& row : rows)
        if (row[1] != MISSING_VALUE) used.push_back(&row);
    r.used = static_cast<int>(used.size());
    auto w = [&](const std::vector<double>* row) { return weighted ? (*row)[3] : 1.0L; };
    for (const auto* row : used)
        total += w(row);
    for (int i = 0; i < variables; ++i) {
        long double sum = 0;
        for (const auto* row : used)
            sum += w(row) * (*row)[i];
        r.means[i] = sum / total;
    }
    long double c[variables][variables] = {};
    for (int i = 0; i < variables; ++i)
        for (int j = 0; j < variables; ++j)
            for (const auto* row : used)
                c[i][j] += w(row) * ((*row)[i] - r.means[i]) * ((*row)[j] - r.means[j]);
    const long double n = r.used;
    for (int i = 0; i < variables; ++i)
        r.std_devs[i] = std::sqrt(c[i][i] * n / ((n - 1) * total));
    for (int i = 0; i < variables; ++i)
        for (int j = 0; j < variables; ++j)
            r.correlations[i][j] = c[i][j] / std::sqrt(c[i][i] * c[j][j]);
    return r;
}

// The report lines CORR prints for the reference at the accuracy (edit-field form).
std::vector<std::string> reference_report(const reference& r, int accuracy, bool weighted) {
    // The names as the data file holds them, blank-filled to 8 characters.
    const char* names[variables] = {"A       ", "B       ", "C       "};
    char line[512];
    std::vector<std::string> lines;
    lines.push_back(" Means, std.devs and correlations of ACC  N=" + std::to_string(observations) +
                    (weighted ? " Weight=W" : ""));
    lines.push_back(" # of missing observations =1");
    lines.push_back(" Variable  Mean " + std::string(accuracy - 1, ' ') + " Std.dev.");
    for (int i = 0; i < variables; ++i) {
        char mean[64], std_dev[64];
        number_format(static_cast<double>(r.means[i]), accuracy + 2, mean);
        number_format(static_cast<double>(r.std_devs[i]), accuracy + 2, std_dev);
        snprintf(line, sizeof line, " %-8.8s %*s   %*s", names[i], accuracy + 2, mean, accuracy + 2,
                 std_dev);
        lines.push_back(line);
    }
    lines.push_back(" Correlations:");
    const int len = accuracy + 1;
    std::string head = " " + std::string(len + 4, ' ');
    for (const char* name : names) {
        snprintf(line, sizeof line, " %*.*s", len - 1, len - 1, name);
        head += line;
    }
    lines.push_back(head);
    for (int i = 0; i < variables; ++i) {
        snprintf(line, sizeof line, "  %-*s", len + 3, names[i]);
        std::string row = line;
        for (int j = 0; j < variables; ++j) {
            snprintf(line, sizeof line, "%*.*f", len, accuracy - 3,
                     static_cast<double>(r.correlations[i][j]));
            row += line;
        }
        lines.push_back(row);
    }
    // The edit-field file holds the lines without trailing blanks.
    for (std::string& text : lines)
        text.erase(text.find_last_not_of(' ') + 1);
    return lines;
}

class corr_accuracy : public e2e_test {};

TEST_F(corr_accuracy, LargeMeansAgreeWithTwoPassReference) {
    const std::vector<std::vector<double>> rows = accuracy_rows();
    ASSERT_EQ(e2e_file_write(path("ACC.SVO"), weighted_abc_file_bytes(rows)), 1);
    for (bool weighted : {false, true}) {
        const reference r = reference_compute(rows, weighted);
        ASSERT_EQ(r.used, observations - 1);
        for (int accuracy : {7, 15}) {
            SCOPED_TRACE(std::string(weighted ? "weighted" : "unweighted") + ", accuracy " +
                         std::to_string(accuracy));
            ASSERT_EQ(e2e_field_write(path("field.edt"),
                                      {weighted ? " CORR ACC,3" : " CORR ACC,3 VARS=A,B,C"}),
                      1);
            e2e_result run =
                e2e_velmo_run(path("field.edt"), {"--accuracy", std::to_string(accuracy)});
            ASSERT_EQ(run.status, 0) << run.err;
            std::vector<std::string> field = e2e_field_read(path("field.edt"));
            ASSERT_GT(field.size(), 2u);
            std::vector<std::string> report(field.begin() + 2, field.end());
            EXPECT_EQ(report, reference_report(r, accuracy, weighted));
        }
    }
}

} // namespace
