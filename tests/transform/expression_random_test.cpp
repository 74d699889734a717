// Random arithmetic expressions (operators, parentheses, unary minus, numbers with exponents,
// lags, MAX and MIN, functions of one argument) evaluated by VAR's evaluator and by an
// independent evaluator of the same language written here: a recursive descent over the text
// with one precedence level per operator, every operator left-associative, a leading minus
// belonging to its operand, and missing values passed on. Both work in doubles with the same
// operations in the same order, so their results must be equal to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/transform/transform_support.h"

namespace {

// Checks the evaluator against a second implementation on 3000 generated texts. The generator
// builds a text by mutual recursion of expression() and operand(), and the reference reads that
// same text for one observation, taking field values straight from the table below. The test
// writes this table into a data file for the evaluator, so both sides see the same cells. A
// reference that has divided by zero must be matched by a failed evaluation; otherwise the two
// values are compared. A change to the language has to be made in the reference too, and in the
// generator if new forms are to be tried.
constexpr int observations = 6;
// The order matches the columns of field_values and the indices in reference::field, so the three
// must change together.
const char* const field_names[] = {"A", "B", "X1"};
// One row per observation, one column per field. The missing cells and the zero make lags, missing
// operands and division by zero turn up in the random texts.
const double field_values[observations][3] = {
    {1.5, -2, 0.25}, {3, 7.5, MISSING_VALUE}, {-0.5, 0, 12},
    {2, 1e-3, -4},   {10, 2.5, 0.75},         {MISSING_VALUE, -1, 6},
};

// The language's semantics, written again from its description.
struct reference {
    // A reference, not a copy: the string must outlive this object.
    const std::string& t;
    int j;
    // Next character to read; every reading method leaves it just after what it consumed.
    size_t p = 0;
    // Set by a division by zero and never cleared; once it is set, the returned value means
    // nothing.
    bool failed = false;

    static bool missing(double x) { return x == MISSING_VALUE; }

    // Observations count from 1, so A[-1] in observation 1 gives k = 0 and is missing. Any name
    // other than A or B is read as X1, which holds only because the generator writes no others.
    double field(const std::string& name, int lag) {
        int f = name == "A" ? 0 : name == "B" ? 1 : 2;
        int k = j + lag;
        return k < 1 || k > observations ? MISSING_VALUE : field_values[k - 1][f];
    }

    // A result that is not a number is missing.
    static double defined(double x) { return std::isnan(x) ? MISSING_VALUE : x; }

    // Missing operands are tested before the arithmetic, so a missing value divided by zero is
    // missing and does not set failed.
    double apply(char op, double x, double y) {
        if (missing(x) || missing(y)) return MISSING_VALUE;
        return defined(arithmetic(op, x, y));
    }

    double arithmetic(char op, double x, double y) {
        switch (op) {
        case '+':
            return x + y;
        case '-':
            return x - y;
        case '*':
            return x * y;
        case '/':
            if (y == 0) failed = true;
            return y == 0 ? 0 : x / y;
        default: {
            // Whole powers from 0 to 9 are multiplied out, because std::pow may differ in the last
            // bit and the comparison allows no tolerance. 2^3 is 1*2*2*2, while 2^10 goes to
            // std::pow.
            if (y >= 0 && y < 10 && y == std::floor(y)) {
                double r = 1;
                for (int k = 0; k < static_cast<int>(y); ++k)
                    r *= x;
                return r;
            }
            return std::pow(x, y);
        }
        }
    }

    // Level 0 stands for anything that is not an operator, such as a comma or a closing
    // parenthesis; as lowest is at least 1, it ends the loop in expression().
    static int level(char c) {
        return c == '+' || c == '-' ? 1 : c == '*' || c == '/' ? 2 : c == '^' ? 3 : 0;
    }

    // expression at level: operand { operator-of-level>=lowest expression-at-level+1 }
    double expression(int lowest = 1) {
        double x = operand();
        while (p < t.size() && level(t[p]) >= lowest && !failed) {
            char op = t[p++];
            // Asking for one level more on the right makes equal operators group to the left: in
            // 10-4-3 the right side of the first minus stops at 4, giving 6, and the loop then
            // takes 3 away.
            double y = expression(level(op) + 1);
            x = apply(op, x, y);
        }
        return x;
    }

    // Reads from "(" through the matching ")". After a failure expression() returns before the
    // next operator, and this loop steps over that operator as it would a comma, so reading still
    // reaches the parenthesis.
    std::vector<double> arguments() {
        std::vector<double> values;
        ++p; // "("
        for (;;) {
            values.push_back(expression());
            if (t[p++] == ')') return values;
        }
    }

    double function(const std::string& name, const std::vector<double>& x) {
        // Missing values are compared here like ordinary numbers, unlike in the functions of one
        // argument below.
        if (name == "MAX" || name == "MIN") {
            double v = x[0];
            for (double a : x)
                if (name == "MAX" ? a > v : a < v) v = a;
            return v;
        }
        if (missing(x[0])) return MISSING_VALUE;
        // Missing where the function is not defined or its value is not a number.
        return defined(function_value(name, x[0]));
    }

    // Infinite results, such as EXP of a large number, stay as they are; only a NaN is turned into
    // a missing value by the caller.
    static double function_value(const std::string& name, double x) {
        if (name == "SQR") return x < 0 ? MISSING_VALUE : std::sqrt(x);
        if (name == "LOG") return x > 0 ? std::log(x) : MISSING_VALUE;
        if (name == "EXP") return std::exp(x);
        if (name == "ABS") return std::fabs(x);
        if (name == "INT") return std::floor(x);
        if (name == "SIN") return std::sin(x);
        if (name == "ARCTAN") return std::atan(x);
        return x > 0 ? 1 : x < 0 ? -1 : 0; // SGN
    }

    // operand: ["-"] (number | "(" expression ")" | name "(" arguments ")" | name ["[" e "]"])
    double operand() {
        // The sign is taken before any operator is seen, so it binds tighter than ^.
        bool negative = p < t.size() && t[p] == '-';
        if (negative) ++p;
        double x;
        if (isdigit(static_cast<unsigned char>(t[p])) || t[p] == '.') {
            size_t q = p;
            while (q < t.size() && (isdigit(static_cast<unsigned char>(t[q])) || t[q] == '.'))
                ++q;
            if (q < t.size() && t[q] == 'E') {
                q += (t[q + 1] == '-' || t[q + 1] == '+') ? 2 : 1;
                while (q < t.size() && isdigit(static_cast<unsigned char>(t[q])))
                    ++q;
            }
            x = std::strtod(t.substr(p, q - p).c_str(), nullptr);
            p = q;
        } else if (t[p] == '(') {
            // A plain group is read as an argument list of one.
            x = arguments()[0];
        } else {
            size_t q = p;
            while (q < t.size() && isalnum(static_cast<unsigned char>(t[q])))
                ++q;
            std::string name = t.substr(p, q - p);
            p = q;
            if (p < t.size() && t[p] == '(') {
                x = function(name, arguments());
            } else if (p < t.size() && t[p] == '[') {
                // The first "]" closes the lag because brackets do not nest. The text inside gets
                // its own reader for the same observation, and its failure is carried over.
                size_t close = t.find(']', p);
                std::string inside = t.substr(p + 1, close - p - 1);
                reference r{inside, j};
                double k = r.expression();
                failed = failed || r.failed;
                p = close + 1;
                // Limited before the cast, since converting a double outside int's range is
                // undefined. The cast cuts towards zero: X1-11 with X1 0.25 is -10.75 and gives
                // lag -10.
                int lag =
                    std::isnan(k) ? 0 : static_cast<int>(std::fmax(-32768, std::fmin(32767, k)));
                x = field(name, lag);
            } else {
                x = field(name, 0);
            }
        }
        // A missing value keeps its sign, or missing() would no longer recognise it.
        return negative && !missing(x) ? -x : x;
    }
};

// Random texts of the language, at most 255 characters.
struct generator {
    std::mt19937 random;
    // Gives 0 to n-1; n must be positive.
    int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    std::string number() {
        static const char* const forms[] = {"2",   "3",   "0.5", "10",   "1.5E-1",
                                            "2E2", ".25", "7",   "4E+0", "1.25"};
        return forms[pick(10)];
    }
    std::string operand(int depth) {
        std::string minus = pick(5) == 0 ? "-" : "";
        // Beyond depth 3 only numbers and fields are drawn, which ends the recursion.
        int kind = depth > 3 ? pick(2) : pick(6);
        switch (kind) {
        case 0:
            return minus + number();
        case 1: {
            std::string name = field_names[pick(3)];
            if (pick(3) == 0) name += "[" + std::string(pick(2) ? "-" : "") + "1]";
            return minus + name;
        }
        case 2:
            return minus + "(" + expression(depth + 1) + ")";
        case 3: {
            std::string name = pick(2) ? "MAX" : "MIN";
            std::string text = name + "(" + expression(depth + 1);
            // Runs one to three times, so MAX and MIN get two to four arguments.
            for (int k = pick(3); k >= 0; --k)
                text += "," + expression(depth + 1);
            return minus + text + ")";
        }
        case 4: {
            static const char* const names[] = {"SQR", "LOG", "EXP",    "ABS",
                                                "INT", "SIN", "ARCTAN", "SGN"};
            return minus + names[pick(8)] + "(" + expression(depth + 1) + ")";
        }
        default: {
            // A lag by an expression (brackets do not nest).
            static const char* const lags[] = {"B", "-1", "1", "X1-11", "(A+0.5)*2", "MAX(-1,B)"};
            return minus + field_names[pick(3)] + "[" + lags[pick(6)] + "]";
        }
        }
    }
    std::string expression(int depth) {
        std::string text = operand(depth);
        // Up to three operators follow the first operand, but at most one below depth 2, to hold
        // down the length.
        for (int k = pick(depth > 2 ? 2 : 4); k > 0; --k)
            text += std::string(1, "+-*/^"[pick(5)]) + operand(depth);
        return text;
    }
};

using expression_random = transform_test;

TEST_F(expression_random, agrees_with_an_independent_evaluation) {
    std::vector<std::vector<test_cell>> rows;
    for (const auto& row : field_values)
        rows.push_back({row[0], row[1], row[2]});
    const std::string bytes =
        data_file_bytes({{"A", "8A  "}, {"B", "8A  "}, {"X1", "8A  "}}, rows, {8, 4, 2, 16});
    ASSERT_EQ(prepare(" VAR Z TO D", {}, bytes), 1);
    generator g{std::mt19937(20240611)};
    int compared = 0, failures = 0;
    while (compared < 3000) {
        std::string text = g.expression(0);
        // The evaluator refuses longer texts; they are dropped before being counted, so 3000 are
        // really compared.
        if (text.size() > 255) continue;
        const int j = 1 + g.pick(observations);
        reference r{text, j};
        const double expected = r.expression();
        evaluation e = evaluate(text, j);
        ++compared;
        if (r.failed) {
            EXPECT_EQ(e.result, -1) << text << " in " << j;
            ++failures;
            continue;
        }
        ASSERT_EQ(e.result, 1) << text << " in " << j << ": " << e.shown;
        ASSERT_TRUE(same_value(e.x, expected))
            << text << " in " << j << ": " << e.x << " against " << expected;
    }
    // Some texts divide by zero; most give a value.
    EXPECT_LT(failures, compared / 4);
}

} // namespace
