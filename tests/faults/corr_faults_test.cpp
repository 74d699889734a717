// The fault walk over CORR, which carries the earlier revision of the data file operations:
// every allocation and file replacement made to fail in turn, on a data file and on a DATA
// block, with CORR.M and MSN.M new or replacing earlier ones.
#include <string>
#include <vector>

#include "kit/frame/host_link.h"
#include "modules/correlate/correlate.h"
#include "tests/faults/fault_walk.h"
#include "tests/support/data_dir_host.h"

namespace {

struct corr_faults_test : data_dir_host {
    std::string directory() const { return dir.substr(0, dir.size() - 1); }

    fault_outcome run_corr(const std::vector<std::string>& lines) {
        host_settings s;
        s.line_length = 81;
        s.line_count = 60;
        s.data_directory = dir;
        s.keys_scripted = 1;
        s.interrupt_check = 0;
        fault_outcome out;
        host_link_build_set(host_build_entry51);
        host_open(s, lines, 1);
        ::testing::internal::CaptureStdout();
        correlate_state state;
        out.status = correlate_run(&state);
        out.shown = ::testing::internal::GetCapturedStdout();
        for (int j = 1; j <= h.image.line_count; ++j)
            out.field.push_back(memory_host_line(&h, j));
        host_close();
        host_link_build_set(host_build_full);
        out.files = fault_files(directory());
        return out;
    }
};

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
            c.label, directory(), c.files, [&] { return run_corr(c.lines); }, refusals);
}

} // namespace
