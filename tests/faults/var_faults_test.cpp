// The fault walk over VAR: values written into a data file (a new field and an existing one,
// over more than one window of the file's stream, and through a function program) and into a
// labelled DATA table of the edit field, in the single and in the list form. Every allocation
// and data write is made to fail in turn.
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modules/transform/transform_command.h"
#include "tests/faults/fault_module.h"

namespace {

struct var_faults_test : fault_module_test {
    std::string functions; // a system directory whose folder F holds the program GAMMA

    void SetUp() override {
        fault_module_test::SetUp();
        functions = temporary_directory_make();
        ASSERT_FALSE(functions.empty());
        ASSERT_EQ(mkdir((functions + "F").c_str(), 0700), 0);
        ASSERT_EQ(symlink(VELMO_GAMMA_PROGRAM, (functions + "F/GAMMA").c_str()), 0);
        system_directory = functions;
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(functions, error);
        fault_module_test::TearDown();
    }
};

int var_run() {
    transform_state state;
    return transform_run(&state, "");
}

// A, B of doubles in observations 1 .. observations, with room for two fields more and a name
// area that holds the expressions. A few thousand observations fill more than one window of
// the data file's stream.
std::string var_file(int observations) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= observations; ++j)
        rows.push_back({0.5 * j, 3.0 - j});
    return data_file_bytes({{"A", "8A  "}, {"B", "8A  "}}, rows,
                           {.name = 24, .spare_slots = 2, .spare_bytes = 16});
}

// As var_file, with a text field N of 6 characters ("ABCDEF", "BBXBBB", ...).
std::string var_text_file(int observations) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= observations; ++j) {
        std::string text = "ABCDEF";
        text[static_cast<size_t>(j % 6)] = 'B';
        rows.push_back({0.5 * j, 3.0 - j, text.c_str()});
    }
    return data_file_bytes({{"A", "8A  "}, {"B", "8A  "}, {"N", "SA  ", 6}}, rows,
                           {.name = 24, .spare_slots = 2, .spare_bytes = 16});
}

TEST_F(var_faults_test, var_writes_its_values_or_says_why_not) {
    const std::vector<std::string> refusals = {
        "\nNot enough memory!",
        "\nNot enough memory!\n",
        "\nNot enough memory for specifications!",
        "\nNot enough memory (VELMO_DATA_MATRIX)!",
        "\nNot enough space on the disk!",
    };
    const std::vector<std::string> table = {" DATA T,4,6,3,7", " X     Y      Z",
                                            " 1     -      -", " 2.5   -      -",
                                            " -     -      -", " ####  ###.## ##.#"};
    auto with_table = [&](std::vector<std::string> lines) {
        lines.insert(lines.end(), table.begin(), table.end());
        return lines;
    };
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"data file, single form, a new field",
         {" VAR Z:8=A*2+B TO D"},
         {{"D.SVO", var_file(4000)}}},
        {"data file, list form, a new field and one there before",
         {" VAR Y,B TO D", " Y=A+1", " B=Y*2"},
         {{"D.SVO", var_file(4000)}}},
        {"data file, a new field over a range far into the file",
         {" VAR Z:8=A*2+B TO D / IND=ORDER,3000,3400"},
         {{"D.SVO", var_file(4000)}}},
        {"data file, a function program", {" VAR G:8=GAMMA(A)+1 TO D"}, {{"D.SVO", var_file(5)}}},
        {"labelled table, single form", with_table({" VAR Y=X*2+0.25 TO T"}), {}},
        {"labelled table, list form", with_table({" VAR Y,Z TO T / Y=X+1 Z=Y*X"}), {}},
        {"data file, functions of the user, loops and conditions",
         {" VAR Y:8 TO D", " f(u,v):=u*v+1 g(w):=for(k=1)to(2)sum(f(k,w))",
          " Y=(for(i=1)to(3)sum(f(i,A)))+(if(B<0)then(g(A))else(-A))+pos(N,2,B)"},
         {{"D.SVO", var_text_file(5)}}},
        {"data file, a text built of parts",
         {" VAR str(N,2,4)=str(N,1,1)&\"-\"&sp&str(N,3) TO D"},
         {{"D.SVO", var_text_file(5)}}},
    };
    for (const auto& c : cases) {
        fault_in_place in_place;
        in_place.data_files = {"D.SVO"};
        in_place.field = c.files.empty();
        in_place.field_before = c.lines;
        fault_walk(
            c.label, directory(), c.files,
            [&] { return run_module(c.lines, var_run, host_build_entry56); }, refusals, false,
            in_place);
    }
}

} // namespace

namespace {

// Z's values in the data file's bytes: one double per observation, or none when the file has
// no field Z.
std::vector<double> z_values(const std::string& bytes) {
    std::vector<double> values;
    const fault_data_layout f = fault_data_layout_read(bytes);
    if (!f.read) return values;
    for (int i = 0; i < f.m; ++i) {
        const size_t at = static_cast<size_t>(f.descriptor_position) +
                          static_cast<size_t>(i) * static_cast<size_t>(f.l1 + f.l2) +
                          static_cast<size_t>(f.l2);
        if (bytes.compare(at, 2, "Z ") != 0) continue;
        for (int64_t j = 1; j <= f.n; ++j) {
            double x = 0;
            memcpy(&x,
                   bytes.data() + f.record_position + (j - 1) * f.len +
                       f.positions[static_cast<size_t>(i)],
                   sizeof x);
            values.push_back(x);
        }
    }
    return values;
}

// VAR Z:8=X*2 TO D with each allocation failing in turn, once and from then on: every run ends
// with a memory message, and Z is either not in the file or missing in every observation (a
// run ended inside the C++ runtime once left Z holding 0, values that look computed).
TEST_F(var_faults_test, a_new_field_is_absent_or_missing_when_memory_runs_out) {
    const std::string before = data_file_bytes({{"X", "8A  "}}, {{1.5}, {-2}, {4}},
                                               {.name = 24, .spare_slots = 2, .spare_bytes = 16});
    const std::vector<std::string> lines = {" VAR Z:8=X*2 TO D"};
    fault_files_set(directory(), {{"D.SVO", before}});
    fault_countdown_set(&memory_fault, -1, 0);
    ASSERT_EQ(run_module(lines, var_run, host_build_entry56).status, 0);
    const int64_t calls = memory_fault.calls;
    EXPECT_EQ(z_values(file_bytes_read(dir + "D.SVO")), (std::vector<double>{3, -4, 8}));
    ASSERT_GT(calls, 3);
    for (int64_t call = 0; call < calls; ++call)
        for (int lasting = 0; lasting <= 1; ++lasting) {
            SCOPED_TRACE("allocation " + std::to_string(call) + (lasting ? " on" : ""));
            fault_files_set(directory(), {{"D.SVO", before}});
            fault_countdown_set(&memory_fault, call, lasting);
            const fault_outcome failed = run_module(lines, var_run, host_build_entry56);
            fault_countdown_set(&memory_fault, -1, 0);
            EXPECT_NE(failed.status, 0);
            EXPECT_NE(failed.shown.find("\nNot enough memory"), std::string::npos)
                << fault_shown_end(failed.shown);
            const std::vector<double> z = z_values(file_bytes_read(dir + "D.SVO"));
            EXPECT_TRUE(z.empty() || z == std::vector<double>(3, 1e306))
                << ::testing::PrintToString(z);
        }
}

// A run that memory runs out for, at any allocation and also while the pass evaluates a loop
// over a user-defined function (whose texts are built for every call), ends as a module that
// ran out of memory: the memory message, the failed status, and the new field Z not in the file
// or missing in every observation.
TEST_F(var_faults_test, memory_run_out_in_the_pass_ends_the_run_as_a_module_out_of_memory) {
    const std::string before = data_file_bytes({{"X", "8A  "}}, {{1.5}, {-2}, {4}},
                                               {.name = 24, .spare_slots = 2, .spare_bytes = 16});
    struct {
        const char* label;
        std::vector<std::string> lines;
        std::vector<double> z; // X * (1 + 2 + 3) + 3
    } cases[] = {
        {"a loop over a function",
         {" VAR Z:8=for(i=1)to(3)sum(f(i,X)) TO D", " f(u,v):=u*v+1"},
         {12, -9, 27}},
        {"a function of a function",
         {" VAR Z:8 TO D", " g(w):=for(k=1)to(3)sum(f(k,w)) f(u,v):=u*v+1", " Z=g(X)"},
         {12, -9, 27}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fault_files_set(directory(), {{"D.SVO", before}});
        fault_countdown_set(&memory_fault, -1, 0);
        ASSERT_EQ(run_module(c.lines, var_run, host_build_entry56).status, 0);
        const int64_t calls = memory_fault.calls;
        EXPECT_EQ(z_values(file_bytes_read(dir + "D.SVO")), c.z);
        for (int64_t call = 0; call < calls; ++call)
            for (int lasting = 0; lasting <= 1; ++lasting) {
                SCOPED_TRACE("allocation " + std::to_string(call) + (lasting ? " on" : ""));
                fault_files_set(directory(), {{"D.SVO", before}});
                fault_countdown_set(&memory_fault, call, lasting);
                const fault_outcome failed = run_module(c.lines, var_run, host_build_entry56);
                fault_countdown_set(&memory_fault, -1, 0);
                EXPECT_EQ(failed.status, module_status_failed);
                EXPECT_NE(failed.shown.find("\nNot enough memory"), std::string::npos)
                    << fault_shown_end(failed.shown);
                const std::vector<double> z = z_values(file_bytes_read(dir + "D.SVO"));
                EXPECT_TRUE(z.empty() || z == std::vector<double>(3, 1e306))
                    << ::testing::PrintToString(z);
            }
    }
}

} // namespace

namespace {

// What VAR takes of memory, counted by memory_fault: the kit's blocks, and with operator new
// armed (in this process, nothing failing) every allocation of the C++ runtime too. Returns the
// count of the run of lines on bytes as D.SVO, or -1 when the run failed.
int64_t var_allocations(var_faults_test* t, const std::vector<std::string>& lines,
                        const std::string& bytes, int armed) {
    fault_files_set(t->directory(), {{"D.SVO", bytes}});
    host_link_build_set(host_build_entry56);
    t->host_open(t->settings(), lines, 1);
    fault_countdown_set(&memory_fault, -1, 0);
    ::testing::internal::CaptureStdout();
    fault_new_armed = armed;
    const int status = var_run();
    fault_new_armed = 0;
    const std::string shown = ::testing::internal::GetCapturedStdout();
    t->host_close();
    host_link_build_set(host_build_full);
    EXPECT_EQ(status, 0) << shown;
    return status == 0 ? memory_fault.calls : -1;
}

// Every allocation of VAR's run is the kit's (none of the C++ runtime, whose failure could only
// end the program through the new-handler), and the pass takes none per observation: the
// compiled texts are made once, and the texts built while evaluating are given back after each
// evaluation. Counted over 3 and over 400 observations.
TEST_F(var_faults_test, var_takes_its_memory_from_the_kit_and_none_per_observation) {
    struct {
        const char* label;
        std::vector<std::string> lines;
    } cases[] = {
        {"single form", {" VAR Z:8=A*2+B[-1] TO D"}},
        {"functions of the user and loops",
         {" VAR Y:8 TO D", " f(u,v):=u*v+1 g(w):=for(k=1)to(2)sum(f(k,w))",
          " Y=(for(i=1)to(3)sum(f(i,A)))+(if(B<0)then(g(A))else(-A))"}},
        {"a loop with a running term", {" VAR T:8=for(i=1)to(5)term(t=A)sum(t*0.5+i) TO D"}},
        {"text relation and pos",
         {" VAR Y:8=if(str(N,1,2)=\"AB\")then(pos(N,2,B))else(pos(N,C)) TO D"}},
        {"a text built of parts", {" VAR str(N,2,4)=str(N,1,1)&\"-\"&sp&str(N,3) TO D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int64_t few = var_allocations(this, c.lines, var_text_file(3), 0);
        EXPECT_GT(few, 0);
        EXPECT_EQ(var_allocations(this, c.lines, var_text_file(3), 1), few);
        EXPECT_EQ(var_allocations(this, c.lines, var_text_file(400), 0), few);
        EXPECT_EQ(var_allocations(this, c.lines, var_text_file(400), 1), few);
    }
}

} // namespace
