// DER inputs with their exact results: the unit tests check them, and the fuzzer's seed corpus
// holds one file per case ("expression" or "expression,variable").
#pragma once

// Pins the differentiator's output character for character, so an algebraically equal answer
// written another way counts as a mismatch. The core test passes each row's expression and
// variable to derivative_expression and compares the returned text with result. A change to a
// simplification rule or to the order of factors therefore shows up here as changed text.
struct derivative_case {
    const char* label;
    const char* expression;
    // The name to differentiate by; other names are constants, so x*y by y gives x.
    const char* variable;
    // Malformed input has a result too: "(x" yields a message text and "x*()" yields an empty
    // text.
    const char* result;
};

// Integer exponents are decremented as text, so x^1000 gives 1000*x^999, while x^2.5 keeps the
// subtraction written out as 2.5-1. Powers group from the left: x^2^3 is (x^2)^3, hence
// 3*x^2^2*2*x.
inline constexpr derivative_case derivative_cases[] = {
    {"power_integer", "x^3", "x", "3*x^2"},
    {"sin", "sin(x)", "x", "cos(x)"},
    {"cos_inner_factor_first", "cos(2*x)", "x", "2*(-sin(2*x))"},
    {"sqrt", "sqrt(x)", "x", "1/sqrt(x)/2"},
    {"sqr_is_root", "sqr(x)", "x", "1/sqr(x)/2"},
    {"names_exact_case", "SIN(x)", "x", "SIN'(x)"},
    {"unknown_function", "f(x^2)", "x", "f'(x^2)*2*x"},
    {"power_negative", "x^(-2)", "x", "(-2)*x^(-3)"},
    {"power_non_integer", "x^2.5", "x", "2.5*x^(2.5-1)"},
    {"constant_factor", "a*x", "x", "a"},
    {"quotient_same", "x/x", "x", "0"},
    {"leading_minus", "-x", "x", "-1"},
    {"exp", "exp(x)", "x", "exp(x)"},
    {"log", "log(x)", "x", "1/x"},
    {"ln", "ln(x)", "x", "1/x"},
    {"glued_name", "2x", "x", "0"},
    {"other_variable", "y^2", "y", "2*y"},
    {"other_variable_x_constant", "x*y", "y", "x"},
    {"unparenthesised_negative_exponent", "x^-2", "x", "*1/x"},
    {"tan", "tan(x)", "x", "cos(x)^(-2)"},
    {"arctan", "arctan(x)", "x", "1/(1+x^2)"},
    {"atn", "atn(x)", "x", "1/(1+x^2)"},
    {"variable_exponent", "x^x", "x", "x^x*(log(x)+1/x*x)"},
    {"power_zero", "x^0", "x", "0"},
    {"power_one", "x^1", "x", "1"},
    {"zero_base", "0^x", "x", "0"},
    {"power_leading_zeros", "x^007", "x", "007*x^6"},
    {"power_signed", "x^(+3)", "x", "(+3)*x^2"},
    {"power_minus_zero", "x^(-0)", "x", "(-0)*1/x"},
    {"power_borrow", "x^1000", "x", "1000*x^999"},
    {"power_huge", "x^99999999999999999999", "x", "99999999999999999999*x^99999999999999999998"},
    {"power_left_grouping", "x^2^3", "x", "3*x^2^2*2*x"},
    {"sum_and_function", "x^3+sin(a*x)", "x", "3*x^2+a*cos(a*x)"},
    {"whole_operand_only", "max(x)+x", "x", "max'(x)+1"},
    {"enclosing_parentheses", "((x^2))", "x", "2*x"},
    {"product", "(x+1)*(x+2)", "x", "x+2+x+1"},
    {"quotient", "1/x", "x", "(-1)/x^2"},
    {"close_missing", "(x", "x", "*** ) missing! ***"},
    {"open_missing", "x)", "x", "*** ( missing! ***"},
    {"both_missing", "x))+((x", "x", "*** ( missing! ***+*** ) missing! ***"},
    {"empty_parentheses", "()", "x", "0"},
    {"empty_operand", "x*()", "x", ""},
    {"marker_in_input", "@", "x", "1"},
    {"marker_inside_name", "x@y", "x", "0"},
    {"ends_with_open", "@)(", "x", "0"},
    {"long_name_variable", "speed^2+speed", "speed", "2*speed+1"},
    {"overflow",
     "sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)", "x",
     "OVERFLOW(x)*sin(x)+cos(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin(x)*sin("
     "x)*"
     "sin(x)"},
};
