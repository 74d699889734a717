// The DER command on the bound host: the operands, the derivative and its output lines.
#pragma once
#include <cstddef>

#include "modules/derivative/derivative.h"

// The room of the longest result: derivative_result_size of a variable of derivative_text_max
// characters.
constexpr size_t derivative_result_room =
    static_cast<size_t>(derivative_result_max) * derivative_text_max + 1;

// The program's state for one DER command. The result is a fixed buffer: its size is bounded by
// the operands' limit.
struct derivative_state {
    const char* expression = nullptr;
    const char* variable = "x";
    char result[derivative_result_room]; // derivative_result_size bytes used for the variable
    int line = 0;                        // next output line
};

// Runs the DER command of the current line. Returns 0, or module_status_failed after the
// message ("\nIncomplete DER operation!\n", an operand too long, output past the field).
int derivative_run(derivative_state* state);
