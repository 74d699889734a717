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

} // namespace
