// The rewriting core of DER: the exact results of the combinations, the text helpers and whole
// derivatives, and the bounds on texts and recursion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/derivative/derivative.h"
#include "tests/derivative/derivative_cases.h"

namespace {

// Returns whatever text the call left in the buffer, up to its terminator. The check on the return
// value does not stop the test, so a refused expression is reported by name and then also shows up
// as a wrong result in the caller's comparison.
std::string derivative_of(const std::string& expression, const std::string& variable = "x") {
    std::vector<char> out(derivative_result_size(variable.size()));
    EXPECT_EQ(derivative_expression(expression.c_str(), variable.c_str(), out.data(), out.size()),
              1)
        << expression;
    return out.data();
}

// A stack of the size any expression needs, for the tests that call the rewriting directly.
text_stack stack_whole() {
    // The block is static, so every stack made here works on the same memory. A result that points
    // into it holds only until the next stack is used: copy it to a string first, or give the
    // second stack a block of its own.
    static std::vector<char> block(derivative_stack_size);
    return {block.data(), block.size(), 0};
}

// The text token_replace writes, checked against the length it returns.
std::string replaced(std::string_view text, std::string_view name, std::string_view replacement) {
    // With no buffer and size 0 the call only measures. The length it returns leaves out the
    // terminator, hence the extra character in the buffer below.
    size_t length = token_replace(text, name, replacement, nullptr, 0);
    // Filled with '#' so that a terminator the second call fails to write is noticed at
    // out[length]; a zeroed buffer would hide that.
    std::vector<char> out(length + 1, '#');
    EXPECT_EQ(token_replace(text, name, replacement, out.data(), out.size()), length);
    EXPECT_EQ(out[length], '\0');
    return std::string(out.data(), length);
}

// A count of 0 gives the empty string. The length is the piece's length times count, which the
// tests below use to build texts just inside the 511 character bound, such as 255 times "x+" plus
// "x".
std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(DerivativeExpression, GivesExactResults) {
    for (const derivative_case& c : derivative_cases)
        EXPECT_EQ(derivative_of(c.expression, c.variable), c.result) << c.label;
}

using combination = std::string_view (*)(text_stack*, std::string_view, std::string_view);

// One call of a combination and the exact text it must give. The label names the row when it
// fails; b is empty in the rows for squares, which take a single operand.
struct combination_case {
    const char* label;
    combination apply;
    const char* a;
    const char* b;
    const char* result;
};

// Gives text_square the signature of the two-operand combinations, so that squares can share their
// table and helper. The second operand is ignored.
std::string_view square_of(text_stack* stack, std::string_view a, std::string_view) {
    return text_square(stack, a);
}

// The combination's result as a text of its own.
std::string combined(combination apply, std::string_view a, std::string_view b) {
    text_stack stack = stack_whole();
    // Copied before returning, because the view may lie in the block that the next call's stack
    // overwrites.
    return std::string(apply(&stack, a, b));
}

// Where two rules fit the same operands, the row fixes which one wins: -1 times 0 gives "-0",
// since the rule for -1 on the left is applied before the one for 0 on the right.
TEST(Combination, SimplifiesByRuleOrder) {
    // The rows also fix when an operand gets parentheses. Operators of one level group from the
    // left, so a^b raised to c is written a^b^c, while a raised to b^c needs a^(b^c). A product
    // stays bare as the right operand of * but not of /, where c*d must become (c*d).
    const combination_case cases[] = {
        {"add_zero_left", text_add, "0", "b", "b"},
        {"add_negative", text_add, "a", "-b*c", "a-b*c"},
        {"add_zero_right", text_add, "a", "0", "a"},
        {"add", text_add, "a", "b+c", "a+b+c"},
        {"subtract_zero_right", text_subtract, "a", "0", "a"},
        {"subtract_from_zero_sum", text_subtract, "0", "b+c", "-(b+c)"},
        {"subtract_from_zero_product", text_subtract, "0", "b*c", "-b*c"},
        {"subtract_equal", text_subtract, "a*b", "a*b", "0"},
        {"subtract_sum", text_subtract, "a", "b-c", "a-(b-c)"},
        {"subtract_leading_sign", text_subtract, "a", "-b", "a-(-b)"},
        {"multiply_zero_left", text_multiply, "0", "b", "0"},
        {"multiply_one_left", text_multiply, "1", "b+c", "b+c"},
        {"multiply_minus_one_left", text_multiply, "-1", "b+c", "-(b+c)"},
        {"multiply_minus_one_before_zero", text_multiply, "-1", "0", "-0"},
        {"multiply_zero_right", text_multiply, "a", "0", "0"},
        {"multiply_one_right", text_multiply, "a", "1", "a"},
        {"multiply_minus_one_right", text_multiply, "a*b", "-1", "-a*b"},
        {"multiply_equal_squares", text_multiply, "a+b", "a+b", "(a+b)^2"},
        {"multiply", text_multiply, "a+b", "c/d", "(a+b)*c/d"},
        {"multiply_signed", text_multiply, "2", "-sin(x)", "2*(-sin(x))"},
        {"divide_zero", text_divide, "0", "b", "0"},
        {"divide_by_one", text_divide, "a+b", "1", "a+b"},
        {"divide_by_minus_one", text_divide, "a+b", "-1", "-(a+b)"},
        {"divide_equal", text_divide, "a^2", "a^2", "1"},
        {"divide_product", text_divide, "a-b", "c*d", "(a-b)/(c*d)"},
        {"divide_power", text_divide, "a*b", "c^2", "a*b/c^2"},
        {"power_zero_base", text_power, "0", "b", "0"},
        {"power_one_base", text_power, "1", "b", "1"},
        {"power_zero", text_power, "a", "0", "1"},
        {"power_one", text_power, "a+b", "1", "a+b"},
        {"power_minus_one", text_power, "a*b", "-1", "1/(a*b)"},
        {"power_left_power", text_power, "a^b", "c", "a^b^c"},
        {"power_right_power", text_power, "a", "b^c", "a^(b^c)"},
        {"power_negative", text_power, "a", "-2", "a^(-2)"},
        {"power_product_base", text_power, "a/b", "2", "(a/b)^2"},
        {"square_zero", square_of, "0", "", "0"},
        {"square_one", square_of, "1", "", "1"},
        {"square_minus_one", square_of, "-1", "", "1"},
        {"square_power", square_of, "a^b", "", "a^b^2"},
        {"square_product", square_of, "a*b", "", "(a*b)^2"},
    };
    for (const combination_case& c : cases)
        EXPECT_EQ(combined(c.apply, c.a, c.b), c.result) << c.label;
}

// Operand texts of 492 characters together pass, 493 overflow, whatever the rule would give.
TEST(Combination, OverflowsAtTheLimit) {
    const combination all[] = {text_add, text_subtract, text_multiply, text_divide, text_power};
    for (combination apply : all) {
        // 246 and 246 make exactly 492, so one more character in a crosses the limit.
        std::string a(246, 'a'), b(246, 'b');
        EXPECT_NE(combined(apply, a, b), derivative_overflow_text);
        EXPECT_EQ(combined(apply, a + "a", b), derivative_overflow_text);
        // 1 + 492 = 493 characters overflow although adding 0 would just return b: the lengths are
        // checked before any rule is tried.
        EXPECT_EQ(combined(apply, "0", std::string(492, 'b')), derivative_overflow_text);
    }
    // A square counts its operand once, not twice, and the "^2" it appends is not counted, so 492
    // characters pass and give a text of 494.
    EXPECT_EQ(combined(square_of, std::string(492, 'a'), ""), std::string(492, 'a') + "^2");
    EXPECT_EQ(combined(square_of, std::string(493, 'a'), ""), derivative_overflow_text);
}

// Level 1 is a sum or a leading sign, 2 a product or quotient, 3 a power and 4 an operand that
// never needs parentheses. Operators inside parentheses do not count, so sin(a-b) is 4. The last
// two rows pin unbalanced texts: after an unmatched ')' a * still sets the level, a + does not.
TEST(TextLevel, FollowsDepthAndOperators) {
    const struct {
        const char* text;
        int level;
    } cases[] = {
        {"-a", 1},    {"a*b-c", 1},    {"a*(b+c)", 2}, {"a^b/c", 2}, {"(a+b)^2", 3},
        {"(a+b)", 4}, {"sin(a-b)", 4}, {"a", 4},       {"a)*b", 2},  {"a)+b", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_level(c.text), c.level) << c.text;
}

// The result is the index of the operator at which the text is split, or a negative-case code.
// Taking the rightmost one makes equal levels group from the left: a+b-c splits at 3 into a+b and
// c. A leading sign is never the split, so -a*b gives 2. Only the overall count of parentheses
// decides about an error: a)+(b has one of each and still splits at 2.
TEST(OperatorMainFind, TakesRightmostOfLowestLevel) {
    const struct {
        const char* text;
        int result;
    } cases[] = {
        {"a+b-c", 3},
        {"-a", operator_none},
        {"-a*b", 2},
        {"a*b^c", 1},
        {"a^b^c", 3},
        {"(a+b)*c", 5},
        {"a/(b-c)", 1},
        {"f(a+b)", operator_none},
        {"a)+(b", 2},
        {"a)", operator_open_missing},
        {"(a+b", operator_close_missing},
        {"", operator_none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(operator_main_find(c.text), c.result) << c.text;
}

// A first '(' and a last ')' are not enough, they must match each other: (a)+(b) stays whole, and
// ((a)*(b)) loses one pair and then stops. Unbalanced texts come back unchanged, and "()" becomes
// empty.
TEST(ParenthesesStrip, DropsOnlyEnclosingPairs) {
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"((a))", "a"}, {"(a)+(b)", "(a)+(b)"},   {"((a)", "((a)"}, {"(a))", "(a))"}, {"()", ""},
        {"(", "("},     {"((a)*(b))", "(a)*(b)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parentheses_strip(c.text), c.result) << c.text;
}

// A name next to a letter, digit or underscore is part of a longer operand and stays, as in max,
// 2x and x_1. The marker @ can itself be the name, which is how a marked result gets its variable
// back. An empty name replaces nothing.
TEST(TokenReplace, ReplacesWholeOperandsOnly) {
    const struct {
        const char* text;
        const char* name;
        const char* replacement;
        const char* result;
    } cases[] = {
        {"x*max(x)+2x", "x", "@", "@*max(@)+2x"},
        {"xx+x", "x", "@", "xx+@"},
        {"exp(x)", "x", "@", "exp(@)"},
        {"ab^ab", "ab", "@", "@^@"},
        {"x_1+x", "x", "@", "x_1+@"},
        {"OVERFLOW(@)", "@", "speed", "OVERFLOW(speed)"},
        {"x+x", "", "@", "x+x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaced(c.text, c.name, c.replacement), c.result) << c.text;
}

// The decrement has to work on the digits as text, since 100000000000000000000 does not fit 64
// bits. The result is normalised: 007 gives 6, +0 and -0 both give -1. The number of digits can
// shrink (10 to 9) or grow (-99 to -100).
TEST(IntegerText, RecognisesAndDecrements) {
    const struct {
        const char* text;
        int integer;
        const char* decremented;
    } cases[] = {
        {"3", 1, "2"},       {"10", 1, "9"},
        {"1", 1, "0"},       {"0", 1, "-1"},
        {"-0", 1, "-1"},     {"+0", 1, "-1"},
        {"-2", 1, "-3"},     {"-99", 1, "-100"},
        {"007", 1, "6"},     {"100000000000000000000", 1, "99999999999999999999"},
        {"", 0, nullptr},    {"-", 0, nullptr},
        {"2.5", 0, nullptr}, {"1e3", 0, nullptr},
        {"+-1", 0, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integer_text_is(c.text), c.integer) << c.text;
        // Rows that are not integers hold a null pointer in decremented, which must not be
        // compared as a text.
        if (c.integer) {
            text_stack stack = stack_whole();
            EXPECT_EQ(integer_text_decrement(&stack, c.text), c.decremented) << c.text;
        }
    }
}

// An expression or variable has at most 511 characters; a longer one is refused, never cut.
TEST(DerivativeExpression, RefusesTextsOverTheBound) {
    std::string longest = repeated("x+", 255) + "x"; // 511 characters
    ASSERT_EQ(longest.size(), 511u);
    std::vector<char> out(derivative_result_size(511));
    // The derivative of the first n terms is n ones, 2n-1 characters. Adding the next 1 passes
    // while 2n is at most 492, so 247 ones (493 characters) are reached and the 248th term
    // overflows. The remaining 256 - 248 = 8 terms give the eight "+1" expected below.
    EXPECT_EQ(derivative_expression(longest.c_str(), "x", out.data(), out.size()), 1);
    // 1+1+... overflows when it reaches the limit; the later terms are added to OVERFLOW(x).
    EXPECT_STREQ(out.data(), "OVERFLOW(x)+1+1+1+1+1+1+1+1");

    std::string too_long = longest + "1";
    // A refusal also empties the buffer, so the previous result cannot be mistaken for this one.
    EXPECT_EQ(derivative_expression(too_long.c_str(), "x", out.data(), out.size()), -1);
    EXPECT_STREQ(out.data(), "");

    // The bound is inclusive for the variable too: 511 characters work, 512 are refused, and so is
    // an empty name.
    std::string name(511, 'v');
    EXPECT_EQ(derivative_expression(name.c_str(), name.c_str(), out.data(), out.size()), 1);
    EXPECT_STREQ(out.data(), "1");
    EXPECT_EQ(derivative_expression("x", (name + "v").c_str(), out.data(), out.size()), -1);
    EXPECT_EQ(derivative_expression("x", "", out.data(), out.size()), -1);
}

// A result that does not fit the buffer is cut and reported; the buffer stays terminated.
TEST(DerivativeExpression, CutsResultToBuffer) {
    // Room for two characters and the terminator, so only "3*" of the result is left.
    char out[3];
    EXPECT_EQ(derivative_expression("x^3", "x", out, sizeof out), -1);
    EXPECT_STREQ(out, "3*");
    EXPECT_EQ(derivative_expression("x^3", "x", out, 0), -1);
}

// Every @ of a result may become the variable: the documented size holds a result that grows
// far past derivative_result_max characters.
TEST(DerivativeExpression, ResultSizeHoldsLongVariable) {
    std::string name(100, 'v');
    // Five names and four ^ make 504 characters, still under the bound of 511 for an expression.
    std::string expression = name + "^" + name + "^" + name + "^" + name + "^" + name;
    std::string x_result = derivative_of("x^x^x^x^x");
    std::string expected = replaced(x_result, "x", name);
    // Without this the result might fit an ordinary buffer and the test would show nothing about
    // the larger size.
    ASSERT_GT(expected.size(), static_cast<size_t>(derivative_result_max));
    EXPECT_EQ(derivative_of(expression, name), expected);
}

// Deep nesting and long operator chains stay within the stack and the result bound.
TEST(DerivativeExpression, SurvivesPathologicalTexts) {
    const std::string texts[] = {
        std::string(255, '(') + "x" + std::string(255, ')'),
        std::string(511, '('),
        std::string(511, ')'),
        repeated("-(", 127) + "x" + std::string(127, ')'),
        repeated("f(", 170) + "x" + std::string(170, ')'),
        repeated("x*", 255) + "x",
        repeated("x/", 255) + "x",
        repeated("x^", 255) + "x",
        repeated("x-", 255) + "x",
        repeated("-", 510) + "x",
        repeated("(x", 255) + "x",
        repeated("x)", 255) + "x",
        repeated("x)(", 170),
        repeated("@", 511),
    };
    for (const std::string& text : texts) {
        ASSERT_LE(text.size(), 511u);
        text_stack stack = stack_whole();
        // marked_differentiate expects the variable already written as @. The replacement keeps
        // the length, so the bound checked above still holds.
        std::string marked_text = replaced(text, "x", "@");
        std::string_view marked = marked_differentiate(&stack, marked_text);
        EXPECT_LE(marked.size(), static_cast<size_t>(derivative_result_max)) << text.substr(0, 20);
        // Once the call returns, at most the result itself may remain on the stack; anything more
        // would be intermediate text that was not released.
        EXPECT_LE(stack.top, marked.size()) << text.substr(0, 20);
    }
    EXPECT_EQ(derivative_of(std::string(255, '(') + "x" + std::string(255, ')')), "1");
    text_stack stack = stack_whole();
    // Called directly, the rewriting answers a text over the bound with the overflow text, where
    // derivative_expression returns -1.
    EXPECT_EQ(marked_differentiate(&stack, std::string(512, '@')), derivative_overflow_text);
}

// The longest results: operand texts of 492 characters together are combined, 493 become
// OVERFLOW. D(log(x+x+b...)) is (1+1)/(x+x+b...), which has derivative_result_max characters
// when the argument has 489; D(f...(x+x)) is f...'(x+x)*(1+1).
TEST(DerivativeExpression, GivesLongestResultsAndOverflowsPastThem) {
    // 4 + 485 = 489 characters. With the 3 of "1+1" the operands make 492, and the quotient has 7
    // + 489 + 1 = 497.
    const std::string sum = "x+x+" + std::string(485, 'b');
    const std::string longest = "(1+1)/(" + sum + ")";
    ASSERT_EQ(longest.size(), static_cast<size_t>(derivative_result_max));
    EXPECT_EQ(derivative_of("log(" + sum + ")"), longest);
    EXPECT_EQ(derivative_of("log(" + sum + "b)"), "OVERFLOW(x)");
    // Combined further, even with a 0 that would add nothing, the longest result overflows.
    EXPECT_EQ(derivative_of("ln(" + sum + ")+(x+x)"), "OVERFLOW(x)");
    // OVERFLOW(x) is an ordinary operand to later steps: adding the derivative of x overflows, and
    // the final -x then appends "-1" to it.
    EXPECT_EQ(derivative_of("ln(" + sum + ")+x-x"), "OVERFLOW(x)-1");

    // The factor f...'(x+x) has 483 + 1 + 5 = 489 characters, again 492 with "1+1". One more f
    // makes 493.
    const std::string name(483, 'f');
    EXPECT_EQ(derivative_of(name + "(x+x)"), name + "'(x+x)*(1+1)");
    EXPECT_EQ(derivative_of(name + "f(x+x)"), "OVERFLOW(x)");
}

// A stack too small for the work gives OVERFLOW(@) as the whole result, never a cut or
// simplified-away text, and nothing is written past the block (each block is exactly the size
// given, for the sanitizers to see).
TEST(MarkedDifferentiate, TooSmallStackOverflowsWithoutCutting) {
    const char* const texts[] = {"@*@*@", "sin(@)*exp(@^2)/(@+1)", "f(@^@)-(-@)^3", "@^1000"};
    for (const char* text : texts) {
        text_stack whole = stack_whole();
        const std::string expected(marked_differentiate(&whole, text));
        // The reference must be free of overflow itself, or a result cut short by a small stack
        // could not be told from the whole one.
        ASSERT_EQ(expected.find("OVERFLOW"), std::string::npos) << text;
        size_t smallest_whole = 0; // the smallest stack that gives the whole result
        // Tries every size upward from 0 and stops at the first that gives the whole result, so
        // each smaller size has been seen to overflow cleanly.
        for (size_t size = 0; size <= 4 * expected.size() + 64 && smallest_whole == 0; ++size) {
            std::vector<char> block(size);
            text_stack stack{block.data(), block.size(), 0};
            const std::string result(marked_differentiate(&stack, text));
            EXPECT_LE(stack.top, size) << text;
            if (result == expected) {
                smallest_whole = size;
                continue;
            }
            EXPECT_EQ(result, derivative_overflow_text) << text << " on " << size << " bytes";
            // The overflow text does not live in the block, which is why even a stack of 0 bytes
            // can return it and nothing stays allocated.
            EXPECT_EQ(stack.top, 0u) << text << " on " << size << " bytes";
        }
        EXPECT_GT(smallest_whole, 0u) << text;
    }
    std::vector<char> none;
    text_stack empty{none.data(), 0, 0};
    EXPECT_EQ(marked_differentiate(&empty, "@*@*@"), derivative_overflow_text);
}

// derivative_stack_size holds the work on the deepest and widest texts: a stack four times as
// large gives the same results.
TEST(MarkedDifferentiate, StackSizeHoldsDeepestWork) {
    const std::string texts[] = {
        repeated("-(", 170) + "@" + std::string(170, ')'),
        repeated("-(@*", 102) + "@" + std::string(102, ')'),
        repeated("@^@*", 127) + "@",
        repeated("@*sin(@)+", 56),
        repeated("(@*@)/", 85) + "@",
        repeated("f(", 170) + "@" + std::string(170, ')'),
        repeated("@+", 255) + "@",
    };
    // A block of its own, because both results are compared as views and must be intact at the
    // same time; a second stack_whole would overwrite the first.
    std::vector<char> large(4 * derivative_stack_size);
    for (const std::string& text : texts) {
        ASSERT_LE(text.size(), static_cast<size_t>(derivative_text_max));
        text_stack whole = stack_whole();
        text_stack larger{large.data(), large.size(), 0};
        // Running out of stack turns the whole result into OVERFLOW(@), so a standard stack that
        // is too small shows up as a difference from the larger one.
        EXPECT_EQ(marked_differentiate(&whole, text), marked_differentiate(&larger, text))
            << text.substr(0, 20);
    }
}

} // namespace
