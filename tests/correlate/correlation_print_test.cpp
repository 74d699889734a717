// Unit tests of the correlation table: formats, column blocks and cut names.
#include "modules/correlate/correlation_print.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Collects the lines built for one table.
void lines_collect(const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// A symmetric m x m matrix with element (i, j) = 1 for i = j, else (i + 1 + j + 1) / 100.
std::vector<double> matrix_make(int m) {
    std::vector<double> a(static_cast<size_t>(m) * m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            a[j * m + i] = i == j ? 1.0 : (i + j + 2) / 100.0;
    return a;
}

std::vector<std::string> table_lines(const std::vector<double>& a, int m,
                                     const std::vector<const char*>& names, int width, int len,
                                     int dec) {
    std::vector<std::string> lines;
    EXPECT_EQ(correlation_lines_write(a.data(), m, names.data(), width, len, dec,
                                      "Correlations:", lines_collect, &lines),
              1);
    return lines;
}

TEST(CorrelationPrint, OneBlockWhenAllColumnsFit) {
    // Accuracy 7: columns 8 wide with 4 decimals; 72 columns hold (72 - 11) / 8 = 7 of them.
    std::vector<double> a = matrix_make(3);
    a[1 * 3 + 0] = a[0 * 3 + 1] = -0.5;
    // Names blank-filled as data files hold them; a long name is cut to 7 in the heads and
    // to 10 at the rows.
    std::vector<const char*> names = {"X       ", "Y       ", "LONGNAME1"};
    std::vector<std::string> expected = {
        "Correlations:",
        "             X       Y       LONGNAM",
        " X            1.0000 -0.5000  0.0400",
        " Y           -0.5000  1.0000  0.0500",
        " LONGNAME1    0.0400  0.0500  1.0000",
    };
    EXPECT_EQ(table_lines(a, 3, names, 72, 8, 4), expected);
}

TEST(CorrelationPrint, BlocksRepeatAllRows) {
    struct block_case {
        const char* label;
        int m, width, len, dec;
        std::vector<std::string> expected;
    };
    const std::vector<const char*> names = {"A", "B", "C", "D", "E"};
    const block_case cases[] = {
        // (19 - 5 - 3) / 5 = 2 columns a block: m = 2 * 2 + 1 gives blocks of 2, 2 and 1.
        {"three blocks",
         5,
         19,
         5,
         2,
         {"Correlations:", "             A    B", " A        1.00 0.03", " B        0.03 1.00",
          " C        0.04 0.05", " D        0.05 0.06", " E        0.06 0.07",
          "             C    D", " A        0.04 0.05", " B        0.05 0.06",
          " C        1.00 0.07", " D        0.07 1.00", " E        0.08 0.09", "             E",
          " A        0.06", " B        0.07", " C        0.08", " D        0.09",
          " E        1.00"}},
        // Not even one column fits: one column a block, and the printing still ends.
        {"narrower than a column",
         2,
         4,
         5,
         2,
         {"Correlations:", "             A", " A        1.00", " B        0.03", "             B",
          " A        0.03", " B        1.00"}},
        // Negative decimals (accuracy below 3) print whole numbers.
        {"negative decimals",
         2,
         72,
         3,
         -1,
         {"Correlations:", "         A  B", " A       1  0", " B       0  1"}},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(table_lines(matrix_make(c.m), c.m, names, c.width, c.len, c.dec), c.expected);
    }
}

// Every order 1 .. 12 at every width 1 .. 80, for narrow, ordinary and wide columns: the lines
// built here with printf formats made from len and dec as the table's formats are (" %<len-1>s"
// for a column head, " %-<len+3>s" for a row head, "%<len>.<dec>f" for a number), and the blocks
// cut as consecutive runs of (width - len - 3) / len columns (one when that is below one).
TEST(CorrelationPrint, BlocksForEveryOrderAndWidth) {
    // Data-file names blank-filled to 8, and table labels of 9 characters.
    const char* all_names[] = {"A       ", "BB      ", "CCCCCCCC", "LABELLED9",
                               "E       ", "F       ", "GG      ", "H       ",
                               "IIIIIII ", "J       ", "K       ", "LL      "};
    struct column_case {
        int len, dec;
    };
    const column_case columns[] = {{2, 0}, {5, 2}, {8, 4}, {13, 9}};
    char text[512];
    for (const column_case& c : columns) {
        for (int m = 1; m <= 12; ++m) {
            const std::vector<double> a = matrix_make(m);
            const std::vector<const char*> names(all_names, all_names + m);
            for (int width = 1; width <= 80; ++width) {
                SCOPED_TRACE("len " + std::to_string(c.len) + ", m " + std::to_string(m) +
                             ", width " + std::to_string(width));
                int ncol = (width - c.len - 3) / c.len;
                if (ncol < 1) ncol = 1;
                std::vector<std::string> expected = {"Correlations:"};
                for (int first = 0; first < m; first += ncol) {
                    const int end = first + ncol < m ? first + ncol : m;
                    std::string head(static_cast<size_t>(c.len + 4), ' ');
                    for (int j = first; j < end; ++j) {
                        const std::string cut = std::string(names[j]).substr(0, c.len - 1);
                        snprintf(text, sizeof text, " %*s", c.len - 1, cut.c_str());
                        head += text;
                    }
                    expected.push_back(head);
                    for (int i = 0; i < m; ++i) {
                        const std::string cut = std::string(names[i]).substr(0, c.len + 2);
                        snprintf(text, sizeof text, " %-*s", c.len + 3, cut.c_str());
                        std::string row = text;
                        for (int j = first; j < end; ++j) {
                            snprintf(text, sizeof text, "%*.*f", c.len, c.dec, a[j * m + i]);
                            row += text;
                        }
                        expected.push_back(row);
                    }
                }
                ASSERT_EQ(table_lines(a, m, names, width, c.len, c.dec), expected);
            }
        }
    }
}

TEST(CorrelationPrint, LinesStayWithinAResultLine) {
    // A width far beyond 255 characters still gives lines of at most 255 and covers every
    // column exactly once in each row position.
    const int m = 40;
    std::vector<std::string> storage;
    for (int i = 0; i < m; ++i)
        storage.push_back("V" + std::to_string(i));
    std::vector<const char*> names;
    for (const std::string& s : storage)
        names.push_back(s.c_str());
    std::vector<std::string> lines = table_lines(matrix_make(m), m, names, 2000, 8, 4);
    size_t columns = 0;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 255u);
        if (line.rfind("            ", 0) == 0) columns += (line.size() - 12) / 8;
    }
    EXPECT_EQ(columns, static_cast<size_t>(m));
    EXPECT_EQ(lines.size(), 1u + 2u * (1u + m)); // (255 - 12) / 8 = 30 columns, then 10
}

} // namespace
