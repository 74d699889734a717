// PLOT end to end: velmo run on edit-field files, the character pictures compared byte for
// byte on small labelled cases (each checked by hand: the cell of a value is the nearest of
// the frame's cells, rows counted from the top), and the refusals with their messages.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

class plot_run : public e2e_module_test {};

// count copies of a text.
std::string repeated(const std::string& text, int count) {
    std::string out;
    for (int k = 0; k < count; ++k)
        out += text;
    return out;
}

// The tables the pictures are drawn from.
const std::vector<std::string> table_t = {" DATA T", " A B", " 1 4", " 3 2", " 2 -", " 4 0", ""};
const std::vector<std::string> table_s = {" DATA S", " X Y F",   " 2 1 1", " 0 0 0",
                                          " 4 4 2",  " 1 - 0.5", ""};
const std::vector<std::string> table_u = {" DATA U", " Y LO HI", " 1 0 2", " 2 1 3", " - - 4",
                                          " 2 1 -",  " 3 2 4",   " 9 9 9", ""};

struct picture_case {
    const char* label;
    std::string command;              // line 1
    std::vector<std::string> data;    // from line 3 on
    std::vector<std::string> args;    // of velmo run
    std::vector<std::string> picture; // the field from line 30 on
};

TEST_F(plot_run, PicturesByteForByte) {
    const picture_case cases[] = {
        // A from 1 to 4 and B from 4 to 0 over 26 cells and 5 rows: the observations in cells
        // 0, 8, 17 and 25, one row a unit; B's missing third value leaves it unjoined to its
        // fourth; A is drawn over B.
        {"two series against the observation number",
         " PLOT T,30 HEIGHT=10",
         table_t,
         {"--columns", "30"},
         {" Plot of T against ORDER  N=4", "   +--------------------------+",
          " 4 +ooo                    ***|", "   |  oooo*******      *****  |",
          " 2 +  *****oo   ********      |", "   |***                       |",
          " 0 +                         o|", "   ++-------+--------+-------++",
          "    1       2        3       4", " * A   o B"}},
        // Y against X with the fitted values F: X 0 .. 4 in cells 0, 6, 13, 19, 25; the
        // fourth observation has no Y but its F is drawn (0.5 rounds to the row of 1).
        {"scatter with the fitted values",
         " PLOT S,30 HEIGHT=10 VARS=X(X),Y(Y),F(P)",
         table_s,
         {"--columns", "30"},
         {" Plot of S against X  N=4", "   +--------------------------+",
          " 4 +                         *|", "   |                          |",
          " 2 +                         ~|", "   |      ~      *            |",
          " 0 +*                         |", "   ++-----+------+-----+-----++",
          "    0     1      2     3     4", " * Y   ~ F"}},
        // The band LO..HI under Y, over observations 1 .. 6 of which IND leaves out the sixth:
        // the third has no Y and no band, the fourth no upper bound and so no band.
        {"band with gaps from missing and unselected values",
         " PLOT U,30 HEIGHT=10 IND=ORDER,1,5 VARS=Y(Y),LO(L),HI(U)",
         table_u,
         {"--columns", "30"},
         {" Plot of U against ORDER  N=4", "   +--------------------------+",
          " 4 +                    .     |", "   |     .            ***     |",
          " 2 +.  ***         **** .     |", "   |**** .                    |",
          " 0 +.                         |", "   ++----+----+----+----+----++",
          "    1    2    3    4    5    6", " * Y   . LO..HI"}},
        // STAT's classes for 1 .. 10 with CLASSMAX=4: formed at the fifth value about the
        // anchor 5 with width 2 from -1, widened at 8 to width 4 from -3; counts 1, 4, 4, 1 over
        // (-3, 1], (1, 5], (5, 9], (9, 13]. The bottom row stands for 4 / 5 of a count.
        {"histogram in STAT's classes",
         " PLOT H,30 HEIGHT=10 KIND=HISTOGRAM CLASSMAX=4",
         {" DATA H: 1 2 3 4 5 6 7 8 9 10 END"},
         {"--columns", "30"},
         {" Histogram of H in H  N=10", "   +--------------------------+",
          " 4 +      #############       |", "   |      #############       |",
          "   |      #############       |", " 2 +      #############       |",
          "   |##########################|", "   +-----+-------+------+-----+",
          "         0       5      10", " # H   class width=4"}},
        // Distinct values 1, 2 and 4 (2 twice) over 0.5 .. 4.5, half the least gap beyond
        // them, in cells 3, 9 and 22: bars as wide as that gap less one cell allows, at most
        // an eighth of the frame (3 cells).
        {"histogram of distinct values",
         " PLOT H,30 HEIGHT=9 KIND=HISTOGRAM",
         {" DATA H: 1 2 2 4 END"},
         {"--columns", "30"},
         {" Histogram of H in H  N=4", "   +--------------------------+",
          " 2 +        ###               |", "   |        ###               |",
          " 1 +  ###   ###          ###  |", "   |  ###   ###          ###  |",
          "   +---+-----+------+-----+---+", "       1     2      3     4",
          " # H   distinct values"}},
        // A constant series is drawn in the middle row, a single observation in the middle
        // of the frame; negative zero is zero.
        {"constant series",
         " PLOT C,30 HEIGHT=8",
         {" DATA C: -0 0 -0 END"},
         {"--columns", "30"},
         {" Plot of C against ORDER  N=3", "   +--------------------------+",
          "   |                          |", " 0 +**************************|",
          "   |                          |", "   ++------------+-----------++",
          "    1            2           3", " * C"}},
        {"single observation",
         " PLOT D,30 HEIGHT=8",
         {" DATA D: 7 END"},
         {"--columns", "30"},
         {" Plot of D against ORDER  N=1", "   +--------------------------+",
          "   |                          |", "   |            *             |",
          "   |                          |", "   +------------+-------------+", "                1",
          " * D"}},
        // Box-drawing and block characters; the frame narrows to 23 cells so that a line of
        // three-byte cells fits the 79 text columns of an 80-byte line.
        {"UTF-8 characters",
         " PLOT C,30 HEIGHT=8 CHARS=UTF8",
         {" DATA C: 1 2 END"},
         {"--columns", "30", "--width", "80"},
         {" Plot of C against ORDER  N=2", "   \u250c" + repeated("\u2500", 23) + "\u2510",
          " 2 \u2524" + repeated(" ", 17) + repeated("\u25cf", 6) + "\u2502",
          "   \u2502" + repeated(" ", 6) + repeated("\u25cf", 12) + repeated(" ", 5) + "\u2502",
          " 1 \u2524" + repeated("\u25cf", 7) + repeated(" ", 16) + "\u2502",
          "   \u2514\u252c" + repeated("\u2500", 21) + "\u252c\u2518",
          "    1                     2", " \u25cf C"}},
    };
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines = {c.command, ""};
        lines.insert(lines.end(), c.data.begin(), c.data.end());
        e2e_result r = run(lines, c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> picture = field_from(30);
        EXPECT_EQ(picture, c.picture) << lines_text(picture);
    }
}

TEST_F(plot_run, PictureFillsTheWindowAndGoesToTheOutputFile) {
    std::vector<std::string> lines = {" PLOT T,30"};
    lines.push_back("");
    lines.insert(lines.end(), table_t.begin(), table_t.end());
    e2e_result r = run(lines, {"--output-file", "OUT.TXT"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The default: 20 lines, 72 columns wide (the window's), labels and frame included.
    std::vector<std::string> picture = field_from(30);
    ASSERT_EQ(picture.size(), 20u) << lines_text(picture);
    EXPECT_EQ(picture[1].size(), 73u) << picture[1];
    EXPECT_EQ(picture[19], " * A   o B");
    // The output file gets the same lines without the control column.
    std::vector<std::string> file = e2e_lines(e2e_file_read(path("OUT.TXT")));
    ASSERT_EQ(file.size(), 20u);
    for (size_t k = 0; k < file.size(); ++k) {
        std::string expected = picture[k].substr(1);
        while (!expected.empty() && expected.back() == ' ')
            expected.pop_back();
        EXPECT_EQ(file[k], expected) << k;
    }
}

TEST_F(plot_run, RefusalsSayWhy) {
    put("EMPTY.SVO", data_file_bytes({{"Y", "8Y  "}}, {{MISSING_VALUE}, {MISSING_VALUE}}));
    struct refusal_case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> args;
        std::string message;
    };
    const refusal_case cases[] = {
        {"no data set", {" PLOT"}, {}, "Usage: PLOT <VELMO_data>,<output_line>"},
        {"all values missing", {" PLOT EMPTY,10"}, {}, "No values to plot!"},
        {"height too small",
         {" PLOT T,30 HEIGHT=7", ""},
         {},
         "HEIGHT=7: a plot takes 8 to 500 lines!"},
        {"height not a number",
         {" PLOT T,30 HEIGHT=x", ""},
         {},
         "HEIGHT=x: a plot takes 8 to 500 lines!"},
        {"unknown kind",
         {" PLOT T,30 KIND=PIE", ""},
         {},
         "KIND=PIE is not known (KIND=HISTOGRAM)!"},
        {"unknown characters",
         {" PLOT T,30 CHARS=EBCDIC", ""},
         {},
         "CHARS=EBCDIC is not known (ASCII or UTF8)!"},
        {"image of an unknown format",
         {" PLOT T,30 IMAGE=a.gif", ""},
         {},
         "IMAGE=a.gif: the name must end in .svg, .png or .pdf!"},
        {"band without its upper bound",
         {" PLOT T,30 VARS=A(Y),B(L)", ""},
         {},
         "A band needs a lower (L) and an upper (U) variable!"},
        {"nothing marked Y or A",
         {" PLOT T,30 VARS=A(X),B(P)", ""},
         {},
         "No variables to plot (Y)!"},
        {"too narrow",
         {" PLOT T,30", ""},
         {"--columns", "12"},
         "Too narrow for a plot: 8 columns (window_columns=12)!"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines = c.lines;
        if (lines.size() > 1) lines.insert(lines.end(), table_t.begin(), table_t.end());
        e2e_result r = run(lines, c.args);
        EXPECT_NE(r.status, 0);
        // The message area wraps long messages: compared without the line breaks.
        std::string shown;
        for (const std::string& line : out)
            shown += line;
        EXPECT_NE(shown.find(c.message + "Press any key!"), std::string::npos) << r.out;
        // Nothing was written below the data.
        EXPECT_TRUE(field_from(30).empty()) << lines_text(field);
    }
}

} // namespace
