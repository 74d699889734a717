// The expression language of VAR: numbers, names (fields, specifications, the built-in values
// MISSING, ORDER and N, fields of INDATA sets), the operators + - * / ^ (left-associative, ^
// above * and /, above + and -), parentheses, lags X[k], a unary minus that belongs to the
// token (-2^2 is 4), built-in, user-defined and external functions, if(...)then(...)else(...)
// and for(...)to(...) loops. A text is evaluated for the current observation of the run.
//
// Failures set the run's error flag (never cleared); the evaluator has then shown its message,
// except for a division by zero. The scanning messages are "\nsyntax error in %s",
// "\nArguments missing in %s", "\n) is missing in %s", "\nToo many arguments in %s",
// "\n( missing in %s" and "\nExpression longer than 255 characters: %s", each with the text
// being evaluated. A name that cannot be resolved shows "\nValue of %s not found!" and a key
// wait, and sets the state's ending flag: the run must then end with exit status 1.
#pragma once
#include "modules/transform/transform.h"

// Messages shown during the pass first show the observation numbers the pass's display still
// holds, so that the screen keeps their order.
void evaluation_echo_flush(transform_state* s);

// Shows a message of the evaluation (printf formatting, cut at 255 characters) and sets the
// error flag. Returns -1.
int evaluation_message(transform_state* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// As evaluation_message, then "\nPress any key!" and a key wait. Returns -1.
int evaluation_refuse(transform_state* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Makes the per-entry arrays for the name table now in the kit's specification tables (after
// the field names, the specifications and MISSING, ORDER and N have been entered). Returns 1,
// or -1 after "\nNot enough memory!" and a key.
int name_table_prepare(transform_state* s);

// Sets the observation: the entries of the active fields get their values of observation j,
// ORDER gets j, and every specification's expression is again not yet evaluated. Returns 1, or
// -1 with the error flag set when a line of a labelled table cannot be read (the kit has shown
// why).
int name_table_observation(transform_state* s, int32_t j);

// Evaluates text (at most 255 characters) for the current observation into *result. A text
// beginning with "if(" is a condition, one beginning with "for(" a repeated operation. Returns
// 1, or -1 with the error flag set.
int expression_evaluate(transform_state* s, const char* text, double* result);

// Gives the value of name table entry e: its cached value, or its expression evaluated now
// (with the name hidden in the list form) and cached. Evaluating an entry again from inside
// its own evaluation (a specification that refers to itself in the single form) shows
// "\nSpecification %s refers to itself!" and fails. Returns 1 or -1 as expression_evaluate.
int entry_evaluate(transform_state* s, int e, double* result);

// Looks up a name as a token of an expression would be (the pending lag included). Returns 1
// with *result, or -1 as expression_evaluate.
int name_value(transform_state* s, const char* name, double* result);

// Returns the index of the first name table entry named exactly name, or -1 (also while that
// entry's expression runs in the list form: the name then stands for the field).
int name_entry_find(const transform_state* s, const char* name);

// Functions of one argument and of k >= 2 arguments, by name as written: the built-in ones,
// then a user-defined function, then an external function program. A function without a value
// sets the error flag and gives MISSING_VALUE.
double function_one(transform_state* s, const char* name, double x);
double function_many(transform_state* s, const char* name, const double* x, int k);
