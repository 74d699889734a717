// The fault walk over STAT on every kind of data set, with a mask and a selection, over TCHSAVE
// and TCHLOAD, and over DER: every allocation, data write and file replacement made to fail in
// turn.
#include <string>
#include <vector>

#include <unistd.h>

#include "host/host_image.h"
#include "modules/basicstat/basicstat.h"
#include "modules/compare/compare.h"
#include "modules/derivative/derivative_command.h"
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

int derivative_command_run() {
    derivative_state state;
    return derivative_run(&state);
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

// TCHLOAD takes no memory at all (its lines and its file name are fixed buffers): with every
// allocation failing from the first on, it loads the chain exactly as it does without.
TEST_F(module_faults_test, tchload_takes_no_memory) {
    host_open(settings(), {" TCHSAVE CHAIN", " Mtext d3 ln x", " Kkey u2 END"});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(touchchain_command_run(), 0);
    ::testing::internal::GetCapturedStdout();
    host_close();
    const std::vector<std::string> lines = {" TCHLOAD CHAIN", " old text", " next"};
    fault_countdown_set(&memory_fault, -1, 0);
    const fault_outcome clean = run_module(lines, touchchain_command_run);
    EXPECT_EQ(memory_fault.calls, 0);
    ASSERT_EQ(clean.status, 0) << clean.shown;
    EXPECT_EQ(clean.field[1], " Mtext d3 ln x Kkey u2 END");
    fault_countdown_set(&memory_fault, 0, 1);
    const fault_outcome exhausted = run_module(lines, touchchain_command_run);
    fault_countdown_set(&memory_fault, -1, 0);
    EXPECT_EQ(exhausted.status, 0) << exhausted.shown;
    EXPECT_EQ(exhausted.shown, clean.shown);
    EXPECT_EQ(exhausted.field, clean.field);
}

// COMPARE takes no memory before it hands over (its program's path is found in fixed
// buffers): with every allocation failing from the first on, the sibling is still started with
// the same argument, and what it does is as without the failures.
TEST_F(module_faults_test, compare_hands_over_with_memory_exhausted) {
    const std::string programs = temporary_directory_make();
    ASSERT_FALSE(programs.empty());
    ASSERT_EQ(symlink(VELMO_FAKE_PAIR, (programs + "PAIRX").c_str()), 0);
    system_directory = programs;
    const std::vector<std::string> lines = {" COMPARE D1(X),#D2(Y)", " below"};
    auto compare = [&] { return compare_run(host_image_argument(&h.image).c_str()); };
    fault_countdown_set(&memory_fault, -1, 0);
    const fault_outcome clean = run_module(lines, compare, host_build_entry54);
    fault_countdown_set(&memory_fault, 0, 1);
    const fault_outcome exhausted = run_module(lines, compare, host_build_entry54);
    fault_countdown_set(&memory_fault, -1, 0);
    EXPECT_EQ(clean.status, 0) << clean.shown;
    EXPECT_EQ(clean.field[1], " PAIRX got D1(X) #D2(Y)");
    ASSERT_EQ(clean.files.count("PAIR.LOG"), 1u);
    EXPECT_EQ(exhausted.status, clean.status) << exhausted.shown;
    EXPECT_EQ(exhausted.shown, clean.shown);
    EXPECT_EQ(exhausted.field, clean.field);
    EXPECT_EQ(exhausted.files, clean.files);
    std::error_code error;
    std::filesystem::remove_all(programs, error);
}

// DER takes no memory at all (its texts are made on a stack in a fixed block, its result and
// output lines are fixed buffers), nor does it write a data file or replace a file: with every
// allocation failing from the first on, it writes the same lines as without.
TEST_F(module_faults_test, der_takes_no_memory) {
    struct {
        const char* label;
        std::vector<std::string> lines;
        const char* heading; // the first line written
    } cases[] = {
        {"a product and a function",
         {" DER x*sin(x)+exp(2*x)/x,x", " below"},
         "  Derivative of x*sin(x)+exp(2*x)/x"},
        {"another variable, a power",
         {" DER (alpha+y)^3-log(y*beta)+sin(y)/gamma,y"},
         "  Derivative of (alpha+y)^3-log(y*beta)+sin(y)/gamma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const fault_hook& hook : fault_hooks())
            fault_countdown_set(hook.hook, -1, 0);
        const fault_outcome clean = run_module(c.lines, derivative_command_run, host_build_entry50);
        for (const fault_hook& hook : fault_hooks())
            EXPECT_EQ(hook.hook->calls, 0) << hook.name;
        ASSERT_EQ(clean.status, 0) << clean.shown;
        EXPECT_EQ(clean.field[1], c.heading);
        fault_countdown_set(&memory_fault, 0, 1);
        const fault_outcome exhausted =
            run_module(c.lines, derivative_command_run, host_build_entry50);
        fault_countdown_set(&memory_fault, -1, 0);
        EXPECT_EQ(exhausted.status, 0) << exhausted.shown;
        EXPECT_EQ(exhausted.shown, clean.shown);
        EXPECT_EQ(exhausted.field, clean.field);
    }
}

} // namespace
