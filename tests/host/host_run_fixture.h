// The fixture of the velmo run tests: a scratch directory with a field file f.edt and a program
// directory in which every module program is the stand-in fake_module (see fake_module.cpp for
// what it does with the second word of its command line).
#pragma once
#include <string>
#include <vector>

#include "tests/support/e2e.h"

class host_run_test : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        programs = path("programs");
        ASSERT_EQ(mkdir(programs.c_str(), 0755), 0);
        for (const char* name : {"transform", "basicstat", "correlate", "regression", "forecast",
                                 "derivative", "touchchain", "compare"})
            ASSERT_EQ(symlink(VELMO_FAKE_MODULE, (programs + "/" + name).c_str()), 0);
        field = path("f.edt");
    }

    // Writes the field file from lines and runs velmo run on it with the fake modules.
    e2e_result run(const std::vector<std::string>& lines, std::vector<std::string> args = {},
                   e2e_run_options options = {}) {
        EXPECT_EQ(e2e_field_write(field, lines), 1);
        return run_only(std::move(args), options);
    }

    // Runs velmo run on the field file as it stands, with the fake modules.
    e2e_result run_only(std::vector<std::string> args = {}, e2e_run_options options = {}) {
        args.push_back("--program-dir");
        args.push_back(programs);
        return e2e_velmo_run(field, args, options);
    }

    std::string programs;
    std::string field;
};
