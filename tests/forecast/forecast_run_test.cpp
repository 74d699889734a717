// FORECAST end to end through velmo run: the report and the saved fields against the second
// implementation with fixed parameters, the estimation, the period judged, outliers and
// missing values, and the failure messages.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kit/data/dataset.h"
#include "tests/forecast/forecast_reference.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/support/memory_host.h"

namespace {

namespace ref = forecast_reference;
using ld = long double;
const double NA = MISSING_VALUE;

// The values of one field of a data file of dir, observations 1 .. n, with the field's type
// string; empty when the file or the field cannot be had.
struct field_values {
    std::vector<double> x; // x[j - 1] is observation j
    std::string type;
    int fields = 0; // fields of the file
};

field_values field_read(const std::string& dir, const char* data, const char* name) {
    field_values out;
    host_settings settings;
    settings.data_directory = dir + "/";
    memory_host h;
    memory_host_open(&h, settings, {});
    data_set d;
    if (dataset_open_readonly(data, &d) == 1) {
        out.fields = d.m;
        const int i = field_find_quiet(&d, name);
        if (i >= 0) {
            out.type = d.types[i];
            for (int32_t j = 1; j <= d.n; ++j) {
                double x = 0;
                data_value_load_unchecked(&d, j, i, &x);
                out.x.push_back(x);
            }
        }
        dataset_close(&d);
    }
    memory_host_close(&h);
    return out;
}

// Data files with room for two more fields of up to 8 bytes.
const data_file_widths room{8, 4, 2, 16};

// The data file FC: NAME (text), Y, and the role fields LEVEL (T), SLOPE (B), SEASON (S), all
// numbers stored as doubles; Y holds y[1 .. nobs] and is missing after it up to n.
std::string role_file_bytes(const std::vector<double>& y, int n) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j) {
        const std::string name = "OB" + std::to_string(j);
        rows.push_back({name.c_str(), j < static_cast<int>(y.size()) ? y[j] : NA, NA, NA, NA});
    }
    return data_file_bytes(
        {{"NAME", "SA  "}, {"Y", "8A  "}, {"LEVEL", "8T  "}, {"SLOPE", "8B  "}, {"SEASON", "8S  "}},
        rows, room);
}

// A data file D of one field Y with the values y[1 ..].
std::string series_file_bytes(const std::vector<double>& y) {
    std::vector<std::vector<test_cell>> rows;
    for (size_t j = 1; j < y.size(); ++j)
        rows.push_back({y[j]});
    return data_file_bytes({{"Y", "8A  "}}, rows, room);
}

class forecast_run : public e2e_module_test {
  protected:
    // The report lines: the field from line 3 on (the command and one specification above).
    std::vector<std::string> report() const { return field_from(3); }
};

// ---- Fixed parameters: everything follows the recursions ---------------------------------

TEST_F(forecast_run, fixed_parameters_follow_the_recursions_of_each_family) {
    struct family_case {
        const char* label;
        const char* c; // the specification C, or null
        const char* title;
        int period;
        ld alpha, gamma, beta;
        const char* par;
    };
    const family_case cases[] = {
        {"additive", nullptr, "Additive", 12, 0.3L, 0.2L, 0.1L, "0.3,0.2,0.1"},
        {"multiplicative", "0", "Multiplicative", 12, 0.2L, 0.1L, 0.05L, "0.2,0.1,0.05"},
        {"power", "0.5", "(C=0.5)", 4, 0.4L, 0.3L, 0.15L, "0.4,0.3,0.15"},
        {"power above 1", "2", "(C=2)", 7, 0.25L, 0.5L, 0.05L, "0.25,0.5,0.05"},
    };
    for (const family_case& k : cases) {
        SCOPED_TRACE(k.label);
        const int nobs = 4 * k.period + 5;
        const int n = nobs + k.period;
        const std::vector<double> y = ref::seasonal(nobs, k.period, 3, 40 + k.period);
        put("FC.SVO", role_file_bytes(y, n));
        // FORECAST prints its whole report at every results level, and CASES and SELECT
        // leave its range alone.
        std::string specs = " PERIOD=" + std::to_string(k.period) + " PAR=" + k.par +
                            " IND=ORDER,1," + std::to_string(nobs) +
                            " OUTLIER=0 RESULTS=0 CASES=ORDER,1,5 SELECT=P1 P1=ORDER,2,3";
        if (k.c != nullptr) specs += std::string(" C=") + k.c;
        e2e_result r = run({" FORECAST FC,Y,PRED,CUR+2", specs}, {"--width", "160"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;

        const ref::model model{ref::family_of(k.c ? atof(k.c) : 1), k.period,
                               k.c ? strtold(k.c, nullptr) : 1};
        const std::vector<ld> values(y.begin(), y.end());
        const ref::run want =
            ref::fixed_parameters(values, nobs, model, k.alpha, k.gamma, k.beta, k.period);

        std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), 6u + k.period) << lines_text(lines);
        EXPECT_EQ(lines[0], std::string(" Holt-Winters' ") + k.title +
                                " Seasonal Forecast: Data FC, Variable Y");
        EXPECT_EQ(lines[1], " Period=" + std::to_string(k.period) +
                                " obs. Estimation on observations 1-" + std::to_string(nobs));
        char mse_line[256];
        snprintf(mse_line, sizeof mse_line,
                 " MSE=%.6Lg a(level)=%.3Lf a(seasonal)=%.3Lf a(slope)=%.3Lf", want.mse, k.alpha,
                 k.gamma, k.beta);
        EXPECT_EQ(lines[2], mse_line);

        // Autocorrelations of the residuals, lags 1 .. period, over as many lines as needed.
        ld mean = 0, squares = 0;
        for (int i = 1; i <= nobs; ++i) {
            mean += (want.y[i] - want.F[i]) / nobs;
            squares += (want.y[i] - want.F[i]) * (want.y[i] - want.F[i]);
        }
        const ld v = squares / nobs - mean * mean;
        std::string items;
        size_t at = 3;
        for (; at < lines.size() && lines[at] != " Obs.#   Forecast"; ++at)
            items += lines[at];
        ASSERT_TRUE(items.starts_with(" Autocorrelations of residuals: r1=")) << items;
        for (int lag = 1; lag <= k.period; ++lag) {
            ld products = 0;
            for (int i = 1; i <= nobs - lag; ++i)
                products +=
                    (want.y[i + lag] - want.F[i + lag] - mean) * (want.y[i] - want.F[i] - mean);
            const std::string key = " r" + std::to_string(lag) + "=";
            const size_t p = items.find(key);
            ASSERT_NE(p, std::string::npos) << key;
            EXPECT_NEAR(atof(items.c_str() + p + key.size()),
                        static_cast<double>(products / (nobs - lag) / v), 0.005 + 1e-9)
                << key;
        }
        ASSERT_EQ(lines.size(), at + 1 + k.period + 1) << lines_text(lines);
        for (int q = 1; q <= k.period; ++q) {
            const std::string& line = lines[at + q];
            char number[16];
            snprintf(number, sizeof number, "%4d    ", nobs + q);
            EXPECT_EQ(line.substr(0, 9), std::string(" ") + number) << line;
            // Seven characters wide: three or four decimals for values of 10 .. 9999.
            const std::string text = line.substr(9);
            EXPECT_EQ(text.size(), 7u) << line;
            const size_t point = text.find('.');
            const double unit =
                point == std::string::npos ? 1 : pow(10, -(double)(text.size() - point - 1));
            EXPECT_NEAR(atof(text.c_str()), static_cast<double>(want.F[nobs + q]), unit / 2 + 1e-9)
                << line;
        }
        EXPECT_EQ(lines.back(),
                  " Predicted values saved as variable PRED (obs. 1-" + std::to_string(n) + ")");

        // The saved fields, observation by observation.
        const field_values pred = field_read(dir, "FC", "PRED");
        const field_values level = field_read(dir, "FC", "LEVEL");
        const field_values slope = field_read(dir, "FC", "SLOPE");
        const field_values season = field_read(dir, "FC", "SEASON");
        const field_values series = field_read(dir, "FC", "Y");
        ASSERT_EQ(pred.x.size(), static_cast<size_t>(n));
        EXPECT_EQ(pred.type.substr(0, 2), "4A");
        EXPECT_EQ(pred.fields, 6);
        for (int j = 1; j <= n; ++j) {
            const ld tolerance = 1e-10L * fmaxl(1, fabsl(want.L[j]));
            ASSERT_NEAR(level.x[j - 1], static_cast<double>(want.L[j]), tolerance) << j;
            ASSERT_NEAR(slope.x[j - 1], static_cast<double>(want.T[j]), 1e-10) << j;
            ASSERT_NEAR(season.x[j - 1], static_cast<double>(want.season(j)),
                        1e-10L * fmaxl(1, fabsl(want.season(j))))
                << j;
            // Single precision: the float nearest the value.
            ASSERT_NEAR(pred.x[j - 1], static_cast<double>(want.F[j]), 1e-6 * fabsl(want.F[j]))
                << j;
            // The series itself is untouched, also where it is missing.
            ASSERT_EQ(series.x[j - 1], j <= nobs ? y[j] : NA) << j;
        }
    }
}

// ---- Estimation and the report -------------------------------------------------------------

TEST_F(forecast_run, estimation_report_without_saving) {
    const std::vector<double> y = ref::seasonal(48, 12, 3, 5);
    put("D.SVO", series_file_bytes(y));
    const std::string before = e2e_file_read(path("D.SVO"));
    e2e_result r = run({" FORECAST D,Y,-,CUR+2", " PERIOD=12"}, {"--output-file", "OUT.TXT"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines = report();
    ASSERT_GE(lines.size(), 4u) << lines_text(lines);
    EXPECT_EQ(lines[0], " Holt-Winters' Additive Seasonal Forecast: Data D, Variable Y");
    EXPECT_EQ(lines[1], " Period=12 obs. Estimation on observations 1-48");
    EXPECT_TRUE(lines[2].starts_with(" MSE=")) << lines[2];
    // Twelve forecasts numbered 49 .. 60, nothing saved, the data file unchanged.
    ASSERT_GE(lines.size(), 13u);
    std::vector<std::string> tail(lines.end() - 13, lines.end());
    EXPECT_EQ(tail[0], " Obs.#   Forecast");
    for (int q = 1; q <= 12; ++q)
        EXPECT_TRUE(tail[q].starts_with("   " + std::to_string(48 + q) + "    ")) << tail[q];
    EXPECT_EQ(e2e_file_read(path("D.SVO")), before);
    // The saving step still counts through the observations 1 .. 60 on the screen.
    std::string saving = "Saving predicted values...";
    for (int j = 1; j <= 60; ++j)
        saving += " " + std::to_string(j);
    const size_t at = r.out.find("Saving predicted values...");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string shown;
    for (char c : r.out.substr(at))
        if (c != '\n') shown += c;
    EXPECT_EQ(shown, saving);
    // The output file has the same report.
    std::vector<std::string> file = e2e_lines(e2e_file_read(path("OUT.TXT")));
    ASSERT_EQ(file.size(), lines.size());
    for (size_t k = 0; k < file.size(); ++k)
        EXPECT_EQ(" " + file[k], lines[k]);

    // The MSE and parameters of the report are those of the estimate: the criterion of the
    // printed parameters is within rounding of the printed MSE.
    double alpha = 0, gamma = 0, beta = 0, mse = 0;
    ASSERT_EQ(sscanf(lines[2].c_str(), " MSE=%lg a(level)=%lf a(seasonal)=%lf a(slope)=%lf", &mse,
                     &alpha, &gamma, &beta),
              4);
    EXPECT_GT(mse, 0);
    for (double a : {alpha, gamma, beta}) {
        EXPECT_GE(a, -0.05);
        EXPECT_LE(a, 1.05);
    }
}

// The estimated report against the estimation followed step by step in the test: the
// passes with their backward and forward searches, the outliers found between them, the
// forecasts and the autocorrelations, in each family.
TEST_F(forecast_run, estimated_report_follows_the_search_step_by_step) {
    struct estimate_case {
        const char* label;
        const char* c; // the specification C, or null
        const char* title;
        int period, nobs;
        std::vector<std::pair<int, double>> spikes; // position, amount added
    };
    const estimate_case cases[] = {
        {"additive with two outliers", nullptr, "Additive", 12, 60, {{33, 25}, {47, -20}}},
        {"multiplicative", "0", "Multiplicative", 4, 40, {{18, 30}}},
        {"power", "0.5", "(C=0.5)", 7, 49, {}},
    };
    for (const estimate_case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<double> y = ref::seasonal(k.nobs, k.period, 3, 21 + k.period);
        for (int i = 1; i <= k.nobs; ++i)
            y[i] += 100; // forecasts of 100 .. 999: seven characters with two decimals
        for (const auto& [at, amount] : k.spikes)
            y[at] += amount;
        put("D.SVO", series_file_bytes(y));
        std::string specs = " PERIOD=" + std::to_string(k.period);
        if (k.c != nullptr) specs += std::string(" C=") + k.c;
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", specs});
        EXPECT_EQ(r.status, 0) << r.out << r.err;

        const double c = k.c != nullptr ? atof(k.c) : 1;
        const ref::basic_model<double> model{ref::family_of(c), k.period, c};
        const ref::estimate_result want = ref::estimate(y, k.nobs, model, k.period);
        std::vector<std::string> expected = {
            std::string(" Holt-Winters' ") + k.title + " Seasonal Forecast: Data D, Variable Y",
            " Period=" + std::to_string(k.period) + " obs. Estimation on observations 1-" +
                std::to_string(k.nobs)};
        if (!want.outliers.empty()) {
            // Each position once, where it was first found, though a later pass found it again.
            std::string line = " Outliers:";
            for (size_t q = 0; q < want.outliers.size(); ++q) {
                const auto begin = want.outliers.begin();
                if (std::find(begin, begin + q, want.outliers[q]) != begin + q) continue;
                line += (q > 0 ? "," : "") + std::to_string(want.outliers[q]);
            }
            expected.push_back(line + (want.more ? " (+more to be found)" : ""));
        }
        char text[256];
        snprintf(text, sizeof text, " MSE=%g a(level)=%.3f a(seasonal)=%.3f a(slope)=%.3f",
                 want.mse, want.forward[0], want.forward[1], want.forward[2]);
        expected.push_back(text);

        std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), expected.size() + 1 + k.period) << lines_text(lines);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()),
                  expected);
        // The autocorrelation lines, joined.
        std::string items = "Autocorrelations of residuals:";
        for (int lag = 1; lag <= k.period; ++lag) {
            snprintf(text, sizeof text, " r%d=%+5.2f", lag, want.r[lag]);
            items += text;
        }
        std::string joined;
        size_t at = expected.size();
        for (; at < lines.size() && lines[at] != " Obs.#   Forecast"; ++at)
            joined += lines[at].substr(1);
        EXPECT_EQ(joined, items);
        std::vector<std::string> forecasts;
        for (int q = 1; q <= k.period; ++q) {
            const double f = want.final.F[k.nobs + q];
            ASSERT_TRUE(f >= 100 && f < 1000) << f;
            snprintf(text, sizeof text, " %4d    %7.2f", k.nobs + q, f);
            forecasts.push_back(text);
        }
        EXPECT_EQ(std::vector<std::string>(lines.begin() + at + 1, lines.end()), forecasts);
        // Each spike is found (the series may hold more outliers of its own).
        EXPECT_GE(want.outliers.size(), k.spikes.size());
        for (const std::string& shown : want.outlier_lines)
            EXPECT_TRUE(lines_hold(out, {shown})) << shown << "\n" << r.out;
    }
}

TEST_F(forecast_run, range_ahead_and_predictor_created_first) {
    const std::vector<double> y = ref::seasonal(72, 12, 3, 9);
    struct range_case {
        const char* label;
        std::string specs;
        int first, last, ahead;
    };
    const range_case cases[] = {
        {"IND restricts the range", " PERIOD=12 IND=ORDER,13,60", 13, 60, 12},
        {"six ahead", " PERIOD=12 AHEAD=6 IND=ORDER,1,60", 1, 60, 6},
        {"none ahead", " PERIOD=12 AHEAD=0 IND=order,1,60", 1, 60, 0},
    };
    for (const range_case& k : cases) {
        SCOPED_TRACE(k.label);
        put("D.SVO", series_file_bytes(y));
        e2e_result r = run({" FORECAST D,Y,P,CUR+2", k.specs});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), 3u) << lines_text(lines);
        EXPECT_EQ(lines[1], " Period=12 obs. Estimation on observations " +
                                std::to_string(k.first) + "-" + std::to_string(k.last));
        EXPECT_EQ(lines.back(), " Predicted values saved as variable P (obs. " +
                                    std::to_string(k.first) + "-" +
                                    std::to_string(k.last + k.ahead) + ")");
        const size_t head = lines.size() - 2 - k.ahead;
        EXPECT_EQ(lines[head], " Obs.#   Forecast");
        if (k.ahead > 0) {
            EXPECT_TRUE(lines[head + 1].starts_with("   " + std::to_string(k.last + 1) + "    "));
        }
        // Saved from the first observation to last + ahead, missing elsewhere.
        const field_values p = field_read(dir, "D", "P");
        ASSERT_EQ(p.x.size(), 72u);
        for (int j = 1; j <= 72; ++j) {
            const bool saved = j >= k.first && j <= k.last + k.ahead;
            EXPECT_EQ(p.x[j - 1] != NA, saved) << j;
        }
        EXPECT_NE(r.out.find("Saving predicted values... " + std::to_string(k.first) + " " +
                             std::to_string(k.first + 1) + " "),
                  std::string::npos)
            << r.out;
    }

    // Too few observations for three periods: refused, but the new field is already there.
    put("D.SVO", series_file_bytes(ref::seasonal(30, 12, 1, 2)));
    e2e_result r = run({" FORECAST D,Y,NEWP,CUR+2", " PERIOD=12"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(lines_hold(out, {"Not enough observations!", "Press any key!"})) << r.out;
    const field_values p = field_read(dir, "D", "NEWP");
    EXPECT_EQ(p.type.substr(0, 3), "4A-");
    ASSERT_EQ(p.x.size(), 30u);
    for (double x : p.x)
        EXPECT_EQ(x, NA);
}

// ---- The period judged, missing values and outliers ----------------------------------------

TEST_F(forecast_run, period_judged_from_the_data) {
    struct judged_case {
        int period, nobs;
    };
    for (const judged_case& k : {judged_case{7, 84}, judged_case{1, 5}}) {
        SCOPED_TRACE(k.period);
        put("D.SVO", series_file_bytes(ref::seasonal(k.nobs, k.period == 1 ? 3 : k.period, 2, 4)));
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", ""});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), 2u);
        if (k.nobs >= 6) {
            EXPECT_EQ(lines[1], " Period=" + std::to_string(k.period) +
                                    " obs. (judged from data)  Estimation on observations 1-" +
                                    std::to_string(k.nobs));
            EXPECT_TRUE(
                lines_hold(out, {"period=" + std::to_string(k.period) + " (judged from data)"}))
                << r.out;
        } else {
            // Fewer than 6 observations: period 1 without a search.
            EXPECT_EQ(lines[1], " Period=1 obs. Estimation on observations 1-5");
            EXPECT_EQ(r.out.find("judged"), std::string::npos);
        }
        // AHEAD defaults to the period.
        EXPECT_EQ(lines[lines.size() - 1 - k.period], " Obs.#   Forecast");
    }
}

TEST_F(forecast_run, missing_values_found_as_outliers) {
    // A missing value at 20 and a spike at 41.
    std::vector<double> y = ref::seasonal(60, 6, 0.5, 3);
    y[20] = NA;
    y[41] += 40;
    struct outlier_case {
        const char* label;
        const char* outlier;
        int more; // the limit stops the step
    };
    const outlier_case cases[] = {{"both found", "OUTLIER=3", 0}, {"limit of one", "OUTLIER=1", 1}};
    for (const outlier_case& k : cases) {
        SCOPED_TRACE(k.label);
        put("FC.SVO", role_file_bytes(y, 66));
        e2e_result r =
            run({" FORECAST FC,Y,-,CUR+2", std::string(" PERIOD=6 IND=ORDER,1,60 ") + k.outlier});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), 3u);
        // The positions with the 8 characters of the text field NAME.
        const std::string& line = lines[2];
        EXPECT_TRUE(line.starts_with(" Outliers:")) << line;
        if (k.more) {
            EXPECT_TRUE(line == " Outliers:20(OB20    ) (+more to be found)" ||
                        line == " Outliers:41(OB41    ) (+more to be found)")
                << line;
        } else {
            EXPECT_NE(line.find("20(OB20    )"), std::string::npos) << line;
            EXPECT_NE(line.find("41(OB41    )"), std::string::npos) << line;
            EXPECT_FALSE(line.ends_with(",")) << line;
        }
        // The missing value was twice the largest value when it was found.
        double largest = 0;
        for (int i = 1; i <= 60; ++i)
            if (y[i] != NA) largest = fmax(largest, fabs(y[i]));
        char value[64];
        snprintf(value, sizeof value, "outlier #20 value=%g deviation=", 2 * largest);
        if (!k.more || line.find("20(") != std::string::npos) {
            EXPECT_NE(r.out.find(value), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find(" treshold=2.5"), std::string::npos) << r.out;
    }

    // More missing values than the limit.
    y[30] = NA;
    put("FC.SVO", role_file_bytes(y, 66));
    e2e_result r = run({" FORECAST FC,Y,-,CUR+2", " PERIOD=6 IND=ORDER,1,60 OUTLIER=1,3"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(lines_hold(out, {"Too many missing observations!", "Press any key!"})) << r.out;
}

// ---- Failures ------------------------------------------------------------------------------

TEST_F(forecast_run, failure_messages) {
    std::vector<double> y = ref::seasonal(48, 12, 2, 6);
    std::vector<double> with_zero = y;
    with_zero[17] = 0;
    std::vector<double> with_negative = y;
    with_negative[9] = -1;
    // Squares of values this large overflow at any parameters.
    std::vector<double> huge = y;
    for (double& x : huge)
        x *= 1e160;
    struct failure_case {
        const char* label;
        std::vector<double> values;
        std::vector<std::string> lines;
        std::vector<std::string> shown; // consecutive screen lines
    };
    const failure_case cases[] = {
        {"usage", y, {" FORECAST D,Y"}, {"Usage: FORECAST <VELMO_data>,<variable>,<predictor>,L"}},
        {"IND not ORDER",
         y,
         {" FORECAST D,Y,-", " IND=CASES,1,12"},
         {"In FORECAST, only IND of the form IND=ORDER,j1,j2 is permitted!"}},
        {"IND of two words",
         y,
         {" FORECAST D,Y,-", " IND=ORDER,12"},
         {"In FORECAST, only IND of the form IND=ORDER,j1,j2 is permitted!"}},
        {"IND outside the data",
         y,
         {" FORECAST D,Y,-", " IND=ORDER,1,49"},
         {"IND=ORDER,j1,j2 needs 1<=j1<=j2<=48!"}},
        {"IND before the data",
         y,
         {" FORECAST D,Y,-", " IND=ORDER,0,30"},
         {"IND=ORDER,j1,j2 needs 1<=j1<=j2<=48!"}},
        // Bounds beyond 32 bits are refused as outside, not wrapped into a range.
        {"IND of the widest range",
         y,
         {" FORECAST D,Y,-", " IND=ORDER,0,2147483647"},
         {"IND=ORDER,j1,j2 needs 1<=j1<=j2<=48!"}},
        {"IND beyond 32 bits",
         y,
         {" FORECAST D,Y,-", " IND=ORDER,4294967297,4294967340"},
         {"IND=ORDER,j1,j2 needs 1<=j1<=j2<=48!"}},
        {"MSE not finite, estimated",
         huge,
         {" FORECAST D,Y,-", " PERIOD=12"},
         {"The MSE is not finite (MSE=inf): nothing is forecast or saved!"}},
        {"MSE not finite, fixed",
         huge,
         {" FORECAST D,Y,-", " PERIOD=12 PAR=0.2,0.2,0.2"},
         {"The MSE is not finite (MSE=inf): nothing is forecast or saved!"}},
        // A reversed range has no observations: nothing is loaded.
        {"IND reversed", y, {" FORECAST D,Y,-", " IND=ORDER,30,20"}, {"Not enough observations!"}},
        {"predictor is the variable",
         y,
         {" FORECAST D,Y,Y"},
         {"Do not select same variable for the predicted values!"}},
        {"variable not found", y, {" FORECAST D,Z,-"}, {"Variable Z not found!"}},
        {"period above 64", y, {" FORECAST D,Y,-", " PERIOD=65"}, {"PERIOD must be from 1 to 64!"}},
        {"period 0", y, {" FORECAST D,Y,-", " PERIOD=0"}, {"PERIOD must be from 1 to 64!"}},
        {"negative period", y, {" FORECAST D,Y,-", " PERIOD=-3"}, {"PERIOD must be from 1 to 64!"}},
        {"negative ahead",
         y,
         {" FORECAST D,Y,-", " PERIOD=12 AHEAD=-1"},
         {"AHEAD must not be negative!"}},
        {"ahead beyond any storage",
         y,
         {" FORECAST D,Y,-", " PERIOD=12 AHEAD=100000000"},
         {"Not enough space for series!"}},
        {"too few for the period",
         y,
         {" FORECAST D,Y,-", " PERIOD=17"},
         {"Not enough observations!"}},
        {"PAR of two values",
         y,
         {" FORECAST D,Y,-", " PERIOD=12 PAR=0.1,0.2"},
         {"Give the parameters in the form PAR=a1,a2,a3!"}},
        {"multiplicative with a zero",
         with_zero,
         {" FORECAST D,Y,-", " PERIOD=12 C=0"},
         {"The multiplicative model (C=0) needs values above 0: observation 17 is 0!"}},
        {"power with a negative value",
         with_negative,
         {" FORECAST D,Y,-", " PERIOD=12 C=0.5"},
         {"The model C=0.5 needs values of at least 0: observation 9 is -1!"}},
    };
    for (const failure_case& k : cases) {
        SCOPED_TRACE(k.label);
        put("D.SVO", series_file_bytes(k.values));
        const std::string before = e2e_file_read(path("D.SVO"));
        e2e_result r = run(k.lines);
        EXPECT_NE(r.status, 0) << r.out;
        std::vector<std::string> shown = k.shown;
        shown.push_back("Press any key!");
        EXPECT_TRUE(lines_hold(out, shown)) << r.out;
        EXPECT_EQ(field.size(), k.lines.size()) << lines_text(field);
        EXPECT_EQ(e2e_file_read(path("D.SVO")), before);
        EXPECT_EQ(r.out.find("nan"), std::string::npos);
    }
}

// Forecasts beyond the observations of the file cannot all be saved: the advice names the
// places missing.
TEST_F(forecast_run, saving_beyond_the_data_file) {
    put("D.SVO", series_file_bytes(ref::seasonal(48, 12, 2, 6)));
    e2e_result r = run({" FORECAST D,Y,P,CUR+2", " PERIOD=12 AHEAD=5"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(lines_hold(out, {"Cannot save all predicted values etc.",
                                 "Use FILE INIT D,5  for example!", "Press any key!"}))
        << r.out;
    // The observations of the file were saved before the first that is not there.
    const field_values p = field_read(dir, "D", "P");
    ASSERT_EQ(p.x.size(), 48u);
    for (double x : p.x)
        EXPECT_NE(x, NA);
    // The report says so: the places of 49-53 are missing.
    EXPECT_EQ(report().back(), " Predicted values saved as variable P (obs. 1-48), not obs. 49-53");
}

// A protected predictor takes no value: the report does not say it was saved.
TEST_F(forecast_run, saving_into_a_protected_field) {
    std::vector<std::vector<test_cell>> rows;
    const std::vector<double> y = ref::seasonal(48, 12, 2, 6);
    for (size_t j = 1; j < y.size(); ++j)
        rows.push_back({y[j], NA});
    put("D.SVO", data_file_bytes({{"Y", "8A  "}, {"P", "8AP "}}, rows, room));
    const std::string before = e2e_file_read(path("D.SVO"));
    e2e_result r = run({" FORECAST D,Y,P,CUR+2", " PERIOD=12 AHEAD=0"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(lines_hold(out, {"Field P        is protected!", "Press any key!"})) << r.out;
    EXPECT_EQ(e2e_file_read(path("D.SVO")), before);
    EXPECT_EQ(report().back(), " Predicted values not saved as variable P");
}

// The answer N to "Continue operation (Y/N)? " ends the run at once, but what was written into
// the data file stays: the new predictor field holds missing values, not the bytes its
// place in the records held before.
TEST_F(forecast_run, the_answer_n_keeps_what_was_written) {
    struct answer_case {
        const char* label;
        int nobs;
        const char* specs;
        std::vector<std::string> shown; // consecutive screen lines
        size_t field_lines;             // lines of the field afterwards
    };
    const answer_case cases[] = {
        {"at a refusal after the field was made",
         30,
         " PERIOD=12",
         {"Not enough observations! ", "Continue operation (Y/N)? "},
         2},
        // No search polls the keys with fixed parameters: the first report line takes the
        // SPACE; that line is in the field already.
        {"at the first report line",
         48,
         " PERIOD=12 PAR=0.3,0.2,0.1",
         {"Holt-Winters' Additive Seasonal Forecast: Data D, Variable Y ",
          "Continue operation (Y/N)? "},
         3},
    };
    for (const answer_case& k : cases) {
        SCOPED_TRACE(k.label);
        put("D.SVO", series_file_bytes(ref::seasonal(k.nobs, 12, 1, 2)));
        e2e_result r = run({" FORECAST D,Y,NEWP,CUR+2", k.specs}, {"--keys", " N"});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(lines_hold(out, k.shown)) << r.out;
        EXPECT_EQ(field.size(), k.field_lines) << lines_text(field);
        const field_values p = field_read(dir, "D", "NEWP");
        ASSERT_EQ(p.x.size(), static_cast<size_t>(k.nobs));
        EXPECT_EQ(std::count(p.x.begin(), p.x.end(), NA), k.nobs);
    }
}

// "." ends the first search at once; the run goes on to its report, whose MSE line says so.
TEST_F(forecast_run, dot_ends_a_search) {
    put("D.SVO", series_file_bytes(ref::seasonal(48, 12, 2, 6)));
    for (const char* keys : {".", ""}) {
        SCOPED_TRACE(keys);
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", " PERIOD=12 OUTLIER=0"}, {"--keys", keys});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[0].starts_with(" Holt-Winters' Additive"));
        EXPECT_TRUE(lines[2].starts_with(" MSE=")) << lines[2];
        EXPECT_EQ(lines[2].ends_with(" (search interrupted)"), keys[0] == '.') << lines[2];
    }
}

// Missing values after the last value of the series are the places of the forecasts (as FILE
// INIT adds them, on FORECAST's own advice): without IND the range ends before them, and the
// run is that of the range given by IND.
TEST_F(forecast_run, trailing_missing_values_receive_the_forecasts) {
    std::vector<double> y = ref::seasonal(48, 12, 2, 6);
    std::vector<double> inner = y;
    inner[30] = NA;
    for (const std::vector<double>* values : {&y, &inner}) {
        std::vector<double> extended = *values;
        extended.resize(61, NA);
        std::vector<std::string> want;
        std::vector<double> saved;
        for (const char* ind : {" IND=ORDER,1,48", ""}) {
            SCOPED_TRACE(ind);
            put("D.SVO", series_file_bytes(extended));
            e2e_result r = run({" FORECAST D,Y,P,CUR+2", std::string(" PERIOD=12") + ind});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("Cannot save"), std::string::npos) << r.out;
            const std::vector<std::string> lines = report();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], " Period=12 obs. Estimation on observations 1-48");
            EXPECT_EQ(lines.back(), " Predicted values saved as variable P (obs. 1-60)");
            const field_values p = field_read(dir, "D", "P");
            ASSERT_EQ(p.x.size(), 60u);
            EXPECT_EQ(std::count(p.x.begin(), p.x.end(), NA), 0);
            if (want.empty()) {
                want = lines;
                saved = p.x;
            } else {
                EXPECT_EQ(lines, want);
                EXPECT_EQ(p.x, saved);
            }
        }
    }
    // A series of missing values only has no range to estimate on.
    put("D.SVO", series_file_bytes(std::vector<double>(61, NA)));
    e2e_result r = run({" FORECAST D,Y,-,CUR+2", " PERIOD=12"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(lines_hold(out, {"Not enough observations!", "Press any key!"})) << r.out;
}

// On a long series the recursions diverge at the search's start: the search starts nearer the
// region where they are stable and finds a fit of about the noise's variance (1).
TEST_F(forecast_run, long_series_whose_recursions_diverge_at_the_start) {
    std::vector<double> y(60001);
    uint64_t state = 7;
    for (int t = 1; t <= 60000; ++t) {
        // The sum of twelve uniform numbers less 6: mean 0, variance 1.
        double z = -6;
        for (int q = 0; q < 12; ++q) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            z += static_cast<double>(state >> 11) / 9007199254740992.0;
        }
        y[t] = 100 + 0.01 * t + 10 * sin(2 * M_PI * t / 12) + z;
    }
    put("D.SVO", series_file_bytes(y));
    e2e_result r = run({" FORECAST D,Y,-,CUR+2", " PERIOD=12 OUTLIER=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = report();
    ASSERT_GE(lines.size(), 3u);
    double mse = 0;
    ASSERT_EQ(sscanf(lines[2].c_str(), " MSE=%lg", &mse), 1) << lines[2];
    EXPECT_GT(mse, 0.95);
    EXPECT_LT(mse, 1.1);
}

} // namespace

namespace {

// The autocorrelation items wrap to a new line whenever a line grows longer than the visible
// width less 10.
TEST_F(forecast_run, autocorrelations_wrap_at_the_window_width) {
    put("D.SVO", series_file_bytes(ref::seasonal(80, 16, 2, 6)));
    for (int columns : {72, 40, 12}) {
        SCOPED_TRACE(columns);
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", " PERIOD=16 PAR=0.2,0.2,0.1 OUTLIER=0"},
                           {"--columns", std::to_string(columns)});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), 4u);
        // The items as printed, in order.
        std::vector<std::string> items;
        size_t k = 3;
        for (; k < lines.size() && lines[k] != " Obs.#   Forecast"; ++k) {
            std::string text = lines[k].substr(1);
            if (k == 3) {
                ASSERT_TRUE(text.starts_with("Autocorrelations of residuals:")) << text;
                text = text.substr(30);
            }
            for (size_t at = 0; at < text.size();) {
                const size_t next = text.find(" r", at + 1);
                items.push_back(text.substr(at, next == std::string::npos ? next : next - at));
                at = next == std::string::npos ? text.size() : next;
            }
        }
        ASSERT_EQ(items.size(), 16u);
        for (int lag = 1; lag <= 16; ++lag)
            EXPECT_TRUE(items[lag - 1].starts_with(" r" + std::to_string(lag) + "=")) << lag;
        // The lines the rule makes of them.
        std::vector<std::string> want;
        std::string line = "Autocorrelations of residuals:";
        for (const std::string& item : items) {
            line += item;
            if (static_cast<int>(line.size()) > columns - 10) {
                want.push_back(" " + line);
                line.clear();
            }
        }
        if (!line.empty()) want.push_back(" " + line);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + k), want);
    }
}

// Unattended, a variable that is not there leaves its report line for the host.
TEST_F(forecast_run, unattended_variable_not_found) {
    put("D.SVO", series_file_bytes(ref::seasonal(48, 12, 2, 6)));
    e2e_result r = run({" FORECAST D,Q,-"}, {"--unattended"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("\376\376\376@3@VARFIND@Variable Q not found!@"), std::string::npos)
        << r.out;
}

} // namespace

namespace {

// OUTLIER's k is also the most missing values accepted: capped at 10, and a negative k
// counts as 0.
TEST_F(forecast_run, outlier_limit_bounds_the_missing_values) {
    struct limit_case {
        const char* label;
        const char* outlier;
        int missing;
        int accepted;
    };
    const limit_case cases[] = {
        {"12 is taken as 10: ten accepted", "OUTLIER=12", 10, 1},
        {"12 is taken as 10: eleven refused", "OUTLIER=12", 11, 0},
        {"default 3: three accepted", "", 3, 1},
        {"default 3: four refused", "", 4, 0},
        {"0: none missing runs", "OUTLIER=0", 0, 1},
        {"0: one refused", "OUTLIER=0", 1, 0},
        {"negative as 0", "OUTLIER=-2", 0, 1},
    };
    for (const limit_case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<double> y = ref::seasonal(120, 6, 1, 8);
        for (int q = 0; q < k.missing; ++q)
            y[7 + 11 * q] = NA;
        put("D.SVO", series_file_bytes(y));
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", std::string(" PERIOD=6 ") + k.outlier});
        if (k.accepted) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(report()[0].starts_with(" Holt-Winters'")) << lines_text(field);
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_TRUE(lines_hold(out, {"Too many missing observations!", "Press any key!"}))
                << r.out;
        }
    }
}

} // namespace

namespace {

// A labelled DATA table with a mask line: the predicted values are written into the mask
// columns of P by the mask's picture; forecasts past the table's last line cannot be saved,
// and with no data file there is no FILE INIT advice.
TEST_F(forecast_run, saving_into_a_labelled_table) {
    const int nobs = 36;
    const std::vector<double> generated = ref::seasonal(nobs, 4, 2, 12);
    std::vector<std::string> lines = {" FORECAST T,Y,P,CUR+2",
                                      " PERIOD=4 OUTLIER=0 PAR=0.3,0.2,0.1"};
    lines.resize(22, "");
    lines.push_back(" DATA T,26,61,24,25");
    lines.push_back(" Y        P");
    lines.push_back(" ######## #####.##");
    std::vector<ld> y(nobs + 1, 0);
    for (int i = 1; i <= nobs; ++i) {
        char text[32];
        snprintf(text, sizeof text, " %8.3f        -", generated[i]);
        lines.push_back(text);
        y[i] = strtold(text, nullptr);
    }
    e2e_result r = run(lines);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(lines_hold(out, {"Cannot save all predicted values etc.", "Press any key!"}))
        << r.out;
    EXPECT_EQ(r.out.find("FILE INIT"), std::string::npos);
    const ref::run want =
        ref::fixed_parameters(y, nobs, ref::model{ref::additive, 4, 1}, 0.3L, 0.2L, 0.1L, 4);
    ASSERT_EQ(field.size(), 25u + nobs) << lines_text(field);
    for (int j = 1; j <= nobs; ++j) {
        const std::string& line = field[25 + j - 1];
        ASSERT_GE(line.size(), 18u) << line;
        EXPECT_NEAR(atof(line.substr(10, 8).c_str()), static_cast<double>(want.F[j]), 0.005 + 1e-9)
            << line;
        EXPECT_EQ(line.substr(9, 1), " ");
    }
}

} // namespace

namespace {

// ---- Prediction intervals ------------------------------------------------------------------

// The data file FB: Y, and the bound fields LOW (role L) and HIGH (role U), all doubles, LOW
// and HIGH holding 7 before the run; Y missing after y's values up to n.
std::string bound_file_bytes(const std::vector<double>& y, int n) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j)
        rows.push_back({j < static_cast<int>(y.size()) ? y[j] : NA, 7.0, 7.0});
    return data_file_bytes({{"Y", "8A  "}, {"LOW", "8L  "}, {"HIGH", "8U  "}}, rows, room);
}

// The additive family's bounds with fixed parameters against the second implementation: the
// variance of an h-step error from the effect of one error followed through the recursions,
// the errors' mean square widened by (n + k) / (n - k) for the k = 2 + period values fitted
// (the start level, slope and seasonal components; PAR fixed the smoothing parameters), and
// the normal quantile of 97.5 %. The report's lines and the saved fields L and U agree.
TEST_F(forecast_run, additive_intervals_against_the_recursions) {
    const int period = 4, nobs = 40, ahead = 6;
    const ld alpha = 0.3L, gamma = 0.2L, beta = 0.1L;
    std::vector<double> y = ref::seasonal(nobs, period, 3, 77);
    for (int i = 1; i <= nobs; ++i)
        y[i] += 100; // forecasts and bounds of 100 .. 999: seven characters with two decimals
    put("FB.SVO", bound_file_bytes(y, nobs + ahead));
    e2e_result r =
        run({" FORECAST FB,Y,-,CUR+2", " PERIOD=4 AHEAD=6 PAR=0.3,0.2,0.1 OUTLIER=0 INTERVAL=95"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const ref::model model{ref::additive, period, 1};
    const std::vector<ld> values(y.begin(), y.end());
    const ref::run want = ref::fixed_parameters(values, nobs, model, alpha, gamma, beta, ahead);
    const std::vector<ld> back_y = ref::reversed(values, nobs);
    const ref::start_state st = ref::start_backcast(
        ref::recursion(back_y, nobs, model, ref::start(back_y, model), alpha, gamma, beta, period),
        nobs, period);
    ld squares = 0;
    for (int i = 1; i <= nobs; ++i)
        squares += (want.y[i] - want.F[i]) * (want.y[i] - want.F[i]);
    const int fitted = 2 + period;
    const ld variance = squares / nobs * (nobs + fitted) / (nobs - fitted);
    const ld z = 1.959963984540054L;

    const std::vector<std::string> lines = report();
    const size_t head = lines.size() - 1 - ahead;
    EXPECT_EQ(lines[head], " Obs.#   Forecast   Lower   Upper   (95% intervals, normal errors)");
    const field_values low = field_read(dir, "FB", "LOW");
    const field_values high = field_read(dir, "FB", "HIGH");
    ASSERT_EQ(low.x.size(), static_cast<size_t>(nobs + ahead));
    ASSERT_EQ(high.x.size(), static_cast<size_t>(nobs + ahead));
    for (int j = 1; j <= nobs; ++j) {
        EXPECT_EQ(low.x[j - 1], NA) << j;
        EXPECT_EQ(high.x[j - 1], NA) << j;
    }
    for (int h = 1; h <= ahead; ++h) {
        SCOPED_TRACE(h);
        ld sum = 1;
        for (int j = 1; j < h; ++j) {
            std::vector<ld> moved(want.y.begin(), want.y.begin() + nobs + j + 1);
            moved[nobs + j] += 1;
            const ref::run e =
                ref::recursion(moved, nobs + j, model, st, alpha, gamma, beta, h - j);
            sum += (e.F[nobs + h] - want.F[nobs + h]) * (e.F[nobs + h] - want.F[nobs + h]);
        }
        const ld half = z * sqrtl(variance * sum);
        const ld f = want.F[nobs + h];
        EXPECT_NEAR(low.x[nobs + h - 1], double(f - half), 1e-9 * double(f));
        EXPECT_NEAR(high.x[nobs + h - 1], double(f + half), 1e-9 * double(f));
        char text[256];
        snprintf(text, sizeof text, " %4d    %7.2f %7.2f %7.2f", nobs + h, double(f),
                 double(f - half), double(f + half));
        EXPECT_EQ(lines[head + h], text);
    }
}

// The simulated intervals of the other families: the kind in the header line, the forecast
// inside its bounds, the same bounds at every run, and the bounds saved after the fitted range
// only. Without INTERVAL the fields of roles L and U are left alone.
TEST_F(forecast_run, simulated_intervals_and_the_bound_fields) {
    const int period = 12, nobs = 60;
    std::vector<double> y = ref::seasonal(nobs, period, 3, 5);
    struct simulated_case {
        const char* label;
        const char* specs;
        const char* head; // the header line; null: no intervals
    };
    const simulated_case cases[] = {
        {"multiplicative", " PERIOD=12 C=0 INTERVAL=80",
         " Obs.#   Forecast   Lower   Upper   (80% intervals, 2000 paths of resampled errors)"},
        {"power", " PERIOD=12 C=0.5 INTERVAL=99.5",
         " Obs.#   Forecast   Lower   Upper   (99.5% intervals, 2000 paths of resampled errors)"},
        {"none", " PERIOD=12 C=0", nullptr},
    };
    for (const simulated_case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<std::string> first;
        for (int pass = 0; pass < 2; ++pass) {
            put("FB.SVO", bound_file_bytes(y, nobs + period));
            e2e_result r = run({" FORECAST FB,Y,P,CUR+2", k.specs});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            const std::vector<std::string> lines = report();
            if (pass == 0) first = lines;
            EXPECT_EQ(lines, first);
        }
        const size_t head = first.size() - 2 - period;
        const field_values p = field_read(dir, "FB", "P");
        const field_values low = field_read(dir, "FB", "LOW");
        const field_values high = field_read(dir, "FB", "HIGH");
        ASSERT_EQ(low.x.size(), static_cast<size_t>(nobs + period));
        if (k.head == nullptr) {
            EXPECT_EQ(first[head], " Obs.#   Forecast");
            for (size_t j = 0; j < low.x.size(); ++j) {
                EXPECT_EQ(low.x[j], 7.0);
                EXPECT_EQ(high.x[j], 7.0);
            }
            continue;
        }
        EXPECT_EQ(first[head], k.head);
        for (int j = 1; j <= nobs + period; ++j) {
            SCOPED_TRACE(j);
            if (j <= nobs) {
                EXPECT_EQ(low.x[j - 1], NA);
                EXPECT_EQ(high.x[j - 1], NA);
                continue;
            }
            EXPECT_LT(low.x[j - 1], p.x[j - 1]);
            EXPECT_GT(high.x[j - 1], p.x[j - 1]);
            double f = 0, lower = 0, upper = 0;
            ASSERT_EQ(
                sscanf(first[head + j - nobs].c_str(), " %*d %lf %lf %lf", &f, &lower, &upper), 3);
            EXPECT_NEAR(lower, low.x[j - 1], 0.006);
            EXPECT_NEAR(upper, high.x[j - 1], 0.006);
        }
    }
}

// Bounds asked for where no field has the letter L or U are told in the report, not dropped
// without a word; with such fields there is no such line.
TEST_F(forecast_run, bounds_without_their_fields_are_told) {
    const std::string told = " Bounds not saved: no field has the letter L or U";
    const std::vector<double> y = ref::seasonal(48, 12, 2, 6);
    put("D.SVO", series_file_bytes(y));
    e2e_result r = run({" FORECAST D,Y,-,CUR+2", " PERIOD=12 INTERVAL=95"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(report().back(), told);
    put("FB.SVO", bound_file_bytes(y, 48 + 12));
    r = run({" FORECAST FB,Y,-,CUR+2", " PERIOD=12 INTERVAL=95"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(lines_hold(report(), {told}));
}

TEST_F(forecast_run, interval_percentages_refused) {
    put("D.SVO", series_file_bytes(ref::seasonal(48, 12, 2, 6)));
    for (const char* value : {"49.9", "100", "120", "0", "-95", "abc", "95x", "", "9 5"}) {
        SCOPED_TRACE(value);
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", std::string(" PERIOD=12 INTERVAL=") + value});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(lines_hold(out, {"INTERVAL=p needs a percentage p of at least 50 and below "
                                     "100!",
                                     "Press any key!"}))
            << r.out;
    }
    for (const char* value : {"50", "99.99"}) {
        SCOPED_TRACE(value);
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", std::string(" PERIOD=12 INTERVAL=") + value});
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

} // namespace

namespace {

// ---- The automatic choice ------------------------------------------------------------------

// The report's lines between the period line and the MSE line that list the candidates,
// joined.
std::string candidates_joined(const std::vector<std::string>& lines) {
    std::string joined;
    for (size_t at = 2; at < lines.size() && !lines[at].starts_with(" Outliers:") &&
                        !lines[at].starts_with(" MSE=");
         ++at)
        joined += lines[at].substr(1);
    return joined;
}

// The chosen candidate of the report's candidates line: its label, count of values fitted and
// criterion; label empty when none is marked.
struct chosen_item {
    std::string label;
    int k = 0;
    double criterion = 0;
};

chosen_item chosen_of(const std::string& joined) {
    chosen_item out;
    const size_t mark = joined.find('*');
    if (mark == std::string::npos) return out;
    const size_t start = joined.rfind(' ', mark);
    const size_t open = joined.find("(k=", start);
    out.label = joined.substr(start + 1, open - start - 1);
    out.k = atoi(joined.c_str() + open + 3);
    out.criterion = atof(joined.c_str() + joined.find("):", open) + 2);
    return out;
}

// Under C=AUTO the criterion takes the errors against the observations as loaded, over the
// values loaded. Without outliers replaced it is the AICc of the reported MSE; with one
// missing value (replaced, and the only outlier) it is that of the other 59 errors, below the
// AICc of 59 errors whose squares add up to the reported MSE times 60 (which holds the
// replaced value's error as well; counting the missing value's stand-in, twice the largest
// value, would put it far above).
TEST_F(forecast_run, automatic_choice_judges_the_errors_of_the_values_loaded) {
    const int nobs = 60;
    uint64_t state = 3;
    const std::vector<double> y =
        ref::simulated(ref::multiplicative, 0, 4, nobs, 0.3L, 0.2L, 0.05L, 0.02, &state, 100, 2, 3);
    struct loaded_case {
        const char* label;
        int missing; // position of a missing value, 0 none
        const char* specs;
    };
    const loaded_case cases[] = {{"no outliers", 0, " PERIOD=4 C=AUTO OUTLIER=0"},
                                 {"a missing value", 30, " PERIOD=4 C=AUTO OUTLIER=1"}};
    for (const loaded_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<double> values = y;
        if (c.missing > 0) values[c.missing] = NA;
        put("D.SVO", series_file_bytes(values));
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", c.specs});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = report();
        const chosen_item chosen = chosen_of(candidates_joined(lines));
        ASSERT_FALSE(chosen.label.empty()) << lines_text(lines);
        std::string replaced, mse_line;
        for (const std::string& line : lines) {
            if (line.starts_with(" Outliers:")) replaced = line;
            if (line.starts_with(" MSE=")) mse_line = line;
        }
        const double mse = atof(mse_line.c_str() + 5);
        const int k = chosen.k;
        const int n = c.missing > 0 ? nobs - 1 : nobs;
        const double squares = nobs * mse;
        const double want = n * log(squares / n) + 2.0 * k + 2.0 * k * (k + 1) / (n - k - 1);
        if (c.missing > 0) {
            EXPECT_TRUE(replaced.starts_with(" Outliers:30")) << lines_text(lines);
            EXPECT_EQ(replaced.find(','), std::string::npos) << replaced;
            EXPECT_LT(chosen.criterion, want) << mse_line;
        } else {
            EXPECT_TRUE(replaced.empty()) << replaced;
            EXPECT_NEAR(chosen.criterion, want, 0.06) << mse_line;
        }
    }
}

// C=AUTO on a data file, the period judged: the title names the family chosen, the line of
// candidates lists each with its count of values fitted and criterion, the chosen one (the
// lowest) marked, and its criterion is that of the MSE reported.
TEST_F(forecast_run, automatic_choice_on_a_data_file) {
    const int nobs = 60;
    uint64_t state = 3;
    const std::vector<double> y =
        ref::simulated(ref::multiplicative, 0, 4, nobs, 0.3L, 0.2L, 0.05L, 0.02, &state, 100, 2, 3);
    put("D.SVO", series_file_bytes(y));
    for (const char* c : {"AUTO", "auto"}) {
        SCOPED_TRACE(c);
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", std::string(" C=") + c});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = report();
        ASSERT_GE(lines.size(), 5u) << lines_text(lines);
        EXPECT_EQ(
            lines[0],
            " Holt-Winters' Multiplicative Seasonal Forecast (chosen: C=0): Data D, Variable Y");
        EXPECT_EQ(lines[1], " Period=4 obs. (judged from data)  Estimation on observations 1-60");
        const std::string joined = candidates_joined(lines);
        // Lines of at most the visible width (72) less 10.
        for (size_t at = 2; at < lines.size() && !lines[at].starts_with(" MSE="); ++at)
            EXPECT_LE(lines[at].size() - 1, 62u) << lines[at];
        const std::string head = "Chosen by AICc of the fit (k values fitted):";
        ASSERT_TRUE(joined.starts_with(head)) << joined;
        // Items " label(k=K):value", one of them marked.
        double lowest = HUGE_VAL, marked = HUGE_VAL;
        int marks = 0, items = 0, marked_k = 0;
        std::string marked_label;
        for (size_t at = head.size(); at < joined.size();) {
            ASSERT_EQ(joined[at], ' ') << joined.substr(at);
            const size_t open = joined.find("(k=", at);
            const size_t close = joined.find("):", open);
            ASSERT_NE(close, std::string::npos);
            const std::string label = joined.substr(at + 1, open - at - 1);
            const int k = atoi(joined.c_str() + open + 3);
            char* end = nullptr;
            const double value = strtod(joined.c_str() + close + 2, &end);
            at = end - joined.c_str();
            ++items;
            lowest = fmin(lowest, value);
            if (at < joined.size() && joined[at] == '*') {
                ++marks;
                marked = value;
                marked_k = k;
                marked_label = label;
                ++at;
            }
        }
        // Families 1, 0.5, 0; with and without outliers and slope; periods of the search.
        EXPECT_EQ(items % 12, 0) << joined;
        EXPECT_EQ(marks, 1) << joined;
        EXPECT_EQ(marked, lowest) << joined;
        EXPECT_TRUE(marked_label.starts_with("C=0")) << marked_label;
        const std::string* mse_line = nullptr;
        for (const std::string& line : lines)
            if (line.starts_with(" MSE=")) mse_line = &line;
        ASSERT_NE(mse_line, nullptr);
        const double mse = atof(mse_line->c_str() + 5);
        const double want = nobs * log(mse) + 2.0 * marked_k +
                            2.0 * marked_k * (marked_k + 1) / (nobs - marked_k - 1);
        EXPECT_NEAR(marked, want, 0.06) << *mse_line;
    }
}

// C=AUTO on a DATA table with intervals: values with negatives allow the additive family only.
TEST_F(forecast_run, automatic_choice_on_a_data_table_with_intervals) {
    const int nobs = 40;
    const std::vector<double> generated = ref::seasonal(nobs, 4, 2, 12);
    std::vector<std::string> lines = {" FORECAST T,Y,-,CUR+2", " PERIOD=4 C=AUTO INTERVAL=90"};
    lines.resize(30, "");
    lines.push_back(" DATA T");
    lines.push_back(" Y");
    for (int i = 1; i <= nobs; ++i) {
        char text[32];
        snprintf(text, sizeof text, " %.3f", generated[i] - 110);
        lines.push_back(text);
    }
    e2e_result r = run(lines);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> report_lines = report();
    ASSERT_GE(report_lines.size(), 3u);
    EXPECT_TRUE(report_lines[0].starts_with(" Holt-Winters' Additive Seasonal Forecast (chosen: "
                                            "C=1"))
        << report_lines[0];
    const std::string joined = candidates_joined(report_lines);
    EXPECT_EQ(joined.find("C=0"), std::string::npos) << joined;
    EXPECT_NE(joined.find(" C=1,OUTLIER=0,no slope(k=7):"), std::string::npos) << joined;
    EXPECT_TRUE(lines_hold(field, {" Obs.#   Forecast   Lower   Upper   (90% intervals, normal "
                                   "errors)"}))
        << lines_text(field);
}

// Under C=AUTO the outlier step never replaces an observation of the last period, which would
// bend every forecast; the specified run does.
TEST_F(forecast_run, automatic_choice_keeps_the_last_period) {
    std::vector<double> y = ref::seasonal(48, 12, 1, 8);
    y[46] += 25;
    put("D.SVO", series_file_bytes(y));
    for (const char* c : {"1", "AUTO"}) {
        SCOPED_TRACE(c);
        e2e_result r = run({" FORECAST D,Y,-,CUR+2", std::string(" PERIOD=12 C=") + c});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = report();
        std::string outliers;
        for (const std::string& line : lines)
            if (line.starts_with(" Outliers:")) outliers = line + ",";
        EXPECT_EQ(outliers.find(":46,") != std::string::npos ||
                      outliers.find(",46,") != std::string::npos,
                  c[0] == '1')
            << outliers;
    }
}

} // namespace

namespace {

// A line of a labelled table that cannot be read ends the run at the kit's message: no model is
// estimated from a series with a made-up value in it, and the field stays as it was.
TEST_F(forecast_run, an_unreadable_table_line_ends_the_run) {
    std::vector<std::string> lines = {" FORECAST T,Y,P,CUR+3",
                                      " PERIOD=4 OUTLIER=0 PAR=0.3,0.2,0.1",
                                      "",
                                      "",
                                      "",
                                      " DATA T",
                                      " X Y P"};
    for (int i = 1; i <= 12; ++i)
        lines.push_back(
            i == 7 ? " 7" : " " + std::to_string(i) + " " + std::to_string(i * 3 % 7 + i) + " -");
    e2e_result r = run(lines);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(out, (std::vector<std::string>{"", "Invalid data line 14", "Press any key!"}))
        << r.out;
    EXPECT_EQ(field, lines) << lines_text(field);
}

} // namespace

namespace {

// A model chosen without a slope runs with a(slope) 0: the report shows 0, and the closed-form
// bounds widen as sqrt(1 + (h - 1) a(level)^2) for h below the period, with no slope's share.
TEST_F(forecast_run, a_model_without_a_slope_reports_and_widens_without_one) {
    uint64_t state = 5;
    const std::vector<double> y =
        ref::simulated(ref::additive, 1, 12, 120, 0.3L, 0.2L, 0, 1.5, &state, 0, 0, 2);
    put("D.SVO", series_file_bytes(y));
    e2e_result r = run({" FORECAST D,Y,-,CUR+2", " C=AUTO PERIOD=12 AHEAD=3 INTERVAL=90"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = report();
    ASSERT_FALSE(lines.empty());
    ASSERT_NE(lines[0].find("(chosen: C=1, no slope)"), std::string::npos) << lines_text(lines);
    double alpha = -1;
    std::vector<double> half; // the half widths of the three intervals
    for (const std::string& line : lines) {
        if (line.starts_with(" MSE=")) {
            EXPECT_TRUE(line.ends_with(" a(slope)=0.000")) << line;
            alpha = std::atof(line.c_str() + line.find("a(level)=") + 9);
        }
        double obs = 0, forecast = 0, lower = 0, upper = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &obs, &forecast, &lower, &upper) == 4 &&
            obs > 120)
            half.push_back((upper - lower) / 2);
    }
    ASSERT_GT(alpha, 0);
    ASSERT_EQ(half.size(), 3u) << lines_text(lines);
    // The bounds print 5 digits and a(level) 3 decimals.
    for (int h = 2; h <= 3; ++h)
        EXPECT_NEAR(half[h - 1] / half[0], std::sqrt(1 + (h - 1) * alpha * alpha), 2e-3) << h;
}

} // namespace
