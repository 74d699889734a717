// The fault walk over LINREG: from the data, saving residuals and predicted values into the
// fields marked R and P (in blocks of records straight from their bytes, and value by value)
// and the coefficients as REG.M, new or replacing an earlier one; and from CORR's files (>M).
// Every allocation, data write and file replacement is made to fail in turn.
#include <string>
#include <vector>

#include "modules/regression/regression.h"
#include "tests/faults/fault_module.h"

namespace {

using linreg_faults_test = fault_module_test;

int linreg_run() {
    regression_state state;
    return regression_run(&state);
}

// A data file of two regressors, the regressand and the fields for residuals and predicted
// values (all 0 before the run), X2 and the residuals of the storage types given. A few thousand
// observations fill more than one window of the data file's stream.
std::string regression_file(int observations, const char* x2_type, const char* residual_type) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= observations; ++j) {
        const double x1 = j % 7, x2 = (j * j) % 11, noise = ((j * 37) % 5) / 10.0;
        rows.push_back({x1, x2, 1 + 2 * x1 - x2 + noise, 0.0, 0.0});
    }
    return data_file_bytes(
        {{"X1", "4X  "}, {"X2", x2_type}, {"Y", "4Y  "}, {"RES", residual_type}, {"FIT", "8P  "}},
        rows);
}

TEST_F(linreg_faults_test, linreg_saves_residuals_and_coefficients_or_says_why_not) {
    const std::vector<std::string> refusals = {
        "\nNot enough memory!",
        "\nNot enough memory! (LINREG)",
        "\nNot enough memory! (CORR)",
        "\nNot enough memory for specifications!",
        "\nNot enough space for matrices",
        "\nCannot save matrix " + dir + "REG.M !",
        "\nCannot open file " + dir + "REG.M !",
        "\nCannot write to data " + dir + "D.SVO",
    };
    // CORR's files for X1, X2 and Y, as CORR writes them.
    const std::string corr =
        matrix_file_bytes({"X1", "X2", "Y"}, {"X1", "X2", "Y"},
                          {{1, 0.2, 0.5}, {0.2, 1, -0.3}, {0.5, -0.3, 1}}, "R(D) / N=50");
    const std::string msn = matrix_file_bytes({"X1", "X2", "Y"}, {"MEAN", "STDDEV", "N"},
                                              {{3, 2, 50}, {5, 3, 0}, {10, 4, 0}}, "MSN(D) / N=50");
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"singles stored in their records' bytes, new REG.M",
         {" LINREG D,10"},
         {{"D.SVO", regression_file(4000, "4X  ", "4R  ")}}},
        {"a regressor of doubles, value by value, REG.M replaced",
         {" LINREG D,10"},
         {{"D.SVO", regression_file(4000, "8X  ", "4R  ")}, {"REG.M", "earlier coefficients"}}},
        {"from CORR's files, singles with residuals of type 2",
         {" LINREG D>M,10"},
         {{"D.SVO", regression_file(4000, "4X  ", "2R  ")}, {"CORR.M", corr}, {"MSN.M", msn}}},
    };
    fault_in_place in_place;
    in_place.data_files = {"D.SVO"};
    for (const auto& c : cases)
        fault_walk(
            c.label, directory(), c.files,
            [&] { return run_module(c.lines, linreg_run, host_build_entry54); }, refusals, false,
            in_place);
}

} // namespace
