// The fault walk over PLOT: every allocation and the image's file replacement made to fail in
// turn, for a line plot with a band, a scatter and a histogram, each with an SVG image new or
// replacing an earlier one.
#include <string>
#include <vector>

#include "modules/plot/plot.h"
#include "tests/faults/fault_module.h"

namespace {

using plot_faults_test = fault_module_test;

int plot_run_once() {
    plot_state state;
    return plot_run(&state);
}

TEST_F(plot_faults_test, plot_draws_its_image_whole_or_not_at_all) {
    const std::string series =
        data_file_bytes({{"T", "4X  "}, {"Y", "8Y  "}, {"LO", "8L  "}, {"HI", "8U  "}},
                        {{1, 2, 1, 3}, {2, 4.5, 3, 5}, {3, MISSING_VALUE, 4, 6}, {4, 9, 8, 10}});
    const std::vector<std::string> refusals = {
        "\nNot enough memory!", "\nNot enough memory! (PLOT)",
        "\nNot enough memory for specifications!",
        "\nCannot write image " + dir + "P.svg: No space left on device"};
    const std::map<std::string, std::string> earlier = {{"S.SVO", series},
                                                        {"P.svg", "the earlier image"}};
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"line plot with a band",
         {" PLOT S,10 VARS=Y(Y),LO(L),HI(U) IMAGE=P.svg"},
         {{"S.SVO", series}}},
        {"scatter, earlier image", {" PLOT S,10 IMAGE=P.svg"}, earlier},
        {"histogram of a DATA block",
         {" PLOT B,10 KIND=HISTOGRAM IMAGE=P.svg", " DATA B:(X,Y) 1 2 2 4.5 3 5 4 9 END"},
         {}},
    };
    for (const auto& c : cases)
        fault_walk(
            c.label, directory(), c.files,
            [&] { return run_module(c.lines, plot_run_once, host_build_full); }, refusals);
}

} // namespace
