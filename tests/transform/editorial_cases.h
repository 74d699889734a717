// User-defined functions and repeated operations with their values or messages: the unit tests
// check them with the definitions below on the test data file (transform_support.h), and the
// editorial fuzzer's seed corpus holds one file per case.
#pragma once
#include <string>
#include <vector>

#include "kit/data/data_file.h"

struct editorial_case {
    const char* label;
    const char* text;
    int observation;
    double value;      // when shown is null
    const char* shown; // the message of a failing case
};

// Specification lines of the edit field below the command line.
inline const std::vector<std::string> editorial_definitions = {
    " sq(x):=x*x f(x,y):=x*y+1 h(u,v,w):=u-v-w",
    " twice(t):=sq(t)*2 ab(p):=p*A",
};

// Observation 1: A 1.5, B 2; 2: A -2, B 4; 3: A 3, B 0; 4: A missing, B 8.
inline const editorial_case editorial_cases[] = {
    {"square", "sq(3)", 1, 9, nullptr},
    {"two_parameters", "f(2,3)", 1, 7, nullptr},
    {"parameter_order", "h(10,3,2)", 1, 5, nullptr},
    {"arguments_evaluated", "sq(A+B)", 2, 4, nullptr},
    {"function_in_function", "twice(3)+1", 1, 19, nullptr},
    {"field_inside_body", "ab(2)", 3, 6, nullptr},
    {"missing_argument", "sq(MISSING)", 1, MISSING_VALUE, nullptr},
    {"missing_among_two", "f(MISSING,2)", 1, MISSING_VALUE, nullptr},
    {"negated_call", "-sq(2)", 1, -4, nullptr},
    {"argument_count", "sq(3,4)", 1, 0, "\nArgument error in function sq\n\nPress any key!\n"},
    {"argument_count_few", "f(1)", 1, 0, "\nArgument error in function f\n\nPress any key!\n"},
    {"sum", "for(i=1)to(10)sum(i)", 1, 55, nullptr},
    {"sum_empty", "for(i=1)to(0)sum(i)", 1, 0, nullptr},
    {"product", "for(i=1)to(4)product(i)", 1, 24, nullptr},
    {"product_empty", "for(i=5)to(4)product(i)", 1, 1, nullptr},
    {"max_empty", "for(i=5)to(4)max(i)", 1, -1e300, nullptr},
    {"min_empty", "for(i=5)to(4)min(i)", 1, 1e300, nullptr},
    {"mini_empty", "for(i=5)to(4)mini(i)", 1, MISSING_VALUE, nullptr},
    {"bounds_truncated", "for(i=1.9)to(3.9)sum(i)", 1, 6, nullptr},
    {"bounds_from_fields", "for(i=B)to(B+2)sum(i*i)", 1, 4 + 9 + 16, nullptr},
    {"min", "for(k=1)to(4)min((k-3)*(k-3))", 1, 0, nullptr},
    {"mini", "for(k=1)to(4)mini((k-3)*(k-3))", 1, 3, nullptr},
    {"maxi_first_of_ties", "for(k=1)to(4)maxi(if(k<3)then(5)else(1))", 1, 1, nullptr},
    {"lagged_steps", "for(k=1)to(3)maxi(B[k-2])", 2, 2, nullptr},
    {"nested", "for(i=1)to(3)sum(for(j=1)to(i)sum(j))", 1, 10, nullptr},
    {"with_function", "for(i=1)to(3)sum(sq(i))", 1, 14, nullptr},
    {"factorial", "for(i=1)to(10)term(t=1)term(t*i)", 1, 3628800, nullptr},
    {"running_sum", "for(i=1)to(3)term(t=1)sum(t*2)", 1, 7, nullptr},
    {"term_start_zero", "for(i=1)to(3)term(t)term(t+i)", 1, 5, nullptr},
    {"term_empty_range", "for(i=1)to(0)term(t=7)term(t*2)", 1, 7, nullptr},
    {"term_maximum", "for(i=1)to(4)term(t=1)max(t*(5-i))", 1, 6, nullptr},
    {"grouped", "(for(i=1)to(3)sum(i))/3", 1, 2, nullptr},
    {"tail_without_part", "for(i=1)to(3)sum(i)/3", 1, 0,
     "\nSyntax error in for(i=1)to(3)sum(i)/3\nPress any key!"},
    {"no_equals", "for(i)to(3)sum(i)", 1, 0, "\nSyntax error in for(i)to(3)sum(i)\nPress any key!"},
    {"two_parts", "for(i=1)to(3)", 1, 0, "\nSyntax error in for(i=1)to(3)\nPress any key!"},
    {"unclosed", "for(i=1)to(3)sum(i", 1, 0,
     "\nSyntax error in for(i=1)to(3)sum(i\nPress any key!"},
    {"close_in_word", "for(i=1))to(3)sum(i)", 1, 0,
     "\nSyntax error in for(i=1))to(3)sum(i)\nPress any key!"},
    {"fifth_part", "for(i=1)to(3)sum(i)x(1)y(2)", 1, 0,
     "\nSyntax error in for(i=1)to(3)sum(i)x(1)y(2)\nPress any key!"},
    {"term_without_operation", "for(i=1)to(3)term(t=1)", 1, 0,
     "\nSyntax error in for(i=1)to(3)term(t=1)\nPress any key!"},
    // A missing operation is found only after the bounds and the start of the term have been
    // evaluated: here the division by zero fails first, without a message.
    {"term_without_operation_after_bounds", "for(i=1)to(1/0)term(t=1)", 1, 0, ""},
    {"unknown_operation_after_start", "for(i=1)to(3)term(t=1/0)average(t)", 1, 0, ""},
    {"unknown_operation", "for(i=1)to(3)average(i)", 1, 0,
     "\nSyntax error in for(i=1)to(3)average(i)\nPress any key!"},
    {"failing_step", "for(i=0)to(2)sum(1/i)", 1, 0, ""},
};
