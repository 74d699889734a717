// DER is a derivative: for random expressions of + - * / ^, parentheses and the named functions,
// the derivative text, evaluated, agrees with a central difference of the expression.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "modules/derivative/derivative.h"

namespace {

// A small evaluator of the texts DER reads and writes: a leading sign of a sum means 0 - ...,
// operators of one level group from the left (^ included), name(argument) applies a function.
struct evaluation {
    std::string_view text;
    size_t at = 0;
    double x = 0;
    bool failed = false;
};

double evaluation_sum(evaluation* e);

char evaluation_peek(const evaluation* e) {
    return e->at < e->text.size() ? e->text[e->at] : 0;
}

double function_apply(std::string_view name, double u, bool* known) {
    *known = true;
    if (name == "sin") return std::sin(u);
    if (name == "cos") return std::cos(u);
    if (name == "tan") return std::tan(u);
    if (name == "exp") return std::exp(u);
    if (name == "log" || name == "ln") return std::log(u);
    if (name == "sqrt" || name == "sqr") return std::sqrt(u);
    if (name == "arctan" || name == "atn") return std::atan(u);
    *known = false;
    return 0;
}

// atom: number | name | name "(" sum ")" | "(" sum ")"
double evaluation_atom(evaluation* e) {
    char c = evaluation_peek(e);
    if (c == '(') {
        ++e->at;
        double v = evaluation_sum(e);
        if (evaluation_peek(e) != ')') e->failed = true;
        ++e->at;
        return v;
    }
    size_t start = e->at;
    if ((c >= '0' && c <= '9') || c == '.') {
        while ((evaluation_peek(e) >= '0' && evaluation_peek(e) <= '9') ||
               evaluation_peek(e) == '.')
            ++e->at;
        return std::stod(std::string(e->text.substr(start, e->at - start)));
    }
    while (std::isalpha(static_cast<unsigned char>(evaluation_peek(e))))
        ++e->at;
    std::string_view name = e->text.substr(start, e->at - start);
    if (evaluation_peek(e) == '(') {
        ++e->at;
        double u = evaluation_sum(e);
        if (evaluation_peek(e) != ')') e->failed = true;
        ++e->at;
        bool known = false;
        double v = function_apply(name, u, &known);
        if (!known) e->failed = true;
        return v;
    }
    if (name == "x") return e->x;
    if (name == "a") return 1.7;
    if (name == "b") return 0.6;
    e->failed = true;
    return 0;
}

// power: atom { "^" atom }
double evaluation_power(evaluation* e) {
    double v = evaluation_atom(e);
    while (evaluation_peek(e) == '^') {
        ++e->at;
        v = std::pow(v, evaluation_atom(e));
    }
    return v;
}

// product: power { ("*" | "/") power }
double evaluation_product(evaluation* e) {
    double v = evaluation_power(e);
    for (char c = evaluation_peek(e); c == '*' || c == '/'; c = evaluation_peek(e)) {
        ++e->at;
        double w = evaluation_power(e);
        v = c == '*' ? v * w : v / w;
    }
    return v;
}

// sum: [sign] product { ("+" | "-") product }, a leading sign standing after a 0
double evaluation_sum(evaluation* e) {
    char first = evaluation_peek(e);
    double v = first == '+' || first == '-' ? 0 : evaluation_product(e);
    for (char c = evaluation_peek(e); c == '+' || c == '-'; c = evaluation_peek(e)) {
        ++e->at;
        double w = evaluation_product(e);
        v = c == '+' ? v + w : v - w;
    }
    return v;
}

// Evaluates the whole text at x; NaN when it does not parse.
double text_evaluate(std::string_view text, double x) {
    evaluation e{text, 0, x, false};
    double v = evaluation_sum(&e);
    if (e.failed || e.at != text.size()) return std::nan("");
    return v;
}

// A random expression with the level of its main operator, printed with only the parentheses
// its structure needs (and a leading sign always in parentheses below the top).
struct generated {
    std::string text;
    int level;
};

generated expression_generate(std::mt19937* random, int depth) {
    static const char* const leaves[] = {"x", "x", "x", "2", "3", "0.5", "1.5", "a", "b"};
    static const char* const functions[] = {"sin", "cos",  "tan", "exp",    "log",
                                            "ln",  "sqrt", "sqr", "arctan", "atn"};
    std::uniform_int_distribution<int> kind(0, depth <= 0 ? 0 : 8);
    int k = kind(*random);
    if (k == 0) {
        std::uniform_int_distribution<int> leaf(0, std::size(leaves) - 1);
        return {leaves[leaf(*random)], 4};
    }
    if (k <= 2) {
        std::uniform_int_distribution<int> f(0, std::size(functions) - 1);
        return {std::string(functions[f(*random)]) + "(" +
                    expression_generate(random, depth - 1).text + ")",
                4};
    }
    if (k == 3) {
        generated u = expression_generate(random, depth - 1);
        std::string inner = u.level <= 1 ? "(" + u.text + ")" : u.text;
        return {"(-" + inner + ")", 4};
    }
    static const char operators[] = {'+', '-', '*', '/', '^'};
    char op = operators[k - 4];
    int level = op == '+' || op == '-' ? 1 : op == '^' ? 3 : 2;
    generated u = expression_generate(random, depth - 1);
    static const char* const exponents[] = {"2", "3", "(-1)", "(-2)", "0.5"};
    std::uniform_int_distribution<int> exponent(0, std::size(exponents) + 1);
    int e = op == '^' ? exponent(*random) : std::size(exponents);
    generated v = e < static_cast<int>(std::size(exponents))
                      ? generated{exponents[e], 4}
                      : expression_generate(random, depth - 1);
    std::string left = u.level < level ? "(" + u.text + ")" : u.text;
    std::string right = v.level <= level ? "(" + v.text + ")" : v.text;
    return {left + op + right, level};
}

// The derivative at x by Richardson extrapolation of central differences; NaN when the function
// is not smooth enough there for the estimate to be trusted.
double derivative_estimate(std::string_view text, double x) {
    double h = 1e-3 * std::max(1.0, std::fabs(x));
    auto central = [&](double step) {
        return (text_evaluate(text, x + step) - text_evaluate(text, x - step)) / (2 * step);
    };
    double coarse = central(h), fine = central(h / 2);
    if (!std::isfinite(coarse) || !std::isfinite(fine)) return std::nan("");
    if (std::fabs(coarse - fine) > 1e-3 * std::max(1.0, std::fabs(fine))) return std::nan("");
    return (4 * fine - coarse) / 3;
}

TEST(DerivativeProperty, AgreesWithCentralDifference) {
    std::mt19937 random(20240611);
    const double points[] = {0.37, 0.81, 1.3, 2.2, -0.6, -1.7};
    int expressions = 0, checked_expressions = 0, checked_points = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string expression = expression_generate(&random, 4).text;
        if (expression.size() > static_cast<size_t>(derivative_text_max)) continue;
        std::vector<char> out(derivative_result_size(1));
        ASSERT_EQ(derivative_expression(expression.c_str(), "x", out.data(), out.size()), 1);
        std::string derivative = out.data();
        if (derivative.find("OVERFLOW") != std::string::npos) continue;
        ++expressions;
        bool checked = false;
        for (double x : points) {
            double f = text_evaluate(expression, x);
            if (!std::isfinite(f) || std::fabs(f) > 1e6) continue;
            double estimate = derivative_estimate(expression, x);
            double symbolic = text_evaluate(derivative, x);
            if (!std::isfinite(estimate) || !std::isfinite(symbolic)) continue;
            EXPECT_NEAR(symbolic, estimate, 1e-5 * std::max(1.0, std::fabs(estimate)))
                << expression << " -> " << derivative << " at " << x;
            checked = true;
            ++checked_points;
        }
        if (checked) ++checked_expressions;
    }
    // The skips (undefined points, overflow) must leave most expressions checked.
    EXPECT_GT(checked_expressions, expressions * 3 / 4);
    EXPECT_GT(checked_points, 2 * expressions);
}

// The evaluator reads the texts as DER does; checked on hand-computed values.
TEST(DerivativeProperty, EvaluatorReadsDerGrammar) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"-x^2", -4},
        {"2^3^2", 64},
        {"8/2/2", 2},
        {"1-2+3", 2},
        {"(-2)*x^(-3)", -0.25},
        {"2*(-sin(0*x))", 0},
        {"1/sqrt(x)/2", 0.5 / std::sqrt(2.0)},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(text_evaluate(c.text, 2), c.value) << c.text;
    EXPECT_TRUE(std::isnan(text_evaluate("f'(x)", 2)));
}

} // namespace
