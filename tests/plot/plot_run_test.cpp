// PLOT end to end: velmo run on edit-field files, the character pictures compared byte for
// byte on small labelled cases (each checked by hand: the cell of a value is the nearest of
// the frame's cells, rows counted from the top), and the refusals with their messages.
#include <cairo/cairo.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/editor/tmux_screen.h"
#include "tests/support/data_files.h"
#include "tests/support/e2e.h"

namespace {

class plot_run : public e2e_module_test {
  protected:
    // What the screen showed, without the line breaks (the message area wraps long messages).
    std::string shown_text() const {
        std::string shown;
        for (const std::string& line : out)
            shown += line;
        return shown;
    }
};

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
    put("NAMES.SVO", data_file_bytes({{"N", "SA  "}, {"Y", "8A  "}}, {{"ab", 1.0}, {"cd", 2.0}}));
    const picture_case cases[] = {
        // With no field marked Y the fields marked A are drawn, but not the text field N,
        // whose texts would read as zeros.
        {"the numbers of a file with a text field",
         " PLOT NAMES,30 HEIGHT=8",
         {},
         {"--columns", "30"},
         {" Plot of NAMES against ORDER  N=2", "   +--------------------------+",
          " 2 +                   *******|", "   |      **************      |",
          " 1 +*******                   |", "   ++------------------------++",
          "    1                        2", " * Y"}},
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
        // The band LO..HI under Y, over observations 1 .. 6 of which IND leaves out the sixth,
        // so that 1 .. 5 fill the frame (cells 0, 6, 13, 19, 25): the third has no Y and no
        // band, the fourth no upper bound and so no band.
        {"band with gaps from missing and unselected values",
         " PLOT U,30 HEIGHT=10 IND=ORDER,1,5 VARS=Y(Y),LO(L),HI(U)",
         table_u,
         {"--columns", "30"},
         {" Plot of U against ORDER  N=4", "   +--------------------------+",
          " 4 +                         .|", "   |      .               ****|",
          " 2 +.  ****            ****  .|", "   |****  .                   |",
          " 0 +.                         |", "   ++-----+------+-----+-----++",
          "    1     2      3     4     5", " * Y   . LO..HI"}},
        // A scatter with its band: X 0, 1, 2 in cells 0, 8, 15 of 16, three rows over 0 .. 3;
        // the third observation's band has no lower bound.
        {"scatter with a band",
         " PLOT B,30 HEIGHT=8 VARS=X(X),Y(Y),LO(L),HI(U)",
         {" DATA B", " X Y LO HI", " 0 1 0 2", " 1 2 1 3", " 2 3 - 4", ""},
         {"--columns", "20"},
         {" Plot of B against X  N=3", "   +----------------+", "   |        .      *|",
          "   |*       *       |", " 0 +.               |", "   ++-------+------++",
          "    0       1      2", " * Y   . LO..HI"}},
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
        // The widest values: 1e300 and -1e300 in the top and bottom row, joined across the
        // frame; the only tick of 2e300 steps is 0.
        {"huge values",
         " PLOT E,30 HEIGHT=8",
         {" DATA E: 1e300 -1e300 END"},
         {"--columns", "30"},
         {" Plot of E against ORDER  N=2", "   +--------------------------+",
          "   |*******                   |", " 0 +      **************      |",
          "   |                   *******|", "   ++------------------------++",
          "    1                        2", " * E"}},
        // Values beyond 1e8 that need classes leave a field without a histogram, as STAT
        // leaves it without a frequency table.
        {"histogram of values too large for classes",
         " PLOT H,30 KIND=HISTOGRAM CLASSMAX=4",
         {" DATA H: 1e9 2e9 3e9 4e9 5e9 END"},
         {},
         {" Values of H too large for classes (beyond 1e8)"}},
        {"single observation",
         " PLOT D,30 HEIGHT=8",
         {" DATA D: 7 END"},
         {"--columns", "30"},
         {" Plot of D against ORDER  N=1", "   +--------------------------+",
          "   |                          |", " 7 +            *             |",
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
    put("NAMES.SVO", data_file_bytes({{"N", "SA  "}, {"Y", "8A  "}}, {{"ab", 1.0}, {"cd", 2.0}}));
    struct refusal_case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> args;
        std::string message;
    };
    const refusal_case cases[] = {
        {"no data set", {" PLOT"}, {}, "Usage: PLOT <VELMO_data>,<output_line>"},
        {"all values missing", {" PLOT EMPTY,10"}, {}, "No values to plot!"},
        // A text reads as 0 where it is no number: such a field is not drawn as zeros.
        {"text field as Y",
         {" PLOT NAMES,10 VARS=N(Y),Y(Y)"},
         {},
         "Variable N is a string variable: PLOT draws numbers!"},
        {"text field as X",
         {" PLOT NAMES,10 VARS=N(X),Y"},
         {},
         "Variable N is a string variable: PLOT draws numbers!"},
        {"histogram of a text field",
         {" PLOT NAMES,10 VARS=N(Y) KIND=HISTOGRAM"},
         {},
         "Variable N is a string variable: PLOT draws numbers!"},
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
        EXPECT_NE(shown_text().find(c.message + "Press any key!"), std::string::npos) << r.out;
        // Nothing was written below the data.
        EXPECT_TRUE(field_from(30).empty()) << lines_text(field);
    }
}

} // namespace

namespace {

// What an SVG file holds as its parser reads it: the root's name and size, the texts of its
// text elements, and whether it parsed as XML at all.
struct svg_read_result {
    int parsed = 0;
    std::string root, width, height;
    std::vector<std::string> texts;
    int depth_in_text = 0;
};

void svg_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<svg_read_result*>(data);
    const std::string element = name;
    if (r->root.empty()) {
        r->root = element;
        for (int k = 0; attributes[k] != nullptr; k += 2) {
            if (std::string(attributes[k]) == "width") r->width = attributes[k + 1];
            if (std::string(attributes[k]) == "height") r->height = attributes[k + 1];
        }
    }
    if (element == "text") {
        if (r->depth_in_text++ == 0) r->texts.emplace_back();
    } else if (r->depth_in_text > 0) {
        ++r->depth_in_text;
    }
}

void svg_end(void* data, const XML_Char*) {
    auto* r = static_cast<svg_read_result*>(data);
    if (r->depth_in_text > 0) --r->depth_in_text;
}

void svg_characters(void* data, const XML_Char* text, int length) {
    auto* r = static_cast<svg_read_result*>(data);
    if (r->depth_in_text > 0) r->texts.back().append(text, static_cast<size_t>(length));
}

svg_read_result svg_read(const std::string& bytes) {
    svg_read_result r;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &r);
    XML_SetElementHandler(parser, svg_start, svg_end);
    XML_SetCharacterDataHandler(parser, svg_characters);
    r.parsed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return r;
}

int texts_count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// The width and height a PNG file's header gives, and the share of its pixels that are not
// the white background.
struct png_read_result {
    int ok = 0;
    int width = 0, height = 0;
    double drawn = 0;
};

png_read_result png_read(const std::string& path) {
    png_read_result r;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        r.ok = 1;
        r.width = cairo_image_surface_get_width(surface);
        r.height = cairo_image_surface_get_height(surface);
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        long drawn = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                uint32_t pixel;
                memcpy(&pixel, data + static_cast<size_t>(y) * stride + 4 * x, 4);
                if ((pixel & 0xFFFFFF) != 0xFFFFFF) ++drawn;
            }
        r.drawn = static_cast<double>(drawn) / (static_cast<double>(r.width) * r.height);
    }
    cairo_surface_destroy(surface);
    return r;
}

std::vector<std::string> with_table(const std::string& command,
                                    const std::vector<std::string>& table) {
    std::vector<std::string> lines = {command, ""};
    lines.insert(lines.end(), table.begin(), table.end());
    return lines;
}

TEST_F(plot_run, ImagesHoldThePicture) {
    // The scatter as SVG: the texts of the title, the axis titles and the legend, tick labels
    // of both axes, and a point for each value drawn.
    e2e_result r = run(with_table(" PLOT S,30 HEIGHT=10 VARS=X(X),Y(Y),F(P) IMAGE=s.svg "
                                  "IMAGESIZE=600x400",
                                  table_s),
                       {"--columns", "30"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(shown_text().find("Image written to " + path("s.svg")), std::string::npos) << r.out;
    svg_read_result svg = svg_read(e2e_file_read(path("s.svg")));
    ASSERT_EQ(svg.parsed, 1);
    EXPECT_EQ(svg.root, "svg");
    EXPECT_EQ(svg.width, "600pt");
    EXPECT_EQ(svg.height, "400pt");
    for (const char* text : {"S", "X", "Y", "F"})
        EXPECT_GE(texts_count(svg.texts, text), 1) << text;
    EXPECT_EQ(texts_count(svg.texts, "Y"), 2); // the axis title and the legend
    // Both axes from 0 to 4 in steps of 1: each label once on each axis.
    for (const char* label : {"0", "1", "2", "3", "4"})
        EXPECT_EQ(texts_count(svg.texts, label), 2) << label;
    // Y's three points and F's four, and one of each in the legend.
    EXPECT_EQ(texts_count(svg.texts, "\u2022"), 9);
    // The picture in the edit field is the one without IMAGE.
    EXPECT_EQ(field_from(30).size(), 10u);
    EXPECT_EQ(field_from(30)[9], " * Y   ~ F");

    // The line plot with its band as PNG of the size asked for, not blank.
    r = run(with_table(" PLOT U,30 VARS=Y(Y),LO(L),HI(U) IMAGE=u.png IMAGESIZE=640x360", table_u));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    png_read_result png = png_read(path("u.png"));
    ASSERT_EQ(png.ok, 1);
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 360);
    EXPECT_GT(png.drawn, 0.01);
    EXPECT_LT(png.drawn, 0.9);

    // The histograms of two fields in one SVG: both in the legend, their names the x title.
    r = run(with_table(" PLOT T,30 KIND=HISTOGRAM IMAGE=t.svg", table_t));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    svg = svg_read(e2e_file_read(path("t.svg")));
    ASSERT_EQ(svg.parsed, 1);
    for (const char* text : {"T", "count", "A, B", "A", "B"})
        EXPECT_EQ(texts_count(svg.texts, text), 1) << text;

    // The histogram as PDF.
    r = run(with_table(" PLOT H,30 KIND=HISTOGRAM IMAGE=h.pdf", {" DATA H: 1 2 2 4 END"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string pdf = e2e_file_read(path("h.pdf"));
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
}

TEST_F(plot_run, ImageWrittenWholeOrNotAtAll) {
    put("old.svg", "the earlier image");
    // A directory that does not exist: said, and nothing written.
    e2e_result r = run(with_table(" PLOT T,30 IMAGE=nowhere/t.svg", table_t));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(shown_text().find("Cannot write image nowhere/t.svg: No such file or directory"),
              std::string::npos)
        << r.out;
    // The picture in the edit field is there all the same.
    EXPECT_EQ(field_from(30).size(), 20u);
    // An image that replaces an earlier one replaces it whole, and leaves nothing else.
    r = run(with_table(" PLOT T,30 IMAGE=old.svg", table_t));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(svg_read(e2e_file_read(path("old.svg"))).parsed, 1);
    EXPECT_EQ(e2e_dir_entries(dir), (std::set<std::string>{"field.edt", "old.svg"}));
}

} // namespace

namespace {

class plot_edit : public e2e_test {
  protected:
    void TearDown() override {
        tmux_stop(&screen);
        e2e_test::TearDown();
    }
    tmux_screen screen;
};

// Under velmo edit the status line says where the image went, and F1 lists PLOT.
TEST_F(plot_edit, StatusLineNamesTheImage) {
    ASSERT_FALSE(tmux_program().empty()) << "tmux is missing (scripts/install-deps.sh)";
    std::vector<std::string> lines = {" PLOT T,30 IMAGE=t.svg", ""};
    lines.insert(lines.end(), table_t.begin(), table_t.end());
    ASSERT_EQ(e2e_field_write(path("f.edt"), lines), 1);
    ASSERT_EQ(tmux_start(&screen, dir, 120, 30, {e2e_velmo_path(), "edit", "f.edt"}), 1)
        << screen.error;
    ASSERT_TRUE(tmux_wait(screen, "line 1 col 1")) << tmux_capture(screen);
    tmux_keys(screen, {"F2"});
    EXPECT_TRUE(tmux_wait(screen, "Line 1: PLOT ended: Image written to " + path("t.svg")))
        << tmux_capture(screen);
    // F1 lists PLOT with its specifications.
    tmux_keys(screen, {"F1"});
    EXPECT_TRUE(tmux_wait(screen, "PLOT <VELMO_data>,L")) << tmux_capture(screen);
    EXPECT_TRUE(tmux_wait(screen, "KIND=HISTOGRAM")) << tmux_capture(screen);
    tmux_keys(screen, {"Escape"});
    EXPECT_EQ(svg_read(e2e_file_read(path("t.svg"))).parsed, 1);
    tmux_keys(screen, {"C-q"});
    tmux_keys(screen, {"n"});
    EXPECT_EQ(tmux_wait_end(screen), 0);
}

} // namespace

namespace {

// The cells of a picture's frame that hold a character other than a blank, as (row, column).
std::set<std::pair<int, int>> marked_cells(const std::vector<std::string>& picture, int rows,
                                           int offset) {
    std::set<std::pair<int, int>> cells;
    for (int r = 0; r < rows; ++r) {
        const std::string& line = picture[static_cast<size_t>(2 + r)];
        for (size_t c = static_cast<size_t>(offset); c + 1 < line.size(); ++c)
            if (line[c] != ' ') cells.insert({r, static_cast<int>(c) - offset});
    }
    return cells;
}

// True when every cell of a lies within one row and one column of a cell of b.
bool cells_near(const std::set<std::pair<int, int>>& a, const std::set<std::pair<int, int>>& b) {
    for (const auto& [r, c] : a) {
        bool near = false;
        for (int dr = -1; dr <= 1 && !near; ++dr)
            for (int dc = -1; dc <= 1 && !near; ++dc)
                near = b.count({r + dr, c + dc}) > 0;
        if (!near) return false;
    }
    return true;
}

// More observations than a line plot's bins and a scatter keeps as they are: 10,000 points on
// the line y = x (the 5000th missing) give the line, each marked cell next to a cell the
// exact points fall in and each of those next to a marked cell; the counts say N.
TEST_F(plot_run, ManyObservationsGiveTheirPicture) {
    const int n = 10000;
    std::vector<std::vector<test_cell>> rows;
    for (int j = 1; j <= n; ++j)
        rows.push_back(
            {static_cast<double>(j), j == 5000 ? MISSING_VALUE : static_cast<double>(j)});
    put("BIG.SVO", data_file_bytes({{"X", "8X  "}, {"Y", "8Y  "}}, rows));
    for (const char* command : {" PLOT BIG,30 HEIGHT=15 VARS=Y(Y)", " PLOT BIG,30 HEIGHT=15"}) {
        SCOPED_TRACE(command);
        e2e_result r = run({command}, {"--columns", "40"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> picture = field_from(30);
        ASSERT_EQ(picture.size(), 15u) << lines_text(picture);
        EXPECT_NE(picture[0].find("N=9999"), std::string::npos) << picture[0];
        // The frame: the labels' column (its width from the first frame line), 10 rows.
        const int offset = static_cast<int>(picture[1].find('+')) + 1;
        const int columns = static_cast<int>(picture[1].size()) - offset - 1;
        const int frame_rows = 10;
        std::set<std::pair<int, int>> exact;
        for (int j = 1; j <= n; ++j) {
            if (j == 5000) continue;
            const double f = (j - 1) / double(n - 1);
            exact.insert({frame_rows - 1 - static_cast<int>(std::lround(f * (frame_rows - 1))),
                          static_cast<int>(std::lround(f * (columns - 1)))});
        }
        const std::set<std::pair<int, int>> marked = marked_cells(picture, frame_rows, offset);
        EXPECT_TRUE(cells_near(marked, exact)) << lines_text(picture);
        EXPECT_TRUE(cells_near(exact, marked)) << lines_text(picture);
    }
}

} // namespace

namespace {

// The picture of table T is the same from every kind of data set holding its values: a data
// file (its roles from the file's letters), a range of a longer one (numbered as in the file),
// a plain DATA block, a matrix file (whose CASE field is not drawn).
TEST_F(plot_run, EveryKindOfDataSetGivesThePicture) {
    const std::vector<std::vector<test_cell>> rows = {
        {1.0, 4.0}, {3.0, 2.0}, {2.0, MISSING_VALUE}, {4.0, 0.0}};
    put("F.SVO", data_file_bytes({{"A", "8Y  "}, {"B", "8Y  "}}, rows));
    std::vector<std::vector<test_cell>> longer = rows;
    longer.insert(longer.begin(), {100.0, -7.0});
    longer.push_back({-50.0, 3.0});
    put("G.SVO", data_file_bytes({{"A", "8A  "}, {"B", "8A  "}}, longer));
    put("M.M", matrix_file_bytes({"1", "2", "3", "4"}, {"A", "B"},
                                 {{1, 4}, {3, 2}, {2, MISSING_VALUE}, {4, 0}}, "T"));
    e2e_result r = run(with_table(" PLOT T,30 HEIGHT=10", table_t), {"--columns", "30"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> table_picture = field_from(30);
    ASSERT_FALSE(table_picture.empty());
    const std::vector<std::string> expected(table_picture.begin() + 1, table_picture.end());
    ASSERT_EQ(expected.size(), 9u);
    struct kind_case {
        const char* label;
        std::vector<std::string> lines;
        std::string numbers; // the x labels: the observations' own numbers
    };
    const kind_case cases[] = {
        {"data file", {" PLOT F,30 HEIGHT=10"}, expected[7]},
        {"range of a data file",
         {" PLOT S,30 HEIGHT=10", " DATA S IN G 2 END-1"},
         "    2       3        4       5"},
        {"plain DATA block",
         {" PLOT B,30 HEIGHT=10", " DATA B:(A,B) 1 4 3 2 2 - 4 0 END"},
         expected[7]},
        {"matrix file", {" PLOT M.M,30 HEIGHT=10"}, expected[7]},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.label);
        r = run(c.lines, {"--columns", "30"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> picture = field_from(30);
        ASSERT_EQ(picture.size(), 10u) << lines_text(field);
        std::vector<std::string> wanted = expected;
        wanted[7] = c.numbers;
        EXPECT_EQ(std::vector<std::string>(picture.begin() + 1, picture.end()), wanted)
            << lines_text(picture);
    }
}

} // namespace
