// The fault walk over the data tools run in this process: import (of CSV, .sav and .xlsx files),
// create, extend and export to a file (CSV, .sav, .xlsx), with every allocation, data write and
// file replacement made to fail in turn. A failed
// tool leaves the target as it was and nothing else.
#include <string>
#include <vector>

#include "host/data_tools.h"
#include "tests/faults/fault_walk.h"
#include "tests/support/data_dir_host.h"

namespace {

struct tool_faults_test : data_dir_host {
    std::string directory() const { return dir.substr(0, dir.size() - 1); }

    // Runs velmo data with the words (and --data-dir) and tells what it left.
    fault_outcome run_tool(std::vector<std::string> words) {
        words.push_back("--data-dir");
        words.push_back(directory());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        fault_outcome out;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        out.status = data_command(static_cast<int>(argv.size()), argv.data());
        out.shown = ::testing::internal::GetCapturedStdout();
        out.shown += ::testing::internal::GetCapturedStderr();
        out.files = fault_files(directory());
        return out;
    }
};

TEST_F(tool_faults_test, tools_write_their_files_whole_or_not_at_all) {
    const std::string csv = "ID,NAME,X\n1,ANN,0.5\n2,BOB,1.25\n3,CY,\n";
    const std::string t = directory() + "/T.SVO";
    const std::string out_csv = directory() + "/OUT.csv";
    const std::string out_sav = directory() + "/OUT.sav";
    const std::string out_xlsx = directory() + "/OUT.xlsx";
    const std::vector<std::string> refusals = {
        "cannot write " + t + ": No space left on device",
        "cannot write " + t,
        "cannot write " + out_csv + ": No space left on device",
        "cannot write " + out_csv,
        "cannot write " + out_sav + ": No space left on device",
        "cannot write " + out_xlsx + ": No space left on device",
        "out of memory",
        "cannot lay out the kit's host memory",
        "cannot add 2 observations to " + t + " (too many for one data file, or a write failed)",
    };
    std::map<std::string, std::string> made; // T.SVO as import makes it
    struct {
        const char* label;
        std::vector<std::string> words;
        bool with_data; // T.SVO from the import is there before
    } cases[] = {
        {"import", {"import", directory() + "/a.csv", "T"}, false},
        {"import replacing", {"import", directory() + "/a.csv", "T", "--replace"}, true},
        {"create", {"create", "T", "--fields", "A:2,B:S4,C:8"}, false},
        {"extend", {"extend", "T", "2"}, true},
        {"export to a file", {"export", "T", out_csv}, true},
        {"import of a .sav file", {"import", directory() + "/a.sav", "T"}, false},
        {"import of an .xlsx workbook", {"import", directory() + "/a.xlsx", "T"}, false},
        {"export to .sav", {"export", "T", out_sav}, true},
        {"export to .xlsx", {"export", "T", out_xlsx}, true},
    };
    fault_files_set(directory(), {{"a.csv", csv}});
    ASSERT_EQ(run_tool({"import", directory() + "/a.csv", "T"}).status, 0);
    ASSERT_EQ(run_tool({"export", "T", directory() + "/a.sav"}).status, 0);
    ASSERT_EQ(run_tool({"export", "T", directory() + "/a.xlsx"}).status, 0);
    const std::string imported = file_bytes_read(t);
    const std::string sav = file_bytes_read(directory() + "/a.sav");
    const std::string xlsx = file_bytes_read(directory() + "/a.xlsx");
    for (const auto& c : cases) {
        std::map<std::string, std::string> before = {
            {"a.csv", csv}, {"a.sav", sav}, {"a.xlsx", xlsx}};
        if (c.with_data) before["T.SVO"] = imported;
        fault_walk(
            c.label, directory(), before, [&] { return run_tool(c.words); }, refusals, true);
    }
}

} // namespace
