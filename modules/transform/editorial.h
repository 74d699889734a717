// Editorial functions: user-defined functions given as specifications f(x,y):=expression, and
// repeated operations for(i=a)to(b)[term(t=s)]operation(e). Both substitute their parameter,
// index and term names in a copy of the expression text by references to slots of the
// editorial stack (the byte 254 and the slot number in decimal), which the name lookup turns
// back into the slots' values.
#pragma once
#include <cstddef>
#include <string_view>

#include "modules/transform/transform.h"

constexpr int function_parameters_max = 10;
constexpr size_t slot_reference_size = 8; // a slot's reference text: the byte 254, 3 digits

// Pushes x on the editorial stack and gives the slot's reference text in reference
// (slot_reference_size bytes). Returns the slot number, or -1 after "\nStack overflow in
// editorial functions!" and "\n\nPress any key!\n" with a key wait (the error flag set) when all
// 255 slots are in use.
int stack_push(transform_state* s, double x, char* reference);

// Writes text with every occurrence of name, found left to right as a plain substring,
// replaced by reference into out (size bytes; cut at size - 1 bytes, with a zero byte after
// it; out may be nullptr when size is 0). An empty name replaces nothing. Returns the length
// of the whole result.
size_t name_replace(std::string_view text, std::string_view name, std::string_view reference,
                    char* out, size_t size);

// Calls the user-defined function of name table entry e (named name where it is called) with
// the k argument values. Returns 1 with *result; -1 with the error flag set after "\nArgument
// error in function %s" and "\n\nPress any key!\n" with a key wait when the function has
// another number of parameters than k, or when the evaluation failed.
int user_function(transform_state* s, int e, const char* name, const double* x, int k,
                  double* result);
