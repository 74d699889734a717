// The fault walk over CORR, which carries the earlier revision of the data file operations:
// every allocation and file replacement made to fail in turn, on a data file and on a DATA
// block, with CORR.M and MSN.M new or replacing earlier ones.
#include <string>
#include <vector>

#include "modules/correlate/correlate.h"
#include "tests/faults/fault_module.h"

namespace {

using corr_faults_test = fault_module_test;

int corr_run() {
    correlate_state state;
    return correlate_run(&state);
}

TEST_F(corr_faults_test, corr_saves_both_matrices_or_neither) {
    const std::string people =
        data_file_bytes({{"AGE", "4A- "}, {"X", "4A- "}, {"Y", "8A- "}, {"W", "8W R"}},
                        {{30, 1, 2, 1}, {40, 2, 4.5, 2}, {25, 1, 5, 1}, {50, 3, 9, 1}});
    const std::vector<std::string> refusals = {"\nNot enough memory!",
                                               "\nNot enough memory! (CORR)",
                                               "\nNot enough memory for specifications!",
                                               "\nCannot save matrix " + dir + "CORR.M !",
                                               "\nCannot save matrix " + dir + "MSN.M !",
                                               "\nCannot open file " + dir + "CORR.M !",
                                               "\nCannot open file " + dir + "MSN.M !"};
    const std::map<std::string, std::string> earlier = {{"CORR.M", "earlier correlations"},
                                                        {"MSN.M", "earlier means"}};
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"data file with a weight",
         {" CORR PEOPLE,10", " VARS=AGE,X,Y,W"},
         {{"PEOPLE.SVO", people}}},
        {"DATA block, earlier matrices",
         {" CORR B,10", " SELECT=P1", " P1=ORDER,1,3", " DATA B:(X,Y) 1 2 2 4.5 3 5 4 9"},
         earlier},
    };
    for (const auto& c : cases)
        fault_walk(
            c.label, directory(), c.files,
            [&] { return run_module(c.lines, corr_run, host_build_entry51); }, refusals);
}

} // namespace
