// A read of a data file that fails while a command works on it: every backend read of the run
// made to fail in turn, once and from then on. The command must end with "Cannot read Velmo
// data file %s!" of that file (and no other message), show nothing computed from the values
// it did not get (every line of the edit field as before the run or as the run without the
// failure wrote it, those written a prefix), save nothing (no matrix file or image made or
// replaced) and leave the data files meaning what they meant: a run that stores puts its data
// file back, unless the read that failed was of another file (VAR's INDATA set), where it ends
// as a stop ends it.
#include <cmath>
#include <string>
#include <vector>

#include "modules/basicstat/basicstat.h"
#include "modules/correlate/correlate.h"
#include "modules/forecast/forecast.h"
#include "modules/plot/plot.h"
#include "modules/regression/regression.h"
#include "modules/transform/transform_command.h"
#include "tests/faults/fault_module.h"

namespace {

using read_faults_test = fault_module_test;

int corr_run() {
    correlate_state state;
    return correlate_run(&state);
}
int stat_run() {
    basicstat_state state;
    return basicstat_run(&state);
}
int linreg_run() {
    regression_state state;
    return regression_run(&state);
}
int forecast_command_run() {
    forecast_state state;
    return forecast_run(&state);
}
int plot_command_run() {
    plot_state state;
    return plot_run(&state);
}
int var_run() {
    transform_state state;
    return transform_run(&state, "");
}

// Observations enough for the records to fill several windows of the data file's stream, so
// that reads fail in the middle of the pass and not only at the open.
constexpr int observations = 9000;

// X1, X2 and Y (regressors and regressand, a monthly season in Y), W a weight, and the fields
// LINREG and FORECAST save into (0 before the run), with room for two fields more.
std::string data_bytes() {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= observations; ++j) {
        const double x1 = j % 7, x2 = (j * j) % 11;
        const double y = 100 + 2 * x1 - x2 + 5 * std::sin(j * M_PI / 6) + ((j * 37) % 5) / 10.0;
        rows.push_back({x1, x2, y, 1.0 + j % 3, 0.0, 0.0});
    }
    return data_file_bytes({{"X1", "4X  "},
                            {"X2", "8X  "},
                            {"Y", "4Y  "},
                            {"W", "4W R"},
                            {"RES", "4R  "},
                            {"FIT", "4P  "}},
                           rows, {.spare_slots = 2, .spare_bytes = 16});
}

TEST_F(read_faults_test, a_failed_read_ends_the_command_with_nothing_shown_or_saved) {
    const std::string data = data_bytes();
    const std::string other = data_bytes();
    const std::map<std::string, std::string> earlier = {{"CORR.M", "earlier correlations"},
                                                        {"MSN.M", "earlier means"},
                                                        {"REG.M", "earlier coefficients"},
                                                        {"P.svg", "earlier image"}};
    auto with = [&](std::map<std::string, std::string> files) {
        files.insert(earlier.begin(), earlier.end());
        return files;
    };
    struct read_case {
        const char* label;
        std::vector<std::string> lines;
        std::function<int()> run;
        host_link_build build;
        std::map<std::string, std::string> files;
        bool stores = false; // values stored into a data file
    };
    const read_case cases[] = {
        {"CORR with a weight",
         {" CORR D,10"},
         corr_run,
         host_build_entry51,
         with({{"D.SVO", data}})},
        {"STAT", {" STAT D,10"}, stat_run, host_build_full, with({{"D.SVO", data}})},
        {"LINREG, residuals and predicted values saved",
         {" LINREG D,10"},
         linreg_run,
         host_build_full,
         with({{"D.SVO", data}})},
        {"FORECAST into a new field",
         {" FORECAST D,Y,F,10", " PERIOD=12", " PAR=0.3,0.2,0.1", " IND=ORDER,1,8988"},
         forecast_command_run,
         host_build_full,
         with({{"D.SVO", data}})},
        {"PLOT with an image",
         {" PLOT D,10 VARS=Y(Y),X1(X) IMAGE=P.svg"},
         plot_command_run,
         host_build_full,
         with({{"D.SVO", data}})},
        {"VAR into a new field",
         {" VAR Z:8=X1*2+Y TO D"},
         var_run,
         host_build_full,
         with({{"D.SVO", data}})},
        {"VAR into a new field over a range far into the file",
         {" VAR Z:8=X1*2+Y TO D / IND=ORDER,6000,8000"},
         var_run,
         host_build_full,
         with({{"D.SVO", data}})},
        {"VAR into a field there, with a lag",
         {" VAR RES=Y-Y[-1] TO D"},
         var_run,
         host_build_full,
         with({{"D.SVO", data}})},
        {"VAR from an INDATA set",
         {" VAR Z:8=D1:Y+X1 TO D / INDATA=E"},
         var_run,
         host_build_full,
         with({{"D.SVO", data}, {"E.SVO", other}}),
         true},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.label);
        fault_countdown_set(&data_read_fault, -1, 0);
        fault_files_set(directory(), c.files);
        const fault_outcome clean = run_module(c.lines, c.run, c.build);
        ASSERT_EQ(clean.status, 0) << fault_shown_end(clean.shown);
        const int64_t reads = data_read_fault.calls;
        // Beyond the open's read of each file, the pass's.
        EXPECT_GT(reads, static_cast<int64_t>(c.files.size() - earlier.size()) + 1);
        std::vector<std::string> unread;
        for (const auto& [name, bytes] : c.files)
            unread.push_back("\nCannot read Velmo data file " + dir + name + "!");
        for (int64_t run = 0; run < 2 * reads; ++run) {
            const int64_t call = run / 2;
            const int lasting = run % 2;
            SCOPED_TRACE("read " + std::to_string(call) + " of " + std::to_string(reads) +
                         (lasting ? ", and every one after it" : ""));
            fault_files_set(directory(), c.files);
            fault_countdown_set(&data_read_fault, call, lasting);
            const fault_outcome failed = run_module(c.lines, c.run, c.build);
            fault_countdown_set(&data_read_fault, -1, 0);
            EXPECT_NE(failed.status, 0);
            EXPECT_NE(fault_refusal(failed.shown, unread, false), "")
                << fault_shown_end(failed.shown);
            EXPECT_EQ(fault_field_judge(c.lines, clean.field, failed.field), "")
                << fault_shown_end(failed.shown);
            for (const auto& [name, bytes] : c.files) {
                if (failed.files.count(name) == 0) {
                    ADD_FAILURE() << name << " is gone";
                    continue;
                }
                const std::string& now = failed.files.at(name);
                if (now == bytes) continue;
                if (!name.ends_with(".SVO")) {
                    ADD_FAILURE() << name << " is changed";
                    continue;
                }
                // A pass that stores puts the file back, or (a read of another file failed)
                // ends as a stop does: values stored by it only those of the run without the
                // failure, in a prefix of the observations, new fields missing after it.
                if (data_file_same_meaning(bytes, now)) continue;
                EXPECT_TRUE(c.stores) << name << " is changed";
                EXPECT_EQ(fault_data_file_judge(bytes, clean.files.at(name), now), "") << name;
            }
            EXPECT_EQ(failed.files.size(), c.files.size()) << "a file is made";
        }
    }
}

} // namespace
