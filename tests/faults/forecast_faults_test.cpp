// The fault walk over FORECAST saving the fitted and predicted values into a predictor field
// (made by the run, or there before), the level, slope and seasonal components into the
// fields of roles T, B and S, and the bounds of intervals into those of roles L and U, also
// with the model chosen: every allocation and data write made to fail in turn.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/forecast/forecast.h"
#include "tests/faults/fault_module.h"

namespace {

using forecast_faults_test = fault_module_test;

int forecast_command_run() {
    forecast_state state;
    return forecast_run(&state);
}

// A monthly series V with the fields of the three components (0 before the run) and, with
// predictor, a field P (0 too); room for one more field. A few thousand observations fill more
// than one window of the data file's stream.
// With bounds, the fields of the interval's bounds LO (role L) and HI (role U), 0 too.
std::string series_file(int observations, bool predictor, bool bounds = false) {
    std::vector<test_field> fields = {
        {"V", "4A  "}, {"LEV", "4T  "}, {"SLO", "4B  "}, {"SEA", "4S  "}};
    if (predictor) fields.push_back({"P", "4A  "});
    if (bounds) {
        fields.push_back({"LO", "4L  "});
        fields.push_back({"HI", "4U  "});
    }
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= observations; ++j) {
        std::vector<test_cell> row = {100 + 0.05 * j + 10 * std::sin(j * M_PI / 6) + (j * 7) % 3,
                                      0.0, 0.0, 0.0};
        if (predictor) row.push_back(0.0);
        if (bounds) {
            row.push_back(0.0);
            row.push_back(0.0);
        }
        rows.push_back(row);
    }
    return data_file_bytes(fields, rows, {.spare_slots = 1, .spare_bytes = 4});
}

// A FORECAST command with its specifications and report on lines 1 .. 19, then a labelled
// DATA table of 16 observations of V with the predictor P ("-" before the run).
std::vector<std::string> table_field() {
    std::vector<std::string> lines = {" FORECAST T,V,P,7", " PERIOD=4", " PAR=0.3,0.2,0.1",
                                      " AHEAD=4", " IND=ORDER,1,12"};
    lines.resize(19, "");
    lines.push_back(" DATA T,22,37,21,38");
    lines.push_back(" V      P");
    for (int j = 1; j <= 16; ++j) {
        char line[32];
        snprintf(line, sizeof line, " %6.2f -", 100 + 0.5 * j + 4 * ((j % 4) - 1.5));
        lines.push_back(line);
    }
    lines.push_back(" ###.## ###.##");
    return lines;
}

TEST_F(forecast_faults_test, forecast_saves_its_values_or_says_why_not) {
    const std::vector<std::string> refusals = {
        "\nNot enough memory!",
        "\nNot enough memory for specifications!",
        "\nNot enough memory (VELMO_DATA_MATRIX)!",
        "\nNot enough space for series!",
        "\nCannot write to data " + dir + "D.SVO",
    };
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"a new predictor and the components over two windows, parameters given",
         {" FORECAST D,V,FIT,10", " PERIOD=12", " PAR=0.3,0.2,0.1", " IND=ORDER,1,3988"},
         {{"D.SVO", series_file(4000, false)}}},
        {"the predictor there before, the period judged and the parameters estimated",
         {" FORECAST D,V,P,10", " AHEAD=12", " IND=ORDER,1,48"},
         {{"D.SVO", series_file(60, true)}}},
        {"a labelled table", table_field(), {}},
        {"simulated intervals saved into the fields of roles L and U",
         {" FORECAST D,V,P,10", " PERIOD=12 C=0 INTERVAL=90", " IND=ORDER,1,48"},
         {{"D.SVO", series_file(60, true, true)}}},
        {"the model chosen, with closed-form intervals",
         {" FORECAST D,V,P,10", " C=AUTO INTERVAL=80", " PERIOD=4 AHEAD=12 IND=ORDER,1,48"},
         {{"D.SVO", series_file(60, true, true)}}},
    };
    for (const auto& c : cases) {
        fault_in_place in_place;
        in_place.data_files = {"D.SVO"};
        in_place.field = c.files.empty();
        in_place.field_before = c.lines;
        fault_walk(
            c.label, directory(), c.files,
            [&] { return run_module(c.lines, forecast_command_run, host_build_entry56); }, refusals,
            false, in_place);
    }
}

} // namespace
