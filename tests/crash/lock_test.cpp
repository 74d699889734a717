// Runs and tools on one data file at the same time: a module holds the file's lock from its
// open to its commit (exclusive while it may write), so that a tool waits for it and then
// refuses rather than replacing the file under it, and two modules writing one file take turns
// instead of one undoing the other's values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/transform/svo_reader.h"

namespace {

class file_lock_run : public e2e_test {
  protected:
    // A system directory whose F folder holds the stand-in function program.
    void system_make() {
        ASSERT_EQ(mkdir(path("sys").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(path("sys/F").c_str(), 0700), 0);
        ASSERT_EQ(symlink(VELMO_FAKE_FUNCTION, path("sys/F/FAKE.EXE").c_str()), 0);
    }

    e2e_result field_run(const std::string& name, const std::vector<std::string>& lines) {
        EXPECT_EQ(e2e_field_write(path(name), lines), 1);
        return e2e_velmo_run(path(name), {"--unattended", "--system-dir", path("sys") + "/"});
    }

    void put_file(const std::string& name, const std::string& bytes) {
        ASSERT_EQ(e2e_file_write(path(name), bytes), 1);
    }

    e2e_result tool_run(const std::vector<std::string>& args) {
        e2e_run_options options;
        options.cwd = dir;
        return e2e_program_run(e2e_velmo_path(), args, options);
    }
};

TEST_F(file_lock_run, a_tool_waits_for_a_module_then_leaves_the_file_to_it) {
    system_make();
    // 40 observations of 100 ms each in the function program: the run holds the file for four
    // seconds, longer than a tool waits.
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= 40; ++j)
        rows.push_back({static_cast<double>(j), 100.0});
    put_file("D.SVO", data_file_bytes({{"A", "8A  "}, {"MS", "8A  "}}, rows, {8, 4, 2, 16}));
    e2e_result var;
    std::thread module([&] { var = field_run("var.edt", {" VAR P:8=A+FAKE.SLEEP(MS)-MS TO D"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const e2e_result extend = tool_run({"data", "extend", "D", "10"});
    module.join();
    EXPECT_EQ(extend.status, 1);
    EXPECT_EQ(extend.err, "velmo data extend: D.SVO is in use by another velmo run or tool "
                          "(waited 3 seconds)\n");
    ASSERT_EQ(var.status, 0) << var.out << var.err;
    svo_file f = svo_read(path("D.SVO"));
    ASSERT_EQ(f.n, 40);
    for (int j = 1; j <= 40; ++j)
        EXPECT_EQ(f.value("P", j), j) << j;
    // Once the run is over the tool has the file.
    EXPECT_EQ(tool_run({"data", "extend", "D", "10"}).status, 0);
    EXPECT_EQ(svo_read(path("D.SVO")).n, 50);
}

TEST_F(file_lock_run, two_modules_writing_one_file_take_turns) {
    system_make();
    const int n = 60000;
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j)
        rows.push_back({static_cast<double>(j % 1000)});
    put_file("D.SVO", data_file_bytes({{"A", "8A  "}}, rows, {8, 4, 8, 64}));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string p = "P" + std::to_string(round), q = "Q" + std::to_string(round);
        e2e_result first, second;
        std::thread one([&] { first = field_run("one.edt", {" VAR " + p + ":8=A*2 TO D"}); });
        std::thread two([&] { second = field_run("two.edt", {" VAR " + q + ":8=A+1 TO D"}); });
        one.join();
        two.join();
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        ASSERT_EQ(second.status, 0) << second.out << second.err;
        svo_file f = svo_read(path("D.SVO"));
        int lost = 0;
        for (int j = 1; j <= n; ++j)
            lost += f.value(p, j) != (j % 1000) * 2 || f.value(q, j) != j % 1000 + 1;
        EXPECT_EQ(lost, 0);
    }
}

} // namespace
