// External function programs through velmo run: the shipped GAMMA program, the path rules and
// the suffix, the call block's arguments, the failures of a program, a program that cannot be
// started, a run stopped by SIGTERM, and the "=#" form handing over to !HASH#.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modules/transform/external.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"
#include "tests/transform/transform_run_support.h"

namespace {

TEST(external_path, names_become_program_paths_and_suffixes) {
    struct {
        const char* name;
        const char* path;
        const char* suffix;
    } cases[] = {
        {"GAMMA", "SYS/F\\GAMMA.EXE", ""},
        {"SPLINE.LINEAR", "SYS/F\\SPLINE.EXE", "LINEAR"},
        {"A:\\TOOLS\\FN", "A:\\TOOLS\\FN.EXE", ""},
        {".\\FN", ".\\FN.EXE", ""},
        {"A:\\T.X\\FN.S", "A:\\T.EXE", "X\\FN.S"},
        {"F.", "SYS/F\\F.EXE", ""},
    };
    for (const auto& c : cases) {
        char path[64], suffix[64];
        ASSERT_EQ(external_path_build(c.name, "SYS/", path, sizeof path, suffix, sizeof suffix), 1)
            << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
        EXPECT_STREQ(suffix, c.suffix) << c.name;
    }
    char path[16], suffix[16];
    EXPECT_EQ(external_path_build("LONGERNAME", "SYS/", path, sizeof path, suffix, sizeof suffix),
              -1);
    EXPECT_EQ(
        external_path_build("F.SUFFIXTOOLONGTOO", "", path, sizeof path, suffix, sizeof suffix),
        -1);
}

// A, K with four observations; a system directory whose F folder holds GAMMA and the stand-in.
struct external_run : transform_run_fixture {
    void SetUp() override {
        transform_run_fixture::SetUp();
        put("D.SVO", data_file_bytes({{"A", "8A  "}, {"K", "2A  "}},
                                     {{0.5, 1}, {2.5, 2}, {-1.5, 3}, {10, 4}}, {8, 4, 4, 32}));
        ASSERT_EQ(mkdir(path("sys").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(path("sys/F").c_str(), 0700), 0);
        ASSERT_EQ(symlink(e2e_program_path("F/GAMMA").c_str(), path("sys/F/GAMMA").c_str()), 0);
        ASSERT_EQ(symlink(VELMO_FAKE_FUNCTION, path("sys/F/FAKE.EXE").c_str()), 0);
    }
    e2e_result run_in(const std::vector<std::string>& lines) {
        return run(lines, {"--system-dir", path("sys") + "/"});
    }
};

TEST_F(external_run, gamma_from_the_shipped_program) {
    e2e_result r = run_in({" VAR G:8=GAMMA(A) TO D", " VAR L:8=GAMMA.LN(A) TO D"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    svo_file f = data();
    const double a[] = {0.5, 2.5, -1.5, 10};
    for (int j = 1; j <= 4; ++j) {
        EXPECT_NEAR(f.value("G", j), std::tgamma(a[j - 1]),
                    1e-13 * std::fabs(std::tgamma(a[j - 1])))
            << j;
        EXPECT_NEAR(f.value("L", j), std::lgamma(a[j - 1]), 1e-13) << j;
    }
    // The default system directory is the program directory, where the build puts F/GAMMA.
    r = run({" VAR H:8=GAMMA(K) TO D"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(data().value("H", 4), 6);
}

// n! in decimal digits, by schoolbook multiplication.
std::string factorial_digits(int n) {
    std::vector<int> digits = {1}; // least significant first
    for (int k = 2; k <= n; ++k) {
        int carry = 0;
        for (int& d : digits) {
            const int v = d * k + carry;
            d = v % 10;
            carry = v / 10;
        }
        for (; carry > 0; carry /= 10)
            digits.push_back(carry % 10);
    }
    std::string text;
    for (auto d = digits.rbegin(); d != digits.rend(); ++d)
        text += static_cast<char>('0' + *d);
    return text;
}

TEST_F(external_run, gamma_is_the_factorial_at_whole_numbers) {
    // The double nearest to (x - 1)!, which the conversion of its digits gives.
    const int whole[] = {6, 8, 13, 15, 18, 21, 24, 60, 150};
    std::vector<std::vector<test_cell>> rows;
    for (int x : whole)
        rows.push_back({static_cast<double>(x)});
    put("W.SVO", data_file_bytes({{"X", "8A  "}}, rows, {8, 4, 4, 32}));
    e2e_result r =
        run_in({" VAR G:8=GAMMA(X) TO W", "*..........", " VAR I:2=GAMMA(X) TO W / IND=X,1,8"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    svo_file f = svo_read(path("W.SVO"));
    for (size_t j = 1; j <= std::size(whole); ++j)
        EXPECT_EQ(f.value("G", static_cast<int>(j)),
                  std::strtod(factorial_digits(whole[j - 1] - 1).c_str(), nullptr))
            << whole[j - 1];
    // An integer field takes 5! and 7! whole.
    EXPECT_EQ(f.value("I", 1), 120);
    EXPECT_EQ(f.value("I", 2), 5040);
}

TEST_F(external_run, gamma_reports_its_failures) {
    e2e_result r = run_in({" VAR G=GAMMA(3-K) TO D"});
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2 3\nGAMMA of 0: a pole of the gamma function!\nPress any key!\n"
                        "Error in GAMMA(3-K)\nPress any key!\n");
    EXPECT_EQ(data().value("G", 1), 1);
    EXPECT_EQ(data().value("G", 2), 1);
}

TEST_F(external_run, arguments_travel_in_the_call_block) {
    // One missing argument: no call; two or more: the values as they are.
    e2e_result r = run_in(
        {" VAR X:8=FAKE(A)+FAKE(A,K,MISSING) TO D / IND=K,1,2", " VAR Y:8=FAKE(MISSING) TO D"});
    ASSERT_EQ(r.status, 0) << r.err;
    svo_file f = data();
    EXPECT_EQ(f.value("X", 1), MISSING_VALUE); // the missing value takes the sum with it
    EXPECT_EQ(f.value("Y", 3), MISSING_VALUE);
    EXPECT_EQ(e2e_file_read(path("FUNCTION.LOG")),
              "k=1 0.5\nk=3 0.5 1 1e+306\nk=1 2.5\nk=3 2.5 2 1e+306\n");
    // The path rules: a name beginning with "." is a path of its own.
    ASSERT_EQ(symlink(VELMO_FAKE_FUNCTION, path("HERE").c_str()), 0);
    r = run_in({" VAR Z:8=.\\HERE(A,K) TO D"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data().value("Z", 4), 200 + 10 + 4);
}

TEST_F(external_run, a_program_that_fails_ends_the_pass) {
    struct {
        const char* command;
        std::string shown;
    } cases[] = {
        {" VAR X=FAKE.FAIL(A) TO D",
         "\n 1\nFAKE cannot do that!\nPress any key!\nError in FAKE.FAIL(A)\nPress any key!\n"},
        {" VAR X=FAKE.EXIT(A) TO D", "\n 1\nFunction FAKE.EXIT failed (exit status 3)!\nPress any "
                                     "key!\nError in FAKE.EXIT(A)\nPress any key!\n"},
        {" VAR X=FAKE.CRASH(A) TO D", "\n 1\nFunction FAKE.CRASH failed (signal 6)!\nPress any "
                                      "key!\nError in FAKE.CRASH(A)\nPress any key!\n"},
    };
    for (const auto& c : cases) {
        e2e_result r = run_in({c.command});
        EXPECT_TRUE(ended_with(r, 2)) << c.command << r.err;
        EXPECT_EQ(screen(), c.shown) << c.command;
    }
}

TEST_F(external_run, a_program_that_is_missing_ends_the_run) {
    e2e_result r = run_in({" VAR X:8=if(K<3)then(A*2)else(NOSUCH(A)) TO D"});
    EXPECT_TRUE(ended_with(r, 1)) << r.err;
    EXPECT_EQ(screen(), "\n 1 2 3\nFunction NOSUCH not available!\n\nPress any key!\n");
    svo_file f = data();
    // The values of the observations before stay, and so does the field.
    EXPECT_EQ(f.m, 3);
    EXPECT_EQ(f.value("X", 2), 5);
    EXPECT_EQ(f.value("X", 3), MISSING_VALUE);
}

TEST_F(external_run, a_terminated_run_keeps_what_it_wrote) {
    // The stand-in sends SIGTERM to VAR in observation 2: VAR writes out observations 1 and 2
    // and ends by the signal.
    e2e_result r = run_in({" VAR X:8=if(K=2)then(FAKE.TERM(A))else(A*3) TO D"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("VAR killed by signal 15"), std::string::npos) << r.err;
    svo_file f = data();
    EXPECT_EQ(f.m, 3);
    EXPECT_EQ(f.value("X", 1), 1.5);
    EXPECT_EQ(f.value("X", 2), 1);
    EXPECT_EQ(f.value("X", 3), MISSING_VALUE);
}

TEST_F(external_run, the_hash_form_hands_over_to_its_program) {
    e2e_result r = run_in({" VAR X=#A TO D", " after"});
    // A program that cannot be started ends VAR without a message; velmo names the reason.
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    EXPECT_EQ(screen(), "");
    EXPECT_NE(r.err.find("!HASH#.EXE: No such file or directory"), std::string::npos) << r.err;
    ASSERT_EQ(symlink(VELMO_FAKE_PAIR, path("sys/!HASH#").c_str()), 0);
    r = run_in({" VAR X=#A TO D", " after"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field, (std::vector<std::string>{" VAR X=#A TO D", " !HASH# got X=#A TO D"}));
    std::vector<std::string> log = e2e_lines(e2e_file_read(path("PAIR.LOG")));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "!HASH#");
    EXPECT_EQ(log[1].find_first_not_of("0123456789"), std::string::npos) << log[1];
    EXPECT_EQ(log[2], "2");
    EXPECT_EQ(data().m, 2); // nothing else was done
}

} // namespace
