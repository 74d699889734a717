// Symbolic derivatives by text rewriting.
#include "modules/derivative/derivative.h"

#include <cstdint>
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

// ---- Texts made on the stack

// A text being made on the top of a stack: it begins at start, and full tells that a piece
// found no room.
struct text_made {
    text_stack* stack;
    size_t start;
    int full;
};

text_made text_begin(text_stack* stack) {
    return {stack, stack->top, 0};
}

// Puts the piece after the text made so far (nothing once a piece has found no room).
void text_append(text_made* made, std::string_view piece) {
    text_stack* stack = made->stack;
    if (made->full) return;
    if (piece.size() > stack->size - stack->top) {
        made->full = 1;
        stack->full = 1;
        return;
    }
    if (!piece.empty()) memcpy(stack->bytes + stack->top, piece.data(), piece.size());
    stack->top += piece.size();
}

// Puts "(" text ")" when the text's level is level or lower, else the text itself.
void text_append_parenthesised(text_made* made, std::string_view text, int level) {
    int enclose = text_level(text) <= level;
    if (enclose) text_append(made, "(");
    text_append(made, text);
    if (enclose) text_append(made, ")");
}

// Returns the text made, or "OVERFLOW(@)" (and the stack as before it) when it found no room.
std::string_view text_end(text_made* made) {
    text_stack* stack = made->stack;
    if (made->full) {
        stack->top = made->start;
        return derivative_overflow_text;
    }
    return {stack->bytes + made->start, stack->top - made->start};
}

std::string_view text_join(text_stack* stack, std::string_view a, std::string_view b,
                           std::string_view c = {}) {
    text_made made = text_begin(stack);
    text_append(&made, a);
    text_append(&made, b);
    text_append(&made, c);
    return text_end(&made);
}

// Returns 1 when the text lies on the stack at or above the offset from, else 0.
int text_on_stack_from(const text_stack* stack, size_t from, std::string_view text) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(text.data());
    const uintptr_t begin = reinterpret_cast<uintptr_t>(stack->bytes) + from;
    const uintptr_t end = reinterpret_cast<uintptr_t>(stack->bytes) + stack->top;
    return at >= begin && at < end;
}

// Ends a step that began at mark: its result, where it lies above mark, is moved down to mark,
// and everything else the step put on the stack is dropped. Returns the result where it is then.
std::string_view text_keep(text_stack* stack, size_t mark, std::string_view result) {
    if (result.empty() || !text_on_stack_from(stack, mark, result)) {
        stack->top = mark;
        return result;
    }
    memmove(stack->bytes + mark, result.data(), result.size());
    stack->top = mark + result.size();
    return {stack->bytes + mark, result.size()};
}

// ---- Integer texts

// Returns the digits without leading zeros ("" for zero).
std::string_view digits_trim(std::string_view digits) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// Puts digits + 1 for a text of digits without leading zeros ("" is zero).
void digits_increment_append(text_made* made, std::string_view digits) {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9')
        --i;
    // digits[0, i) keeps its digits but the last, which goes up by one; the 9s after it become 0s.
    if (i == 0) {
        text_append(made, "1");
    } else {
        text_append(made, digits.substr(0, i - 1));
        const char up = static_cast<char>(digits[i - 1] + 1);
        text_append(made, {&up, 1});
    }
    for (size_t k = i; k < digits.size(); ++k)
        text_append(made, "0");
}

// Puts digits - 1 for a text of digits without leading zeros, greater than zero.
void digits_decrement_append(text_made* made, std::string_view digits) {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '0')
        --i;
    // digits[i - 1] is the last digit other than 0: it goes down by one, the 0s after it
    // become 9s, and a leading digit that becomes 0 is dropped ("0" when nothing is left).
    const char down = static_cast<char>(digits[i - 1] - 1);
    const size_t nines = digits.size() - i;
    if (i == 1 && down == '0') {
        if (nines == 0) text_append(made, "0");
    } else {
        text_append(made, digits.substr(0, i - 1));
        text_append(made, {&down, 1});
    }
    for (size_t k = 0; k < nines; ++k)
        text_append(made, "9");
}

// ---- The rules

// The recursion of marked_differentiate. Every text it differentiates further is shorter than
// the one it was given, or as long and beginning with the "0" put before a leading sign (the
// split then leaves shorter parts), so the depth stays within derivative_depth_max. On the
// recursive path lie only this function and the two small ones that split a text and
// differentiate its parts; the rules, which build the result texts, run after the parts'
// derivatives are known.
std::string_view differentiate(text_stack* stack, std::string_view text);

// The texts a rule combines: the whole text, its operands and their derivatives.
struct rule_operands {
    std::string_view text, u, v, du, dv;
};

using rule = std::string_view (*)(text_stack* s, const rule_operands& t);

// D(u+v) = D(u) + D(v)
std::string_view sum_rule(text_stack* s, const rule_operands& t) {
    return text_add(s, t.du, t.dv);
}

// D(u-v) = D(u) - D(v)
std::string_view difference_rule(text_stack* s, const rule_operands& t) {
    return text_subtract(s, t.du, t.dv);
}

// D(u*v) = D(u)*v + D(v)*u
std::string_view product_rule(text_stack* s, const rule_operands& t) {
    std::string_view left = text_multiply(s, t.du, t.v);
    std::string_view right = text_multiply(s, t.dv, t.u);
    return text_add(s, left, right);
}

// D(u/v) = (D(u)*v - D(v)*u) / v^2
std::string_view quotient_rule(text_stack* s, const rule_operands& t) {
    std::string_view left = text_multiply(s, t.du, t.v);
    std::string_view right = text_multiply(s, t.dv, t.u);
    std::string_view numerator = text_subtract(s, left, right);
    return text_divide(s, numerator, text_square(s, t.v));
}

// D(u^v): 0 for a base or exponent 0; D(u) for the exponent 1; n*(u^(n-1)*D(u)) for an integer
// n; (v*u^(v-1))*D(u) for an exponent without the variable; else
// u^v*(D(v)*log(u) + D(u)/u*v).
std::string_view power_rule(text_stack* s, const rule_operands& t) {
    if (t.u == "0" || t.v == "0") return "0";
    if (t.v == "1") return t.du;
    if (integer_text_is(t.v)) {
        std::string_view lowered = text_power(s, t.u, integer_text_decrement(s, t.v));
        return text_multiply(s, t.v, text_multiply(s, lowered, t.du));
    }
    if (!text_has_marker(t.v)) {
        std::string_view lowered = text_power(s, t.u, text_subtract(s, t.v, "1"));
        return text_multiply(s, text_multiply(s, t.v, lowered), t.du);
    }
    std::string_view log_u = text_join(s, "log(", t.u, ")");
    std::string_view left = text_multiply(s, t.dv, log_u);
    std::string_view right = text_multiply(s, text_divide(s, t.du, t.u), t.v);
    return text_multiply(s, t.text, text_add(s, left, right));
}

// D(sqrt(u)) = D(u)/sqrt(u)/2; sqr is the square root too.
std::string_view root_rule(text_stack* s, const rule_operands& t) {
    return text_divide(s, text_divide(s, t.du, t.text), "2");
}

// D(log(u)) = D(u)/u
std::string_view log_rule(text_stack* s, const rule_operands& t) {
    return text_divide(s, t.du, t.u);
}

// D(exp(u)) = exp(u)*D(u)
std::string_view exp_rule(text_stack* s, const rule_operands& t) {
    return text_multiply(s, t.text, t.du);
}

// D(sin(u)) = D(u)*cos(u)
std::string_view sin_rule(text_stack* s, const rule_operands& t) {
    return text_multiply(s, t.du, text_join(s, "cos(", t.u, ")"));
}

// D(cos(u)) = D(u)*-sin(u)
std::string_view cos_rule(text_stack* s, const rule_operands& t) {
    return text_multiply(s, t.du, text_join(s, "-sin(", t.u, ")"));
}

// D(tan(u)) = D(u)*cos(u)^-2
std::string_view tan_rule(text_stack* s, const rule_operands& t) {
    return text_multiply(s, t.du, text_power(s, text_join(s, "cos(", t.u, ")"), "-2"));
}

// D(arctan(u)) = D(u)/(1+u^2)
std::string_view arctan_rule(text_stack* s, const rule_operands& t) {
    return text_divide(s, t.du, text_add(s, "1", text_square(s, t.u)));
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
std::string_view operator_differentiate(text_stack* s, std::string_view text, int at) {
    rule_operands t;
    t.text = text;
    t.u = parentheses_strip(text.substr(0, at));
    t.v = parentheses_strip(text.substr(at + 1));
    t.du = differentiate(s, t.u);
    t.dv = differentiate(s, t.v);
    for (const operator_entry& entry : operator_rules)
        if (entry.op == text[at]) return entry.apply(s, t);
    return "0"; // not reached: the main operator is one of the table's
}

// D(name(argument)) for a text without a main operator; any other name f gives f'(u)*D(u).
// A text without any "(" is an operand other than the variable (it holds the marker only
// inside a name, as in a@b) and gives "0".
std::string_view function_differentiate(text_stack* s, std::string_view text) {
    size_t open = text.find('(');
    if (open == std::string_view::npos) return "0";
    rule_operands t;
    t.text = text;
    std::string_view name = text.substr(0, open);
    // The argument ends before the last character; a text ending in its first "(" has none.
    if (open + 1 < text.size()) t.u = text.substr(open + 1, text.size() - open - 2);
    t.u = parentheses_strip(t.u);
    t.du = differentiate(s, t.u);
    for (const function_entry& entry : function_rules)
        if (entry.name == name) return entry.apply(s, t);
    text_made derived = text_begin(s);
    text_append(&derived, name);
    text_append(&derived, "'(");
    text_append(&derived, t.u);
    text_append(&derived, ")");
    std::string_view f_derived = text_end(&derived);
    if (derived.full) return derivative_overflow_text;
    return text_multiply(s, f_derived, t.du);
}

std::string_view differentiate(text_stack* s, std::string_view text) {
    const size_t mark = s->top;
    text = parentheses_strip(text);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text_made signed_text = text_begin(s);
        text_append(&signed_text, "0");
        text_append(&signed_text, text);
        text = text_end(&signed_text);
        if (signed_text.full) return derivative_overflow_text;
    }
    std::string_view result;
    int at = operator_none;
    if (!text_has_marker(text)) {
        result = "0";
    } else if (text.size() == 1) {
        result = "1";
    } else if ((at = operator_main_find(text)) == operator_open_missing) {
        result = derivative_open_missing_text;
    } else if (at == operator_close_missing) {
        result = derivative_close_missing_text;
    } else if (at == operator_none) {
        result = function_differentiate(s, text);
    } else {
        result = operator_differentiate(s, text, at);
    }
    return text_keep(s, mark, result);
}

// The stack of derivative_expression.
char derivative_block[derivative_stack_size];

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

size_t token_replace(std::string_view text, std::string_view name, std::string_view replacement,
                     char* out, size_t out_size) {
    size_t length = 0; // of the whole replaced text so far
    size_t i = 0;
    while (i < text.size()) {
        bool counts =
            !name.empty() && text[i] == name[0] && text.substr(i, name.size()) == name &&
            (i == 0 || char_in(text[i - 1], operand_before)) &&
            (i + name.size() == text.size() || char_in(text[i + name.size()], operand_after));
        if (!counts) {
            if (length + 1 < out_size) out[length] = text[i];
            ++length;
            ++i;
            continue;
        }
        std::string_view piece = replacement;
        i += name.size();
        // Copy what still fits before the NUL.
        if (out_size > 0 && length < out_size - 1) {
            size_t room = out_size - 1 - length;
            size_t copied = piece.size() < room ? piece.size() : room;
            if (copied > 0) memcpy(out + length, piece.data(), copied);
        }
        length += piece.size();
    }
    if (out_size > 0) out[length < out_size ? length : out_size - 1] = '\0';
    return length;
}

std::string_view text_parenthesise(text_stack* stack, std::string_view text, int level) {
    if (text_level(text) <= level) return text_join(stack, "(", text, ")");
    return text;
}

// a+b
std::string_view text_add(text_stack* stack, std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return derivative_overflow_text;
    if (a == "0") return b;
    if (!b.empty() && b[0] == '-') return text_join(stack, a, b);
    if (b == "0") return a;
    return text_join(stack, a, "+", b);
}

// a-b
std::string_view text_subtract(text_stack* stack, std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return derivative_overflow_text;
    if (b == "0") return a;
    text_made made = text_begin(stack);
    if (a == "0") {
        text_append(&made, "-");
        text_append_parenthesised(&made, b, 1);
        return text_end(&made);
    }
    if (a == b) return "0";
    text_append(&made, a);
    text_append(&made, "-");
    text_append_parenthesised(&made, b, 1);
    return text_end(&made);
}

// "-" and the text parenthesised at level 1.
std::string_view text_negate(text_stack* stack, std::string_view text) {
    text_made made = text_begin(stack);
    text_append(&made, "-");
    text_append_parenthesised(&made, text, 1);
    return text_end(&made);
}

// a*b
std::string_view text_multiply(text_stack* stack, std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return derivative_overflow_text;
    if (a == "0") return "0";
    if (a == "1") return b;
    if (a == "-1") return text_negate(stack, b);
    if (b == "0") return "0";
    if (b == "1") return a;
    if (b == "-1") return text_negate(stack, a);
    if (a == b) return text_square(stack, a);
    text_made made = text_begin(stack);
    text_append_parenthesised(&made, a, 1);
    text_append(&made, "*");
    text_append_parenthesised(&made, b, 1);
    return text_end(&made);
}

// a/b
std::string_view text_divide(text_stack* stack, std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return derivative_overflow_text;
    if (a == "0" || b == "1") return a;
    if (b == "-1") return text_negate(stack, a);
    if (a == b) return "1";
    text_made made = text_begin(stack);
    text_append_parenthesised(&made, a, 1);
    text_append(&made, "/");
    text_append_parenthesised(&made, b, 2);
    return text_end(&made);
}

// a^b
std::string_view text_power(text_stack* stack, std::string_view a, std::string_view b) {
    if (operands_overflow(a, b)) return derivative_overflow_text;
    if (a == "0" || a == "1") return a;
    if (b == "0") return "1";
    if (b == "1") return a;
    text_made made = text_begin(stack);
    if (b == "-1") {
        text_append(&made, "1/");
        text_append_parenthesised(&made, a, 2);
        return text_end(&made);
    }
    text_append_parenthesised(&made, a, 2);
    text_append(&made, "^");
    text_append_parenthesised(&made, b, 3);
    return text_end(&made);
}

// a^2
std::string_view text_square(text_stack* stack, std::string_view a) {
    if (operands_overflow(a, {})) return derivative_overflow_text;
    if (a == "0" || a == "1") return a;
    if (a == "-1") return "1";
    text_made made = text_begin(stack);
    text_append_parenthesised(&made, a, 2);
    text_append(&made, "^2");
    return text_end(&made);
}

int integer_text_is(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    if (text.empty()) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    return 1;
}

std::string_view integer_text_decrement(text_stack* stack, std::string_view n) {
    bool negative = !n.empty() && n[0] == '-';
    if (!n.empty() && (n[0] == '+' || n[0] == '-')) n.remove_prefix(1);
    std::string_view digits = digits_trim(n);
    if (digits.empty()) return "-1";
    text_made made = text_begin(stack);
    if (negative) {
        text_append(&made, "-");
        digits_increment_append(&made, digits);
    } else {
        digits_decrement_append(&made, digits);
    }
    return text_end(&made);
}

std::string_view marked_differentiate(text_stack* stack, std::string_view text) {
    if (text.size() > static_cast<size_t>(derivative_text_max)) return derivative_overflow_text;
    const size_t mark = stack->top;
    stack->full = 0;
    std::string_view result = differentiate(stack, text);
    // A text that found no room may have been dropped by a simplification (as a*0 is 0), so no
    // part of the result can be trusted.
    if (stack->full) return text_keep(stack, mark, derivative_overflow_text);
    return result;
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
    // The marked text is never longer than the expression: the marker is one character and the
    // name at least one.
    text_stack stack{derivative_block, sizeof derivative_block, 0};
    size_t marked_length = token_replace({expression, expression_length}, name, marker, stack.bytes,
                                         derivative_text_max + 1);
    stack.top = marked_length;
    std::string_view result = marked_differentiate(&stack, {stack.bytes, marked_length});
    size_t length = token_replace(result, marker, name, out, out_size);
    return length < out_size ? 1 : -1;
}
