// The crash walks: each program that changes a data file or the matrix pair in place is run
// through velmo on real files, and killed (SIGKILL) before its k-th call that changes a file
// for every k, killed at random moments while the machine is busy, and given a disk that is
// full after n bytes for n stepped over everything it writes (tests/crash/crash_shim.cpp does
// it from inside the program). Whatever happens, once a later open has looked at the file (a
// data tool's), the file is readable and either as it was before the run or as the complete run
// made it, and nothing else is left in the directory. A run with a full disk puts the file back
// itself, before the later open; a run that ends with status 0 made the whole change.
//
// "As it was" is judged on what the file means: every byte but those of records that no field
// in use covered (a field the run began to make, before its descriptor was written, lies there).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

// One run to walk: the files laid down, how the program is run, the file it changes.
struct crash_case {
    const char* label;
    const char* program; // the executable to crash: a module, or velmo for the data tools
    std::vector<std::string> field; // the edit field run by velmo run (empty: a tool)
    std::vector<std::string> tool;  // velmo's arguments for a data tool
    std::string target;             // the data file that changes
    std::string bytes;              // its bytes before the run
};

constexpr double NA = MISSING_VALUE;

// A data file of n observations: X rising, Y a line of X with noise, Z doubles, Q (or, with
// extra, the residual field R of that type and the predicted field P), with room for two more
// fields of 8 bytes.
std::string xyz_bytes(int n, const char* y_type = "8Y  ", const char* extra = nullptr) {
    std::vector<std::vector<test_cell>> rows;
    std::mt19937 random(7);
    for (int j = 1; j <= n; ++j) {
        const double x = j % 97, noise = static_cast<double>(random() % 1000) / 100;
        rows.push_back({x, 3 + 2 * x + noise, j % 5 == 0 ? NA : static_cast<double>(j), 0.0});
    }
    std::vector<test_field> fields = {
        {"X", "8X  "}, {"Y", y_type}, {"Z", "8A  "}, {extra ? "R" : "Q", extra ? extra : "8A  "}};
    // With the residual field, a predicted field of type "4" after it.
    if (extra != nullptr) {
        fields.push_back({"P", "4P  "});
        for (std::vector<test_cell>& row : rows)
            row.push_back(0.0);
    }
    return data_file_bytes(fields, rows, {8, 4, 2, 16});
}

// A series of n observations with a seasonal pattern, for FORECAST: Y and the role fields
// LEVEL (T), SLOPE (B), SEASON (S), with room for a predictor; Y is missing after observation
// last (0: none), where the forecasts go.
std::string series_bytes(int n, bool roles, int last = 0) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j) {
        const double y =
            last > 0 && j > last ? NA : 50 + j * 0.5 + 10 * ((j % 12) < 6 ? 1 : -1) + (j * 7 % 5);
        if (roles)
            rows.push_back({y, NA, NA, NA});
        else
            rows.push_back({y});
    }
    std::vector<test_field> fields = {{"Y", "8A  "}};
    if (roles) {
        fields.push_back({"LEVEL", "8T  "});
        fields.push_back({"SLOPE", "8B  "});
        fields.push_back({"SEASON", "8S  "});
    }
    return data_file_bytes(fields, rows, {8, 4, 2, 16});
}

const std::vector<crash_case>& crash_cases() {
    static const std::vector<crash_case> cases = {
        {"VAR new field, small", "transform", {" VAR P:8=X*2+Y TO D"}, {}, "D.SVO", xyz_bytes(40)},
        {"VAR new field, many records",
         "transform",
         {" VAR P=X*2+Y TO D"},
         {},
         "D.SVO",
         xyz_bytes(30000)},
        {"VAR existing field", "transform", {" VAR Z=X-Y TO D"}, {}, "D.SVO", xyz_bytes(20000)},
        {"LINREG R and P",
         "regression",
         {" LINREG D,3"},
         {},
         "D.SVO",
         xyz_bytes(6000, "8Y  ", "8R  ")},
        {"LINREG R and P, small",
         "regression",
         {" LINREG D,3"},
         {},
         "D.SVO",
         xyz_bytes(30, "8Y  ", "8R  ")},
        {"FORECAST predictor",
         "forecast",
         {" FORECAST D,Y,PRED,CUR+2", " PERIOD=12 AHEAD=0"},
         {},
         "D.SVO",
         series_bytes(600, false)},
        {"FORECAST T, B and S",
         "forecast",
         {" FORECAST D,Y,-,CUR+2", " PERIOD=12 AHEAD=0"},
         {},
         "D.SVO",
         series_bytes(600, true)},
        {"FORECAST into the observations after the series",
         "forecast",
         {" FORECAST D,Y,PRED,CUR+2", " PERIOD=12 AHEAD=24 IND=ORDER,1,240"},
         {},
         "D.SVO",
         series_bytes(264, true, 240)},
        {"data extend", "velmo", {}, {"data", "extend", "D", "5000"}, "D.SVO", xyz_bytes(3000)},
        {"data update",
         "velmo",
         {},
         {"data", "update", "D", "Z", "ZED", "8W"},
         "D.SVO",
         xyz_bytes(3000)},
    };
    return cases;
}

// The shim's settings of one run.
struct crash_setting {
    long long kill_at = -1;
    long long kill_after_us = -1;
    long long full_after = -1;
    long long file_limit = -1;
    long long open_limit = -1;
    std::string count_path;
};

class crash_walk : public e2e_test, public ::testing::WithParamInterface<size_t> {
  protected:
    // Lays down the case's files (and nothing else).
    void lay_down(const crash_case& c) {
        for (const std::string& name : e2e_dir_entries(dir))
            remove(path(name).c_str());
        ASSERT_EQ(e2e_file_write(path(c.target), c.bytes), 1);
        if (!c.field.empty()) {
            ASSERT_EQ(e2e_field_write(path("field.edt"), c.field), 1);
        }
    }

    // Runs the case's program with the shim set.
    e2e_result crash_run(const crash_case& c, const crash_setting& s) {
        static std::string preload = std::string(VELMO_CRASH_SHIM);
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("VELMO_CRASH_PROGRAM", c.program, 1);
        // A sanitizer runtime would refuse to start after a library it does not know of.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS",
               (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        auto set = [](const char* name, long long value) {
            if (value >= 0)
                setenv(name, std::to_string(value).c_str(), 1);
            else
                unsetenv(name);
        };
        set("VELMO_CRASH_KILL_AT", s.kill_at);
        set("VELMO_CRASH_KILL_AFTER", s.kill_after_us);
        set("VELMO_CRASH_FULL_AFTER", s.full_after);
        set("VELMO_CRASH_FILE_LIMIT", s.file_limit);
        set("VELMO_CRASH_OPEN_LIMIT", s.open_limit);
        if (!s.count_path.empty())
            setenv("VELMO_CRASH_COUNT", s.count_path.c_str(), 1);
        else
            unsetenv("VELMO_CRASH_COUNT");
        e2e_run_options options;
        options.cwd = dir;
        e2e_result r = c.field.empty()
                           ? e2e_program_run(e2e_velmo_path(), c.tool, options)
                           : e2e_velmo_run(path("field.edt"), {"--unattended"}, options);
        for (const char* name :
             {"LD_PRELOAD", "VELMO_CRASH_PROGRAM", "VELMO_CRASH_KILL_AT", "VELMO_CRASH_KILL_AFTER",
              "VELMO_CRASH_FULL_AFTER", "VELMO_CRASH_COUNT"})
            unsetenv(name);
        if (asan.empty())
            unsetenv("ASAN_OPTIONS");
        else
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
        return r;
    }

    // The later open: a data tool looks at the file. Returns its status.
    int later_open(const crash_case& c) {
        e2e_run_options options;
        options.cwd = dir;
        const std::string name = c.target.substr(0, c.target.find('.'));
        return e2e_program_run(e2e_velmo_path(), {"data", "status", name}, options).status;
    }

    // Checks the state the run left: the file as before or as complete, nothing else.
    void state_check(const crash_case& c, const std::string& before, const std::string& complete,
                     const std::string& what) {
        const std::string now = e2e_file_read(path(c.target));
        EXPECT_TRUE(now == complete || data_file_same_meaning(before, now))
            << what << ": the file is neither as before nor as complete (" << now.size()
            << " bytes; before " << before.size() << ", complete " << complete.size() << ")";
        // Other files the run writes (LINREG's REG.M) are written whole: absent or as made.
        for (const std::string& name : e2e_dir_entries(dir)) {
            if (name == c.target || name == "field.edt") continue;
            EXPECT_TRUE(others.count(name) != 0 && others.at(name) == e2e_file_read(path(name)))
                << what << ": " << name << " left";
        }
    }

    // The other files of the directory after the complete run.
    void others_note(const crash_case& c) {
        others.clear();
        for (const std::string& name : e2e_dir_entries(dir))
            if (name != c.target && name != "field.edt") others[name] = e2e_file_read(path(name));
    }

    std::map<std::string, std::string> others;
};

// The count of file-changing calls and bytes written by the clean run, and the file it made.
struct clean_run {
    long long calls = 0;
    std::string complete;
    double seconds = 0;
};

TEST_P(crash_walk, every_kill_and_full_disk_leaves_the_old_or_the_new_file) {
    {
        const crash_case& c = crash_cases()[GetParam()];
        SCOPED_TRACE(c.label);
        lay_down(c);
        clean_run clean;
        crash_setting counting;
        counting.count_path = dir + "-count";
        remove(counting.count_path.c_str());
        const auto start = std::chrono::steady_clock::now();
        e2e_result r = crash_run(c, counting);
        clean.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        clean.calls = atoll(e2e_file_read(counting.count_path).c_str());
        remove(counting.count_path.c_str());
        clean.complete = e2e_file_read(path(c.target));
        others_note(c);
        ASSERT_NE(clean.complete, c.bytes) << "the run changed nothing";
        ASSERT_GT(clean.calls, 0);
        const long long total_bytes = static_cast<long long>(clean.complete.size()) * 3;

        // A kill before every call that changes a file (every one for short runs).
        const long long step = clean.calls <= 60 ? 1 : clean.calls / 60;
        for (long long k = 1; k <= clean.calls; k += step) {
            lay_down(c);
            crash_setting s;
            s.kill_at = k;
            e2e_result killed = crash_run(c, s);
            EXPECT_EQ(later_open(c), 0) << "kill at call " << k;
            state_check(c, c.bytes, clean.complete, "kill at call " + std::to_string(k));
        }

        // A disk that is full after n bytes: the run puts the file back itself.
        const long long bytes_step = total_bytes / 40 + 1;
        for (long long n = 0; n <= total_bytes; n += n < 256 ? 37 : bytes_step) {
            lay_down(c);
            crash_setting s;
            s.full_after = n;
            e2e_result full = crash_run(c, s);
            const std::string what = "disk full after " + std::to_string(n) + " bytes";
            EXPECT_EQ(full.signal, 0) << what;
            state_check(c, c.bytes, clean.complete, what);
            if (full.status == 0) {
                EXPECT_EQ(e2e_file_read(path(c.target)), clean.complete) << what << ": status 0";
            }
            EXPECT_EQ(later_open(c), 0) << what;
        }

        // Kills at random moments of the run while other work keeps the machine busy.
        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        for (int t = 0; t < 3; ++t)
            load.emplace_back([&busy] {
                volatile double x = 1;
                while (busy.load())
                    x = x * 1.0000001 + 1e-9;
            });
        std::mt19937 random(2027);
        const long long span_us = static_cast<long long>(clean.seconds * 1.2e6) + 1000;
        for (int round = 0; round < 12; ++round) {
            lay_down(c);
            crash_setting s;
            s.kill_after_us = static_cast<long long>(random() % static_cast<unsigned>(span_us));
            crash_run(c, s);
            EXPECT_EQ(later_open(c), 0) << "kill after " << s.kill_after_us << " us";
            state_check(c, c.bytes, clean.complete,
                        "kill after " + std::to_string(s.kill_after_us) + " us");
        }
        busy = false;
        for (std::thread& t : load)
            t.join();
    }
}

// The data of the pair walk: Y a line of X, bent by shift at the odd observations, so that two
// data sets of one name and N give different regressions.
std::string pair_data_bytes(double shift) {
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= 40; ++j)
        rows.push_back({static_cast<double>(j), 2.0 * j + shift * (j % 2) + (j % 7)});
    return data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}}, rows);
}

class corr_pair : public crash_walk {
  protected:
    // Runs LINREG from the pair; returns the edit field's report lines (or the refusal).
    std::vector<std::string> regression_from_pair() {
        EXPECT_EQ(e2e_field_write(path("field.edt"), {" LINREG D>M,3"}), 1);
        e2e_result r = e2e_velmo_run(path("field.edt"), {"--unattended"});
        std::vector<std::string> lines = e2e_field_read(path("field.edt"));
        lines.push_back(r.out);
        return lines;
    }

    void pair_lay_down(const std::string& corr, const std::string& msn) {
        for (const std::string& name : e2e_dir_entries(dir))
            remove(path(name).c_str());
        ASSERT_EQ(e2e_file_write(path("D.SVO"), pair_data_bytes(9)), 1);
        ASSERT_EQ(e2e_file_write(path("CORR.M"), corr), 1);
        ASSERT_EQ(e2e_file_write(path("MSN.M"), msn), 1);
        ASSERT_EQ(e2e_field_write(path("field.edt"), {" CORR D,3"}), 1);
    }
};

TEST_F(corr_pair, a_pair_of_two_runs_is_refused_and_never_made) {
    const crash_case corr_case = {"CORR", "correlate", {" CORR D,3"}, {}, "CORR.M", ""};
    // The pair of the earlier run, on other data of the same name and N.
    ASSERT_EQ(e2e_file_write(path("D.SVO"), pair_data_bytes(0)), 1);
    ASSERT_EQ(e2e_field_write(path("field.edt"), {" CORR D,3"}), 1);
    ASSERT_EQ(e2e_velmo_run(path("field.edt"), {"--unattended"}).status, 0);
    const std::string old_corr = e2e_file_read(path("CORR.M"));
    const std::string old_msn = e2e_file_read(path("MSN.M"));
    const std::vector<std::string> old_result = regression_from_pair();

    // The pair of this run.
    pair_lay_down(old_corr, old_msn);
    crash_setting counting;
    counting.count_path = dir + "-count";
    remove(counting.count_path.c_str());
    ASSERT_EQ(crash_run(corr_case, counting).status, 0);
    const long long calls = atoll(e2e_file_read(counting.count_path).c_str());
    remove(counting.count_path.c_str());
    const std::string new_corr = e2e_file_read(path("CORR.M"));
    const std::string new_msn = e2e_file_read(path("MSN.M"));
    const std::vector<std::string> new_result = regression_from_pair();
    ASSERT_NE(old_result, new_result);
    ASSERT_GT(calls, 0);

    // A mixed pair, as a run stopped between its two renames leaves it: the texts name the
    // same data and N, the marks tell the runs apart.
    pair_lay_down(new_corr, old_msn);
    std::vector<std::string> mixed = regression_from_pair();
    EXPECT_NE(mixed.back().find("\nFiles CORR.M and MSN.M do not belong together: run "),
              std::string::npos)
        << mixed.back();

    // Every kill and every failed write leaves the earlier pair or the new one, whole, or one
    // file of each run, which LINREG refuses.
    auto pair_check = [&](const std::string& what) {
        std::string corr_mark, msn_mark;
        const std::string corr = matrix_mark_strip(e2e_file_read(path("CORR.M")), &corr_mark);
        const std::string msn = matrix_mark_strip(e2e_file_read(path("MSN.M")), &msn_mark);
        const bool corr_new = corr == matrix_mark_strip(new_corr);
        const bool msn_new = msn == matrix_mark_strip(new_msn);
        EXPECT_TRUE(corr_new || corr == matrix_mark_strip(old_corr)) << what;
        EXPECT_TRUE(msn_new || msn == matrix_mark_strip(old_msn)) << what;
        const std::vector<std::string> result = regression_from_pair();
        if (corr_mark == msn_mark) {
            EXPECT_EQ(corr_new, msn_new) << what << ": one mark on files of two runs";
            EXPECT_EQ(result, corr_new ? new_result : old_result) << what;
        } else {
            EXPECT_NE(result.back().find("do not belong together"), std::string::npos)
                << what << ": CORR.M " << (corr_new ? "new" : "old") << ", MSN.M "
                << (msn_new ? "new" : "old") << "\n"
                << result.back();
        }
        // A later run removes the hidden copy a kill between a link and its rename left.
        remove(path("REG.M").c_str());
        ASSERT_EQ(e2e_field_write(path("field.edt"), {" CORR D,3"}), 1);
        e2e_result later = e2e_velmo_run(path("field.edt"), {"--unattended"});
        EXPECT_EQ(later.status, 0) << what << "\n" << later.out << later.err;
        EXPECT_EQ(e2e_dir_entries(dir),
                  (std::set<std::string>{"CORR.M", "D.SVO", "MSN.M", "field.edt"}))
            << what;
    };
    for (long long k = 1; k <= calls; ++k) {
        pair_lay_down(old_corr, old_msn);
        crash_setting s;
        s.kill_at = k;
        crash_run(corr_case, s);
        pair_check("kill at call " + std::to_string(k));
    }
    const long long total = static_cast<long long>(new_corr.size() + new_msn.size());
    for (long long n = 0; n <= total + 64; n += 53) {
        pair_lay_down(old_corr, old_msn);
        crash_setting s;
        s.full_after = n;
        crash_run(corr_case, s);
        pair_check("disk full after " + std::to_string(n) + " bytes");
        pair_lay_down(old_corr, old_msn);
        crash_setting limited;
        limited.file_limit = n;
        crash_run(corr_case, limited);
        pair_check("files limited to " + std::to_string(n) + " bytes");
    }
    // Too few descriptors for the second file (ulimit -n).
    for (long long open_limit = 4; open_limit <= 12; ++open_limit) {
        pair_lay_down(old_corr, old_msn);
        crash_setting s;
        s.open_limit = open_limit;
        crash_run(corr_case, s);
        pair_check("at most " + std::to_string(open_limit) + " descriptors");
    }
}

INSTANTIATE_TEST_SUITE_P(programs, crash_walk, ::testing::Range<size_t>(0, crash_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             std::string name = crash_cases()[param.param].label;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
