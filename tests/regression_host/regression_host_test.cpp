// Regression tests of faults found at the edges of velmo run and its small modules.
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using RegressionHost = e2e_test;

// A field whose lines are narrower than the window: the derivative is cut into pieces that
// fit the line from column 5, so no part of it is lost.
TEST_F(RegressionHost, DerivativePiecesFitNarrowLines) {
    ASSERT_EQ(e2e_field_write(path("field.edt"), {" DER x^3+sin(a*x)+cos(x^2)*exp(x)"}), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"), {"--width", "34", "--unattended"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = e2e_field_read(path("field.edt"));
    const std::string result = "3*x^2+a*cos(a*x)+2*x*(-sin(x^2))*exp(x)+exp(x)*cos(x^2)";
    std::string joined;
    for (size_t i = 3; i < lines.size(); ++i) {
        ASSERT_LE(lines[i].size(), 34u) << i;
        ASSERT_EQ(lines[i].substr(0, 5), "     ") << i;
        joined += lines[i].substr(5);
    }
    EXPECT_EQ(joined, result) << lines_text(lines);
    // 29 characters a line: the line's 34 bytes less the 5 columns before the piece.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "     " + result.substr(0, 29));
}

// Results that a module writes are not commands, even when their first word is a command
// word: a table row of a variable named DER, a touch chain's word CORR.
TEST_F(RegressionHost, WrittenLinesAreNotRunAsCommands) {
    // A chain holding CORR D END, loaded under its TCHLOAD, stays text: no CORR runs.
    ASSERT_EQ(e2e_field_write(path("save.edt"), {" TCHSAVE C1", " CORR D END"}), 1);
    e2e_result r = e2e_velmo_run(path("save.edt"), {"1", "--unattended"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(e2e_field_write(path("load.edt"), {" DATA D:(X,Y) 1 2 2 3 3 5 END", " TCHLOAD C1"}),
              1);
    r = e2e_velmo_run(path("load.edt"), {"--unattended"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        e2e_field_read(path("load.edt")),
        (std::vector<std::string>{" DATA D:(X,Y) 1 2 2 3 3 5 END", " TCHLOAD C1", " CORR D END"}));
    EXPECT_EQ(e2e_file_exists(path("CORR.M")), 0);

    // X = 1..5, Y = 2 3 5 4 6: means 3 and 4, both standard deviations sqrt(10/4) = 1.581139,
    // cross products 9 against sums of squares 10, so r = 0.9.
    ASSERT_EQ(e2e_field_write(path("corr.edt"),
                              {" DATA D:(DER,Y) 1 2 2 3 3 5 4 4 5 6 END", " CORR D,CUR+1"}),
              1);
    r = e2e_velmo_run(path("corr.edt"), {"--unattended"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e_field_read(path("corr.edt")),
              (std::vector<std::string>{
                  " DATA D:(DER,Y) 1 2 2 3 3 5 4 4 5 6 END", " CORR D,CUR+1",
                  " Means, std.devs and correlations of D  N=5", " Variable  Mean        Std.dev.",
                  " DER       3.000000    1.581139", " Y         4.000000    1.581139",
                  " Correlations:", "              DER     Y", "  DER          1.0000  0.9000",
                  "  Y            0.9000  1.0000"}));
}

} // namespace
