// Number formatting: the width-fitted form, the empty format, printf formats and pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kit/frame/number_format.h"

namespace {

TEST(number_format_test, convert_by_format) {
    struct {
        double x;
        const char* format;
        const char* text;
        int result;
    } cases[] = {
        // The empty format: shortest exact form.
        {0.5, "", "0.5", 1},
        {0.000123, "", "0.000123", 1},
        {123.5, "", "123.5", 1},
        {1e-20, "", "1e-20", 1},
        {1e-14, "", "0.00000000000001", 1},
        {-0.25, "", "-0.25", 1},
        {0, "", "0", 1},
        {1, "", "1", 1},
        {2.0 / 3, "", "0.66666666666667", 1},
        {123456789012345678.0, "", "1.2345678901235e+17", 1},
        // Pictures: width = length, decimals = characters after the first ".".
        {-12345.678, "###.##", "-12345.68", -1},
        {3.14159, "##.###", " 3.142", 1},
        {2.6, "###", "  3", 1},
        {-2.6, "##", "-3", 1},
        // printf's conventions: a negative value that rounds to zero keeps its sign.
        {-0.0004, "#.##", "-0.00", -1},
        {-0.0004, "##.##", "-0.00", 1},
        {1.5, "#.#.#", "1.500", 1},
        {0.25, "....", "0.250", -1},
        // printf formats with one floating conversion.
        {0.0001, "%g", "0.0001", 1},
        {3.14159, "%8.3f", "   3.142", 1},
        {1, "%e", "1.000000e+00", 1},
        {12.5, "%.1f%%", "12.5%", 1},
        {12.5, "%%x=%-6.1lf|", "%x=12.5  |", 1},
        // A format without a conversion leaves the value unused.
        {1, "%%", "%", 1},
        {7, "%% of 7", "% of 7", 1},
        // Formats that would not read a double are refused.
        {1, "%s", "", -1},
        {1, "%d", "", -1},
        {1, "%n", "", -1},
        {1, "%g %g", "", -1},
        {1, "%*g", "", -1},
        {1, "%Lg", "", -1},
        {1, "%", "", -1},
        {1, "%99999g", "", -1},
    };
    for (const auto& c : cases) {
        char buffer[64];
        EXPECT_EQ(number_convert(c.x, c.format, buffer), c.result) << c.format << " " << c.x;
        EXPECT_STREQ(buffer, c.text) << c.format << " " << c.x;
    }
}

TEST(number_format_test, fitted_to_a_width) {
    struct {
        double x;
        int width;
        const char* text;
        int result;
    } cases[] = {
        {0, 8, " 0.00000", 1},
        {-5, 2, "-5", 1},
        {-50, 3, "-50", 1},
        {123.456, 10, " 123.45600", 1},
        {0.5, 10, " 0.5000000", 1},
        {7.25, 10, " 7.2500000", 1},
        {123456789, 10, " 123456789", 1},
        {1234567890, 10, "1.23457e+09", 1},
        {123456789, 8, "1.23457e+08", 1},
        {1.4, 3, "  1", 1},
        {-99.9, 3, "-100", -1},
        {0.001, 1, "0.001", 1},
        {INFINITY, 8, "inf", 1},
        {1e306, 12, "1e+306", 1},
        // A value other than 0 that the fixed form would show as zeros takes the "%g" form.
        {3.2e-9, 9, "  3.2e-09", 1},
        {-4e-8, 9, "   -4e-08", 1},
        {1.95e-280, 9, "1.95e-280", 1},
        {0.4, 3, "0.4", 1},
        {-0.3, 2, "-0.3", 1},
        {-1e-20, 8, "  -1e-20", 1},
        {4.9e-7, 9, "  4.9e-07", 1},
        {5.1e-7, 9, " 0.000001", 1},
        {-5e-6, 8, "-0.00001", 1},
        {0.00001, 8, " 0.00001", 1},
    };
    for (const auto& c : cases) {
        char buffer[32];
        EXPECT_EQ(number_format(c.x, c.width, buffer), c.result) << c.x << " " << c.width;
        EXPECT_STREQ(buffer, c.text) << c.x << " " << c.width;
    }
}

TEST(number_format_test, pairs_round_as_their_sum) {
    // hi + lo rounded once: a double on a rounding boundary of the printed digits (0.125 to two
    // decimals, 2.5 to none) takes the side its remainder lies on; elsewhere the remainder
    // changes nothing.
    struct {
        double hi, lo;
        int width, decimals; // decimals < 0: number_format_pair
        const char* text;
    } cases[] = {
        {0.125, 0, 4, 2, "0.12"},
        {0.125, 1e-20, 4, 2, "0.13"},
        {0.125, -1e-20, 4, 2, "0.12"},
        {-0.125, -1e-20, 5, 2, "-0.13"},
        {2.5, 1e-17, 2, 0, " 3"},
        {2.5, -1e-17, 2, 0, " 2"},
        {0.3, 1e-18, 6, 3, " 0.300"},
        {0.125, 1e-20, 5, -1, " 0.13"},
        {0.125, -1e-20, 5, -1, " 0.12"},
        {7.25, 1e-16, 10, -1, " 7.2500000"},
        {1234567890, 0.5, 10, -1, "1.23457e+09"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        if (c.decimals >= 0)
            number_fixed_pair(c.hi, c.lo, c.width, c.decimals, buffer, sizeof buffer);
        else
            number_format_pair(c.hi, c.lo, c.width, buffer);
        EXPECT_STREQ(buffer, c.text) << c.hi << " + " << c.lo;
    }
}

TEST(number_format_test, text_is_cut_at_the_buffer) {
    char buffer[32];
    // The whole text would be 301 digits, a point and 6 decimals, 308 characters; the buffer holds
    // 31 and the terminator.
    EXPECT_EQ(number_convert(1e300, "%f", buffer), -1);
    EXPECT_EQ(std::strlen(buffer), 31u);
    EXPECT_EQ(number_convert(1e300, "##.#", buffer), -1);
    EXPECT_EQ(std::strlen(buffer), 31u);
    EXPECT_EQ(number_format(5, 40, buffer), -1);
    // The full text would be 40 wide: a blank, the 5, the point and 37 zeros. The 31 characters
    // kept include 28 of the zeros.
    EXPECT_EQ(std::string(buffer), " 5." + std::string(28, '0'));
    // The limit follows the size of the array passed: 4 bytes hold 3 characters and the
    // terminator, so 0.125 ends as 0.1.
    char small[4];
    EXPECT_EQ(number_convert(0.125, "", small), -1);
    EXPECT_STREQ(small, "0.1");
}

} // namespace
