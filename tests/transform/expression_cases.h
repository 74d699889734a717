// Expression texts with their values: the unit tests check them on the test data file
// (transform_support.h: A, B, N1 with the specifications P=A+1 Q=P*2 N=42 L=A[1]), and the
// evaluator fuzzer's seed corpus holds one file per case.
#pragma once
#include <cmath>

#include "kit/data/data_file.h"

// Holds a table of expression texts, each with the observation to evaluate it in and the double it
// must give. The table test in expression_test.cpp prepares the specifications once, then runs the
// rows in order and demands result 1, an empty message and the stated value. A row must therefore
// evaluate successfully: a missing outcome is written as MISSING_VALUE, while a text that fails,
// such as A/0, does not fit here. The table is an inline variable, so several test sources can
// include it and share one definition.
struct expression_case {
    // Appears in the test's failure output only and has no influence on the evaluation.
    const char* label;
    // Passed to the evaluator unchanged, so it must follow the language's own rules rather than
    // C's: 2^3^2 is (2^3)^2 = 64, and -2^2 is (-2)^2 = 4.
    const char* text;
    // Counted from 1. It decides what fields, lags and ORDER read: B[-1]+B in observation 2 is 2 +
    // 4 = 6, while B[-1] in observation 1 lies before the data and is missing.
    int observation;
    // Worked out by hand from the test data. For k = 1 to 3 in observation 2, B[k-2] reads 2, 4
    // and 0, so max gives 4 and maxi gives 2, the k at which it occurs. The running sum 7 is 1 + 2
    // + 4, the starting term counting as the first of three.
    double value;
};

// Observation 1: A 1.5, B 2, N1 3; 2: A -2, B 4, N1 5; 3: A 3, B 0, N1 7; 4: A missing, B 8.
inline const expression_case expression_cases[] = {
    {"precedence", "1+2*3", 1, 7},
    {"parentheses", "(1+2)*3", 1, 9},
    {"power_left_first", "2^3^2", 1, 64},
    {"minus_in_token", "-2^2", 1, 4},
    {"minus_after_operator", "2*-3", 1, -6},
    {"minus_minus", "2--3", 1, 5},
    {"plus_skipped", "+2*+3", 1, 6},
    {"subtraction_left", "10-4-3", 1, 3},
    {"division_left", "64/4/2", 1, 8},
    {"exponent_negative", "1E-3*1000", 1, 1},
    {"exponent", "2E2", 1, 200},
    {"exponent_lower_plus", "1.5e+1", 1, 15},
    {"leading_point", ".5+.25", 1, 0.75},
    {"number_then_letters", "3X", 1, 3},
    {"minus_alone", "-", 1, 0},
    {"power_zero", "7^0", 1, 1},
    {"power_fraction", "2^0.5", 1, 1.4142135623730951},
    {"power_negative", "2^-1", 1, 0.5},
    {"power_ten", "2^10", 1, 1024},
    {"field", "A*B", 1, 3},
    {"field_negated", "-A+B", 2, 6},
    {"field_two_byte", "N1^2", 2, 25},
    {"missing_field", "A+1", 4, MISSING_VALUE},
    {"missing_operand", "B*MISSING", 1, MISSING_VALUE},
    {"missing_divided_by_zero", "MISSING/0", 1, MISSING_VALUE},
    {"specification", "Q", 1, 5},
    {"specification_chain", "Q-P", 2, -1},
    {"specification_shadows_builtin", "N", 1, 42},
    {"order", "ORDER*10", 3, 30},
    {"lagged_specification", "L", 1, -2},
    {"lag", "B[-1]+B", 2, 6},
    {"lag_outside", "B[-1]", 1, MISSING_VALUE},
    {"nested_groups", "((((A))))*2", 3, 6},
    {"function_in_group", "(LOG(EXP(2)))", 1, 2},
    {"max_min", "MAX(A,B,N1)-MIN(A,B,N1)", 2, 7},
    {"binomial", "C(5,2)", 1, 10},
    {"binomial_zero", "C(5,7)", 1, 0},
    {"int", "INT(-0.5)", 1, -1},
    {"sgn", "SGN(0)", 1, 0},
    {"ind", "IND(-3)", 1, 0},
    {"sqr", "SQR(4)+SQRT(4)+sqr(4)", 1, 6},
    {"condition_numeric", "if(A>=B)then(1)else(0)", 3, 1},
    {"condition_unequal", "if(A<>B)then(1)else(0)", 2, 1},
    {"condition_tail_ignored", "if(A>0)then(1)else(2)+5", 1, 1},
    {"condition_after_function", "if(MAX(A,B)>2)then(A)else(B)", 2, -2},
    {"condition_grouped_left", "if((A+B)>2)then(1)else(0)", 1, 1},
    {"condition_in_argument", "MAX(if(A<0)then(10)else(20),15)", 2, 15},
    {"loop_sum", "for(i=1)to(10)sum(i)", 1, 55},
    {"loop_empty", "for(i=1)to(0)sum(i)", 1, 0},
    {"loop_product", "for(i=1)to(4)product(i)", 1, 24},
    {"loop_grouped", "(for(i=1)to(3)sum(i))/3", 1, 2},
    {"loop_factorial", "for(i=1)to(10)term(t=1)term(t*i)", 1, 3628800},
    {"loop_running_sum", "for(i=1)to(3)term(t=1)sum(t*2)", 1, 7},
    {"loop_max", "for(k=1)to(3)max(B[k-2])", 2, 4},
    {"loop_maxi", "for(k=1)to(3)maxi(B[k-2])", 2, 2},
    {"binomial_whole_exact", "C(8,3)+C(30,15)", 1, 56 + 155117520},
    {"binomial_whole_large", "C(50,25)", 1, 126410606437752},
    {"root_of_negative", "SQR(-1)", 1, MISSING_VALUE},
    {"log_of_zero", "LOG(0)", 1, MISSING_VALUE},
    {"log_of_negative", "LOG(0-A)", 1, MISSING_VALUE},
    {"arcsin_beyond_one", "ARCSIN(B)", 1, MISSING_VALUE},
    {"arccos_beyond_one", "ARCCOS(-2)", 1, MISSING_VALUE},
    {"arcsin_at_one", "ARCSIN(1)*2-ARCCOS(-1)", 1, 0},
    {"probit_zero", "PROBIT(0)", 1, MISSING_VALUE},
    {"probit_one", "PROBIT(1)", 1, MISSING_VALUE},
    {"probit_beyond_one", "PROBIT(1.5)", 1, MISSING_VALUE},
    {"power_undefined", "(0-B)^0.5", 1, MISSING_VALUE},
    {"undefined_in_sum", "1+SQR(-4)", 1, MISSING_VALUE},
    {"negated_missing_field", "-A", 4, MISSING_VALUE},
    {"negated_missing_lag", "-B[-1]", 1, MISSING_VALUE},
    {"negated_lag_in_max", "MAX(-B[-1],0.28)", 1, MISSING_VALUE},
    {"negated_lag_in_sin", "SIN(-B[-1]+B)", 1, MISSING_VALUE},
    {"negated_undefined", "-SQR(-1)", 1, MISSING_VALUE},
    {"negated_missing_result", "-LOG(MISSING)", 1, MISSING_VALUE},
    {"negated_missing_many", "-MAX(A,MISSING)", 1, MISSING_VALUE},
};
