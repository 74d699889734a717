// DER run through the host: velmo run on edit-field files, the field read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/derivative/derivative_cases.h"
#include "tests/support/e2e.h"

namespace {

class DerivativeRun : public e2e_test {};

// The lines a DER command leaves below itself: control column and column 1 blank, the two
// heading lines from column 2, the result in pieces of width from column 5.
std::vector<std::string> output_expected(const std::string& expression, const std::string& variable,
                                         const std::string& result, size_t width) {
    std::vector<std::string> lines = {"  Derivative of " + expression,
                                      "  with respect to " + variable + " is"};
    size_t at = 0;
    do {
        std::string piece = result.substr(at, width);
        lines.push_back(piece.empty() ? "" : "     " + piece);
        at += width;
    } while (at < result.size());
    return lines;
}

std::string command_text(const derivative_case& c) {
    std::string command = std::string(" DER ") + c.expression;
    if (std::string(c.variable) != "x") command += std::string(",") + c.variable;
    return command;
}

// Every case of the table in one field, each command with room for its lines below it.
TEST_F(DerivativeRun, GivesTableResultsInField) {
    std::vector<std::string> field;
    std::vector<size_t> command_lines;
    for (const derivative_case& c : derivative_cases) {
        command_lines.push_back(field.size());
        field.push_back(command_text(c));
        size_t room = 3 + std::string(c.result).size() / 68;
        field.insert(field.end(), room, "");
    }
    ASSERT_EQ(e2e_field_write(path("field.edt"), field), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> lines = e2e_field_read(path("field.edt"));
    for (size_t k = 0; k < std::size(derivative_cases); ++k) {
        const derivative_case& c = derivative_cases[k];
        std::vector<std::string> expected = output_expected(c.expression, c.variable, c.result, 68);
        ASSERT_GE(lines.size(), command_lines[k] + 1 + expected.size()) << c.label;
        EXPECT_EQ(lines[command_lines[k]], command_text(c)) << c.label;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(lines[command_lines[k] + 1 + i], expected[i]) << c.label << " line " << i;
    }
}

// The output lines are cleared first, the result cut at window_columns - 4 whatever the tokens,
// and the field below the output is left alone.
TEST_F(DerivativeRun, WrapsLongResultAndClearsLines) {
    std::string expression = "exp(x^2)*sin(x)/cos(x)^3";
    std::string result = "((exp(x^2)*2*x*sin(x)+cos(x)*exp(x^2))*cos(x)^3-3*cos(x)^2*(-sin(x))*"
                         "exp(x^2)*sin(x))/cos(x)^3^2";
    ASSERT_EQ(e2e_field_write(path("field.edt"),
                              {" DER " + expression, " old text one", " old text two",
                               " old text three that is long", " old four", " old five", " old six",
                               " old seven", "Akeep this line"}),
              1);
    e2e_result r = e2e_velmo_run(path("field.edt"), {"--columns", "30"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected = output_expected(expression, "x", result, 26);
    ASSERT_EQ(expected.size(), 6u);
    std::vector<std::string> lines = e2e_field_read(path("field.edt"));
    ASSERT_EQ(lines.size(), 9u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[1 + i], expected[i]) << i;
    EXPECT_EQ(lines[7], " old seven");
    EXPECT_EQ(lines[8], "Akeep this line");
}

// A window of four columns or fewer still shows the result, one character a line.
TEST_F(DerivativeRun, NarrowWindowKeepsOneCharacterALine) {
    ASSERT_EQ(e2e_field_write(path("field.edt"), {" DER x^3"}), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"), {"--columns", "3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected = {" DER x^3",
                                         "  Derivative of x^3",
                                         "  with respect to x is",
                                         "     3",
                                         "     *",
                                         "     x",
                                         "     ^",
                                         "     2"};
    EXPECT_EQ(e2e_field_read(path("field.edt")), expected);
}

TEST_F(DerivativeRun, NamesOtherVariable) {
    ASSERT_EQ(e2e_field_write(path("field.edt"), {" DER y^2+x*y,y"}), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines = e2e_field_read(path("field.edt"));
    std::vector<std::string> expected = {" DER y^2+x*y,y", "  Derivative of y^2+x*y",
                                         "  with respect to y is", "     2*y+x"};
    EXPECT_EQ(lines, expected);
}

// DER without an expression shows its message (and waits for a key) and writes nothing.
TEST_F(DerivativeRun, ReportsIncompleteCommand) {
    ASSERT_EQ(e2e_field_write(path("field.edt"), {" DER", " below"}), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("\nIncomplete DER operation!\n\nPress any key!"), std::string::npos)
        << r.out;
    std::vector<std::string> lines = e2e_field_read(path("field.edt"));
    std::vector<std::string> expected = {" DER", " below"};
    EXPECT_EQ(lines, expected);
}

// An operand longer than an expression may be is refused, not cut, on a wide field; one of
// exactly 511 characters is differentiated (its 490-character result fills eight lines).
TEST_F(DerivativeRun, RefusesOverlongOperand) {
    std::string name(490, 'a');
    std::string longest = name + "*x";
    for (int i = 0; i < 8; ++i)
        longest += "+0";
    longest += "+00";
    ASSERT_EQ(longest.size(), 511u);
    std::vector<std::string> field(18, "");
    field[0] = " DER " + longest + "0";
    field[4] = " DER " + longest;
    field[16] = " DER x," + std::string(512, 'v');
    field[17] = " below";
    ASSERT_EQ(e2e_field_write(path("field.edt"), field), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"), {"--width", "700"});
    EXPECT_NE(r.status, 0);
    size_t first = r.out.find("\nDER operand longer than 511 characters!\n");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DER operand longer than 511 characters!", first + 1), std::string::npos)
        << r.out;
    std::vector<std::string> lines = e2e_field_read(path("field.edt"));
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[1], "");
    std::vector<std::string> expected = output_expected(longest, "x", name, 68);
    ASSERT_EQ(expected.size(), 10u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[5 + i], expected[i]) << i;
    EXPECT_EQ(lines[15], "");
    EXPECT_EQ(lines[17], " below");
}

// The longest result a combination can make (497 characters: the operands of 492 together) is
// written whole, in pieces; one character more in the operands gives OVERFLOW(x).
TEST_F(DerivativeRun, WritesLongestResultAndOverflowPastIt) {
    const std::string sum = "x+x+" + std::string(485, 'b');
    const std::string longest = "(1+1)/(" + sum + ")";
    ASSERT_EQ(longest.size(), 497u);
    std::vector<std::string> field(16, "");
    field[0] = " DER log(" + sum + ")";
    field[11] = " DER log(" + sum + "b)";
    field[15] = " below";
    ASSERT_EQ(e2e_field_write(path("field.edt"), field), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"), {"--width", "700"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines = e2e_field_read(path("field.edt"));
    ASSERT_EQ(lines.size(), 16u);
    std::vector<std::string> expected = output_expected("log(" + sum + ")", "x", longest, 68);
    ASSERT_EQ(expected.size(), 10u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[1 + i], expected[i]) << i;
    EXPECT_EQ(lines[11], field[11]);
    EXPECT_EQ(lines[14], "     OVERFLOW(x)");
    EXPECT_EQ(lines[15], " below");
}

// Output lines below line_count are refused with the line-number message; the shadow lines
// after the ordinary lines are never written.
TEST_F(DerivativeRun, StopsAtEndOfField) {
    std::string shadows = std::string("\f#SHADOWS\n") + "1:  1111111\n";
    ASSERT_EQ(e2e_file_write(path("field.edt"), " DER x^3\n \n" + shadows), 1);
    e2e_result r = e2e_velmo_run(path("field.edt"), {"--lines", "2"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Line number error! (3)"), std::string::npos) << r.out;
    std::string content = e2e_file_read(path("field.edt"));
    EXPECT_EQ(content, " DER x^3\n  Derivative of x^3\n" + shadows);
}

TEST_F(DerivativeRun, EndsAtOnceWithoutArgument) {
    e2e_result r = e2e_program_run(e2e_program_path("derivative"), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

} // namespace
