// STAT end to end on values in exponent form: frequency tables of large numbers and extremes
// beyond 1e306.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

using stat_regression = e2e_module_test;

TEST_F(stat_regression, FrequencyLabelsInExponentFormKeepTheirValues) {
    // 1e9 is written "1e+09": no picture for the other labels, and no label cut to the column.
    run({" DATA B: 1e9 2e9 3e9 3e9 END", " STAT B,CUR+1 RESULTS=99"});
    EXPECT_TRUE(lines_hold(field, {" B           f     %", "    1e+09    1  25.0 *",
                                   "    2e+09    1  25.0 *", "    3e+09    2  50.0 **"}))
        << lines_text(field);

    // The longest label is "1e+09": every label keeps its own text (2.5 is not rounded to 2).
    run({" DATA C: 2.5 1e9 7 7 END", " STAT C,CUR+1 RESULTS=99"});
    EXPECT_TRUE(lines_hold(field, {" C           f     %", "      2.5    1  25.0 *",
                                   "        7    2  50.0 **", "    1e+09    1  25.0 *"}))
        << lines_text(field);

    // A picture that cannot hold a value in exponent form leaves that value its own text (not
    // the first nine digits of 1000000000.0000); the others keep the picture.
    run({" DATA D: 123.4567 1e9 5 5 END", " STAT D,CUR+1 RESULTS=99"});
    EXPECT_TRUE(lines_hold(field, {" D            f     %", "    5         2  50.0 **",
                                   "  123.4567    1  25.0 *", "     1e+09    1  25.0 *"}))
        << lines_text(field);
}

TEST_F(stat_regression, ExtremesBeyond1e306AreFound) {
    // Type 8 holds these as ordinary numbers (only the codes with FF E0.. are missing).
    put("HV.SVO", data_file_bytes({{"X", "8A  "}}, {{2e306}, {5e307}, {3e306}}));
    put("HN.SVO", data_file_bytes({{"X", "8A  "}}, {{-2e306}, {-5e307}, {-3e306}}));
    std::vector<std::string> lines = {" STAT HV,CUR+1"};
    lines.resize(12);
    lines.push_back("*..........");
    lines.push_back(" STAT HN,CUR+1");
    run(lines);
    EXPECT_TRUE(lines_hold(field, {" min=2e+306 in obs.#1", " max=5e+307 in obs.#2"}))
        << lines_text(field);
    EXPECT_TRUE(lines_hold(field, {" min=-5e+307 in obs.#2", " max=-2e+306 in obs.#1"}))
        << lines_text(field);
}

} // namespace
