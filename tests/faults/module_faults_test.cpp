// The fault walk over STAT on every kind of data set, with a mask and a selection, and over
// TCHSAVE: every allocation, data write and file replacement made to fail in turn.
#include <string>
#include <vector>

#include "modules/basicstat/basicstat.h"
#include "modules/touchchain/touch_chain_command.h"
#include "tests/faults/fault_module.h"

namespace {

// The messages of a memory failure in the kit and in STAT (shown from their "\n").
const std::vector<std::string> memory_refusals = {
    "\nNot enough memory!", "\nNot enough memory! (STAT)",
    "\nNot enough memory (VELMO_DATA_MATRIX)!", "\nNot enough memory for specifications!",
    "\nNot enough space for matrices"};

using module_faults_test = fault_module_test;

int stat_run() {
    basicstat_state state;
    return basicstat_run(&state);
}

int touchchain_command_run() {
    touchchain_state state;
    return touchchain_run(&state);
}

TEST_F(module_faults_test, stat_on_every_kind_of_data_set) {
    const std::string people = data_file_bytes(
        {{"NAME", "SA- ", 6}, {"AGE", "4A- "}, {"X", "4A- "}, {"W", "8W R"}},
        {{"ANN", 30, 1, 1}, {"BOB", 40, 2, 2}, {"CY", 25, 1, 1}, {"DAN", 50, 3, 1}});
    const std::string matrix =
        matrix_file_bytes({"R1", "R2", "R3"}, {"A", "B"}, {{1, 2}, {3, 5}, {4, 9}});
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"data file with weight, mask and selection",
         {" STAT PEOPLE,10", " MASK=-AA", " SELECT=P1*P2", " P1=AGE,20,45", " P2=NAME:ANN,BOB,CY"},
         {{"PEOPLE.SVO", people}}},
        {"plain DATA block", {" STAT B,10", " DATA B:(X,Y) 1 2 2 4.5 3 5 4 9"}, {}},
        {"labelled table", {" STAT T,10", " DATA T", " NAME X Y", " ANN 1 2", " BOB 2 4.5"}, {}},
        {"matrix file", {" STAT M.M,10"}, {{"M.M", matrix}}},
    };
    for (const auto& c : cases)
        fault_walk(
            c.label, directory(), c.files, [&] { return run_module(c.lines, stat_run); },
            memory_refusals);
}

TEST_F(module_faults_test, tchsave_writes_the_whole_chain_or_nothing) {
    const std::vector<std::string> lines = {" TCHSAVE CHAIN", " \"text\" A B", " END"};
    for (const auto& before : {std::map<std::string, std::string>{},
                               std::map<std::string, std::string>{{"CHAIN.TCH", "old chain"}}})
        fault_walk(before.empty() ? "new chain" : "chain replaced", directory(), before,
                   [&] { return run_module(lines, touchchain_command_run); },
                   {"\nNot enough space on the disk!", "\nNot enough memory!"});
}

} // namespace
