// The DER command on the bound host: the operands, the derivative and its output lines.
#pragma once
#include <vector>

// The program's state for one DER command.
struct derivative_state {
    const char* expression = nullptr;
    const char* variable = "x";
    std::vector<char> result; // derivative_result_size bytes for the variable
    int line = 0;             // next output line
};

// Runs the DER command of the current line. Returns 0, or module_status_failed after the
// message ("\nIncomplete DER operation!\n", an operand too long, output past the field).
int derivative_run(derivative_state* state);
