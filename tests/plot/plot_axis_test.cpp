// PLOT's axes: the ticks at 1, 2 or 5 times a power of ten, their cells and labels, over
// ordinary, narrow, huge and tiny ranges.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "modules/plot/plot_axis.h"

namespace {

struct tick_case {
    const char* label;
    double lo, hi;
    int cells;
    double spacing;
    int across, whole;
    std::vector<std::string> labels; // the tick labels in order
    std::vector<int> positions;      // their cells
};

TEST(plot_axis, TicksAtRoundNumbers) {
    const tick_case cases[] = {
        // 5 rows over 0 .. 4 a row apart is 1: the step 2 puts ticks 2 rows apart.
        {"rows over a small range", 0, 4, 5, 2, 0, 0, {"0", "2", "4"}, {0, 2, 4}},
        // 26 cells over 1 .. 6: step 1 is 5 cells apart, room for labels of one character.
        {"observation numbers",
         1,
         6,
         26,
         1,
         1,
         1,
         {"1", "2", "3", "4", "5", "6"},
         {0, 5, 10, 15, 20, 25}},
        // 20 cell gaps over 0.1 want a step of at least 3 / 20 * 0.1 = 0.015: 0.02.
        {"narrow range",
         0.95,
         1.05,
         21,
         3,
         0,
         0,
         {"0.96", "0.98", "1.00", "1.02", "1.04"},
         {2, 6, 10, 14, 18}},
        // Zero between negative and positive ticks is written without a sign.
        {"zero among negatives", -1, 1, 5, 2, 0, 0, {"-1", "0", "1"}, {0, 2, 4}},
        // Large numbers take the exponent form with the digits the step needs.
        {"large numbers",
         1e8,
         3e8,
         21,
         3,
         0,
         0,
         {"1.0e+08", "1.5e+08", "2.0e+08", "2.5e+08", "3.0e+08"},
         {0, 5, 10, 15, 20}},
        // The widest range: 2 cells apart over 3e308 wants 3e307 at least: 5e307.
        {"widest range",
         -1.5e308,
         1.5e308,
         21,
         2,
         0,
         0,
         {"-1.5e+308", "-1.0e+308", "-5.0e+307", "0", "5.0e+307", "1.0e+308", "1.5e+308"},
         {0, 3, 7, 10, 13, 17, 20}},
        // Whole steps never go below 1, however many cells.
        {"whole numbers over a short range", 1, 3, 60, 1, 1, 1, {"1", "2", "3"}, {0, 30, 59}},
        // Labels side by side need their width and two blanks: "1000" and "1500" are four
        // wide, 6 cells apart at step 500 over 10 cells; step 200 would be 2.4 apart.
        {"labels that need room",
         1000,
         2500,
         19,
         1,
         1,
         0,
         {"1000", "1500", "2000", "2500"},
         {0, 6, 12, 18}},
        // 3 rows over 10.4 .. 33.9 (mtcars' mpg): two ticks 2 rows apart want a step of 23.5,
        // which holds none; the one tick of step 20 stands in the middle row,
        // (20 - 10.4) / 23.5 * 2 = 0.82.
        {"a single tick in few rows", 10.4, 33.9, 3, 2, 0, 0, {"20"}, {1}},
        // One value widened to 6.3 .. 7.7 over 3 rows: 7 in the middle.
        {"a single value", 6.3, 7.7, 3, 2, 0, 0, {"7"}, {1}},
        // 3 rows over 1 .. 472: step 200 has 200 and 400 0.85 rows apart, and no larger step
        // has a tick within the range; the one of 200 and 400 nearest the middle, 236.5,
        // stands: 200, in row (200 - 1) / 471 * 2 = 0.85.
        {"crowded ticks thinned to one", 1, 472, 3, 2, 0, 0, {"200"}, {1}},
        // Labels side by side: one label needs no room beside another.
        {"a single label across", 1.5, 2.5, 4, 1, 1, 0, {"2"}, {2}},
    };
    for (const tick_case& c : cases) {
        SCOPED_TRACE(c.label);
        plot_axis a;
        ASSERT_EQ(plot_axis_range(&a, c.lo, c.hi), 1);
        const int count = plot_axis_ticks(&a, c.cells, c.spacing, c.across, c.whole);
        ASSERT_EQ(count, static_cast<int>(c.labels.size()));
        for (int k = 0; k < count; ++k) {
            EXPECT_EQ(a.labels[k], c.labels[static_cast<size_t>(k)]) << k;
            EXPECT_EQ(a.positions[k], c.positions[static_cast<size_t>(k)]) << k;
        }
    }
}

TEST(plot_axis, RangesOfOneValueAndBeyond) {
    struct range_case {
        const char* label;
        double lo, hi;
        int result;
        double widened_lo, widened_hi;
        int middle; // the cell of the value among 21
    };
    const range_case cases[] = {
        {"one value", 5, 5, 1, 4.5, 5.5, 10},
        {"zero", 0, 0, 1, -1, 1, 10},
        {"negative zero", -0.0, -0.0, 1, -1, 1, 10},
        {"negative value", -20, -20, 1, -22, -18, 10},
        {"smallest numbers", 5e-324, 5e-324, 1, 5e-324 - 1e-300, 5e-324 + 1e-300, 10},
        // The halves of neighbouring tiny numbers are the same double: one value.
        {"neighbouring tiny numbers", 3 * 5e-324, 4 * 5e-324, 1, 3 * 5e-324 - 1e-300,
         3 * 5e-324 + 1e-300, 10},
        // Nothing lies beyond the largest number: the range ends there.
        {"largest number", 1.7976931348623157e308, 1.7976931348623157e308, 1,
         1.7976931348623157e308 * 0.9, 1.7976931348623157e308, 20},
        {"infinite", -INFINITY, 1, -1, 0, 0, 0},
        {"not a number", NAN, 1, -1, 0, 0, 0},
        {"reversed", 2, 1, -1, 0, 0, 0},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.label);
        plot_axis a;
        ASSERT_EQ(plot_axis_range(&a, c.lo, c.hi), c.result);
        if (c.result != 1) continue;
        EXPECT_DOUBLE_EQ(a.lo, c.widened_lo);
        EXPECT_DOUBLE_EQ(a.hi, c.widened_hi);
        EXPECT_LT(a.lo, a.hi);
        a.cells = 21;
        EXPECT_EQ(plot_axis_cell(&a, c.lo), c.middle);
    }
}

TEST(plot_axis, CellsHoldTheEndsAndClampOutside) {
    plot_axis a;
    ASSERT_EQ(plot_axis_range(&a, -1.7e308, 1.7e308), 1);
    a.cells = 11;
    EXPECT_EQ(plot_axis_cell(&a, -1.7e308), 0);
    EXPECT_EQ(plot_axis_cell(&a, 1.7e308), 10);
    EXPECT_EQ(plot_axis_cell(&a, 0), 5);
    EXPECT_EQ(plot_axis_cell(&a, -INFINITY), 0);
    EXPECT_EQ(plot_axis_cell(&a, INFINITY), 10);
}

} // namespace
