// Symbolic derivatives by text rewriting.
#include "modules/derivative/derivative.h"

#include <cstring>

namespace {

constexpr std::string_view operand_before = "+-*/^("; // may stand before a whole operand
constexpr std::string_view operand_after = "+-*/^)";  // may stand after a whole operand

bool char_in(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

bool text_has_marker(std::string_view text) {
    return text.find(derivative_marker) != std::string_view::npos;
}

// The limit shared by every combination.
bool operands_overflow(std::string_view a, std::string_view b) {
    return a.size() + b.size() >= static_cast<size_t>(derivative_overflow_limit);
}

std::string text_join(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b);
    return out;
}

std::string text_join(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    out.append(a);
    out.append(b);
    out.append(c);
    return out;
}

// Returns the digits without leading zeros ("" for zero).
std::string_view digits_trim(std::string_view digits) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// Returns digits + 1 for a text of digits without leading zeros ("" is zero).
std::string digits_increment(std::string_view digits) {
    std::string out(digits);
    size_t i = out.size();
    while (i > 0 && out[i - 1] == '9')
        out[--i] = '0';
    if (i == 0) return "1" + out;
    ++out[i - 1];
    return out;
}

// Returns digits - 1 for a text of digits without leading zeros, greater than zero.
std::string digits_decrement(std::string_view digits) {
    std::string out(digits);
    size_t i = out.size();
    while (i > 0 && out[i - 1] == '0')
        out[--i] = '9';
    if (i > 0) --out[i - 1];
    std::string_view trimmed = digits_trim(out);
    return trimmed.empty() ? std::string("0") : std::string(trimmed);
}

// The recursion of marked_differentiate. Every text it differentiates further is shorter than
// the one it was given (a "0" put before a leading sign is followed by a split that leaves a
// shorter part or a part that begins with that "0"), so the depth stays below twice the text
// length. On the recursive path lie only this function and the two small ones that split a
// text and differentiate its parts; the rules, which build the result texts, run after the
// parts' derivatives are known.
std::string differentiate(std::string_view text);

// The texts a rule combines: the whole text, its operands and their derivatives.
struct rule_operands {
    std::string_view text, u, v, du, dv;
};

using rule = std::string (*)(const rule_operands& t);

// D(u+v) = D(u) + D(v)
std::string sum_rule(const rule_operands& t) {
    return text_add(t.du, t.dv);
}

// D(u-v) = D(u) - D(v)
std::string difference_rule(const rule_operands& t) {
    return text_subtract(t.du, t.dv);
}

// D(u*v) = D(u)*v + D(v)*u
std::string product_rule(const rule_operands& t) {
    return text_add(text_multiply(t.du, t.v), text_multiply(t.dv, t.u));
}

// D(u/v) = (D(u)*v - D(v)*u) / v^2
std::string quotient_rule(const rule_operands& t) {
    std::string numerator = text_subtract(text_multiply(t.du, t.v), text_multiply(t.dv, t.u));
    return text_divide(numerator, text_square(t.v));
}

// D(u^v): 0 for a base or exponent 0; D(u) for the exponent 1; n*(u^(n-1)*D(u)) for an integer
// n; (v*u^(v-1))*D(u) for an exponent without the variable; else
// u^v*(D(v)*log(u) + D(u)/u*v).
std::string power_rule(const rule_operands& t) {
    if (t.u == "0" || t.v == "0") return "0";
    if (t.v == "1") return std::string(t.du);
    if (integer_text_is(t.v))
        return text_multiply(t.v,
                             text_multiply(text_power(t.u, integer_text_decrement(t.v)), t.du));
    if (!text_has_marker(t.v))
        return text_multiply(text_multiply(t.v, text_power(t.u, text_subtract(t.v, "1"))), t.du);
    std::string log_u = text_join("log(", t.u, ")");
    std::string inner =
        text_add(text_multiply(t.dv, log_u), text_multiply(text_divide(t.du, t.u), t.v));
    return text_multiply(t.text, inner);
}

// D(sqrt(u)) = D(u)/sqrt(u)/2; sqr is the square root too.
std::string root_rule(const rule_operands& t) {
    return text_divide(text_divide(t.du, t.text), "2");
}

// D(log(u)) = D(u)/u
std::string log_rule(const rule_operands& t) {
    return text_divide(t.du, t.u);
}

// D(exp(u)) = exp(u)*D(u)
std::string exp_rule(const rule_operands& t) {
    return text_multiply(t.text, t.du);
}

// D(sin(u)) = D(u)*cos(u)
std::string sin_rule(const rule_operands& t) {
    return text_multiply(t.du, text_join("cos(", t.u, ")"));
}

// D(cos(u)) = D(u)*-sin(u)
std::string cos_rule(const rule_operands& t) {
    return text_multiply(t.du, text_join("-sin(", t.u, ")"));
}

// D(tan(u)) = D(u)*cos(u)^-2
std::string tan_rule(const rule_operands& t) {
    return text_multiply(t.du, text_power(text_join("cos(", t.u, ")"), "-2"));
}

// D(arctan(u)) = D(u)/(1+u^2)
std::string arctan_rule(const rule_operands& t) {
    return text_divide(t.du, text_add("1", text_square(t.u)));
}

struct operator_entry {
    char op;
    rule apply;
};

constexpr operator_entry operator_rules[] = {
    {'+', sum_rule},      {'-', difference_rule}, {'*', product_rule},
    {'/', quotient_rule}, {'^', power_rule},
};

struct function_entry {
    std::string_view name;
    rule apply;
};

// The known functions; names are compared exactly.
constexpr function_entry function_rules[] = {
    {"sqr", root_rule},      {"sqrt", root_rule},  {"log", log_rule}, {"ln", log_rule},
    {"exp", exp_rule},       {"sin", sin_rule},    {"cos", cos_rule}, {"tan", tan_rule},
    {"arctan", arctan_rule}, {"atn", arctan_rule},
};

// D(u op v) for the main operator at position at of text.
std::string operator_differentiate(std::string_view text, int at) {
    rule_operands t;
    t.text = text;
    t.u = parentheses_strip(text.substr(0, at));
    t.v = parentheses_strip(text.substr(at + 1));
    std::string du = differentiate(t.u);
    std::string dv = differentiate(t.v);
    t.du = du;
    t.dv = dv;
    for (const operator_entry& entry : operator_rules)
        if (entry.op == text[at]) return entry.apply(t);
    return "0"; // not reached: the main operator is one of the table's
}

// D(name(argument)) for a text without a main operator; any other name f gives f'(u)*D(u).
// A text without any "(" is an operand other than the variable (it holds the marker only
// inside a name, as in a@b) and gives "0".
std::string function_differentiate(std::string_view text) {
    size_t open = text.find('(');
    if (open == std::string_view::npos) return "0";
    rule_operands t;
    t.text = text;
    std::string_view name = text.substr(0, open);
    // The argument ends before the last character; a text ending in its first "(" has none.
    if (open + 1 < text.size()) t.u = text.substr(open + 1, text.size() - open - 2);
    t.u = parentheses_strip(t.u);
    std::string du = differentiate(t.u);
    t.du = du;
    for (const function_entry& entry : function_rules)
        if (entry.name == name) return entry.apply(t);
    return text_multiply(text_join(name, "'(", t.u) + ")", t.du);
}

std::string differentiate(std::string_view text) {
    text = parentheses_strip(text);
    std::string signed_text;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        signed_text = text_join("0", text);
        text = signed_text;
    }
    if (!text_has_marker(text)) return "0";
    if (text.size() == 1) return "1";
    int at = operator_main_find(text);
    if (at == operator_open_missing) return std::string(derivative_open_missing_text);
    if (at == operator_close_missing) return std::string(derivative_close_missing_text);
    if (at == operator_none) return function_differentiate(text);
    return operator_differentiate(text, at);
}

} // namespace

int text_level(std::string_view text) {
    int depth = 0;
    int level = 4;
    for (char c : text) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if ((c == '+' || c == '-') && depth == 0) {
            return 1;
        } else if ((c == '*' || c == '/') && depth <= 0) {
            level = 2;
        } else if (c == '^' && depth <= 0 && level > 3) {
            level = 3;
        }
    }
    return level;
}

int operator_main_find(std::string_view text) {
    int depth = 0;
    int additive = operator_none, multiplicative = operator_none, power = operator_none;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth <= 0) {
            if ((c == '+' || c == '-') && i > 0) additive = static_cast<int>(i);
            if (c == '*' || c == '/') multiplicative = static_cast<int>(i);
            if (c == '^') power = static_cast<int>(i);
        }
    }
    if (depth < 0) return operator_open_missing;
    if (depth > 0) return operator_close_missing;
    if (additive != operator_none) return additive;
    if (multiplicative != operator_none) return multiplicative;
    return power;
}

std::string_view parentheses_strip(std::string_view text) {
    while (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        // Find where the first "(" is closed.
        int depth = 0;
        size_t i = 0;
        for (; i < text.size(); ++i) {
            if (text[i] == '(') ++depth;
            if (text[i] == ')' && --depth == 0) break;
        }
        if (i != text.size() - 1) break;
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

std::string token_replace(std::string_view text, std::string_view name,
                          std::string_view replacement) {
    if (name.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool counts =
            text.substr(i, name.size()) == name &&
            (i == 0 || char_in(text[i - 1], operand_before)) &&
            (i + name.size() == text.size() || char_in(text[i + name.size()], operand_after));
        if (counts) {
            out.append(replacement);
            i += name.size();
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

std::string text_parenthesise(std::string_view text, int level) {
    if (text_level(text) <= level) return text_join("(", text, ")");
    return std::string(text);
}

// a+b
std::string text_add(std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return std::string(derivative_overflow_text);
    if (a == "0") return std::string(b);
    if (!b.empty() && b[0] == '-') return text_join(a, b);
    if (b == "0") return std::string(a);
    return text_join(a, "+", b);
}

// a-b
std::string text_subtract(std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return std::string(derivative_overflow_text);
    if (b == "0") return std::string(a);
    if (a == "0") return "-" + text_parenthesise(b, 1);
    if (a == b) return "0";
    return text_join(a, "-", text_parenthesise(b, 1));
}

// a*b
std::string text_multiply(std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return std::string(derivative_overflow_text);
    if (a == "0") return "0";
    if (a == "1") return std::string(b);
    if (a == "-1") return "-" + text_parenthesise(b, 1);
    if (b == "0") return "0";
    if (b == "1") return std::string(a);
    if (b == "-1") return "-" + text_parenthesise(a, 1);
    if (a == b) return text_square(a);
    return text_join(text_parenthesise(a, 1), "*", text_parenthesise(b, 1));
}

// a/b
std::string text_divide(std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return std::string(derivative_overflow_text);
    if (a == "0" || b == "1") return std::string(a);
    if (b == "-1") return "-" + text_parenthesise(a, 1);
    if (a == b) return "1";
    return text_join(text_parenthesise(a, 1), "/", text_parenthesise(b, 2));
}

// a^b
std::string text_power(std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return std::string(derivative_overflow_text);
    if (a == "0" || a == "1") return std::string(a);
    if (b == "0") return "1";
    if (b == "1") return std::string(a);
    if (b == "-1") return "1/" + text_parenthesise(a, 2);
    return text_join(text_parenthesise(a, 2), "^", text_parenthesise(b, 3));
}

// a^2
std::string text_square(std::string_view a) {
    if (operands_overflow(a, {})) return std::string(derivative_overflow_text);
    if (a == "0" || a == "1") return std::string(a);
    if (a == "-1") return "1";
    return text_parenthesise(a, 2) + "^2";
}

int integer_text_is(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    if (text.empty()) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    return 1;
}

std::string integer_text_decrement(std::string_view n) {
    bool negative = !n.empty() && n[0] == '-';
    if (!n.empty() && (n[0] == '+' || n[0] == '-')) n.remove_prefix(1);
    std::string_view digits = digits_trim(n);
    if (digits.empty()) return "-1";
    if (negative) return "-" + digits_increment(digits);
    return digits_decrement(digits);
}

std::string marked_differentiate(std::string_view text) {
    if (text.size() > static_cast<size_t>(derivative_text_max))
        return std::string(derivative_overflow_text);
    return differentiate(text);
}

size_t derivative_result_size(size_t variable_length) {
    // Every "@" of a result may become the variable.
    size_t each = variable_length > 1 ? variable_length : 1;
    return static_cast<size_t>(derivative_result_max) * each + 1;
}

int derivative_expression(const char* expression, const char* variable, char* out,
                          size_t out_size) {
    if (out_size == 0) return -1;
    out[0] = '\0';
    size_t expression_length = strnlen(expression, derivative_text_max + 1);
    size_t variable_length = strnlen(variable, derivative_text_max + 1);
    if (expression_length > static_cast<size_t>(derivative_text_max) || variable_length == 0 ||
        variable_length > static_cast<size_t>(derivative_text_max))
        return -1;
    std::string_view marker(&derivative_marker, 1);
    std::string_view name(variable, variable_length);
    std::string marked = token_replace({expression, expression_length}, name, marker);
    std::string result = token_replace(differentiate(marked), marker, name);
    size_t length = result.size() < out_size ? result.size() : out_size - 1;
    memcpy(out, result.data(), length);
    out[length] = '\0';
    return length == result.size() ? 1 : -1;
}
