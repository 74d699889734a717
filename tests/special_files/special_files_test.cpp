// FIFOs and directories where velmo, its data tools and its modules expect a data, matrix,
// chain or CSV file: each is refused with a message, never waited on or read without end, and
// stays as it was. Files a module cannot use have their system's reason told by velmo.
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using special_files_test = e2e_test;

TEST_F(special_files_test, fifos_and_directories_are_refused_without_waiting) {
    struct {
        const char* label;
        const char* fifo;               // made a FIFO before the run
        std::vector<std::string> field; // run with velmo run when not empty
        std::vector<std::string> args;  // else the arguments of velmo
        int status;
        std::string said; // in the standard output or the standard error
    } cases[] = {
        {"CORR.M a FIFO",
         "CORR.M",
         {" DATA D:(X,Y) 1 2 2 3 3 5 END", " CORR D"},
         {},
         1,
         "Cannot open file DIR/CORR.M !"},
        {"data file a FIFO",
         "F.SVO",
         {" STAT F"},
         {},
         1,
         "\xfe\xfe\xfe@1@FILE OPEN@Cannot open Velmo data file DIR/F.SVO!@"},
        {"matrix data set a FIFO", "M.MAT", {" STAT M.MAT"}, {}, 1, "Matrix file"},
        {"chain a FIFO", "C.TCH", {" TCHLOAD C", ""}, {}, 1, "Touch chain C not found!"},
        // (A FIFO is a pipe: import reads it once, as it reads standard input.)
        {"import from a device",
         nullptr,
         {},
         {"data", "import", "/dev/zero", "X"},
         2,
         "velmo data import: cannot read /dev/zero: not a regular file or a pipe"},
        {"import from a directory",
         nullptr,
         {},
         {"data", "import", ".", "X"},
         2,
         "velmo data import: cannot read .: Is a directory"},
        {"extend a FIFO",
         "F.SVO",
         {},
         {"data", "extend", "F", "1"},
         2,
         "velmo data extend: Cannot open Velmo data file F.SVO!"},
        {"import over a FIFO",
         "F.SVO",
         {},
         {"data", "import", "ok.csv", "F", "--replace"},
         1,
         "velmo data import: cannot write F.SVO: not a regular file"},
        {"status of a FIFO",
         "F.SVO",
         {},
         {"data", "status", "F"},
         2,
         "Cannot open Velmo data file F.SVO!"},
        {"matrix show of a FIFO",
         "M.MAT",
         {},
         {"matrix", "show", "M"},
         2,
         "velmo matrix show: cannot read M.MAT: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        e2e_dir_remove(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(e2e_file_write(path("ok.csv"), "A\n1\n"), 1);
        if (c.fifo != nullptr) {
            ASSERT_EQ(mkfifo(path(c.fifo).c_str(), 0600), 0);
        }
        e2e_run_options options;
        options.cwd = dir;
        options.timeout_seconds = 10;
        e2e_result r;
        if (!c.field.empty()) {
            ASSERT_EQ(e2e_field_write(path("f.edt"), c.field), 1);
            r = e2e_velmo_run(path("f.edt"), {"--unattended"}, options);
        } else {
            r = e2e_program_run(e2e_velmo_path(), c.args, options);
        }
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string said = c.said;
        for (size_t at; (at = said.find("DIR")) != std::string::npos;)
            said.replace(at, 3, dir);
        EXPECT_NE((r.out + r.err).find(said), std::string::npos) << r.out << r.err;
        if (c.fifo != nullptr) {
            struct stat st;
            ASSERT_EQ(lstat(path(c.fifo).c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
    }
}

TEST_F(special_files_test, the_reason_a_module_cannot_use_a_file_is_told_after_it) {
    // The modules' messages stay as they are; velmo's line after the command gives the reason.
    ASSERT_EQ(mkdir(path("CORR.M").c_str(), 0700), 0);
    ASSERT_EQ(e2e_field_write(path("f.edt"),
                              {" DATA D:(X,Y) 1 2 2 3 3 5 END", " CORR D", "", " STAT NONE", ""}),
              1);
    e2e_run_options options;
    options.cwd = dir;
    e2e_result r =
        e2e_velmo_run(path("f.edt"), {"--unattended", "--output-file", "no/out.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot open output file/device no/out.txt"), std::string::npos);
    EXPECT_NE(r.out.find("Cannot open file " + dir + "/CORR.M !"), std::string::npos);
    EXPECT_EQ(r.err, "velmo: line 2: CORR failed (status 2): no/out.txt: No such file or "
                     "directory; " +
                         dir + "/CORR.M: Is a directory\n" + "velmo: line 4: STAT failed (status " +
                         "2): " + dir + "/NONE.SVO: No such file or directory\n");
}

} // namespace
