// Fuzzes the DER rewriting core on arbitrary expression text. The input is the expression, or
// the expression, a comma and the variable (as the command line gives them). Checks that every
// result fits its documented bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/derivative/derivative.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    input.resize(strnlen(input.c_str(), input.size()));
    std::string expression = input, variable = "x";
    size_t comma = input.find(',');
    if (comma != std::string::npos) {
        expression = input.substr(0, comma);
        variable = input.substr(comma + 1);
    }

    std::vector<char> out(derivative_result_size(variable.size()));
    int status =
        derivative_expression(expression.c_str(), variable.c_str(), out.data(), out.size());
    bool acceptable = expression.size() <= static_cast<size_t>(derivative_text_max) &&
                      !variable.empty() &&
                      variable.size() <= static_cast<size_t>(derivative_text_max);
    if (status != (acceptable ? 1 : -1)) abort();
    if (strnlen(out.data(), out.size()) >= out.size()) abort();

    static std::vector<char> block(derivative_stack_size);
    text_stack stack{block.data(), block.size(), 0};
    std::string text = input.substr(0, derivative_text_max);
    std::string_view marked = marked_differentiate(&stack, text);
    if (marked.size() > static_cast<size_t>(derivative_result_max)) abort();
    if (stack.top > marked.size()) abort();

    // On a stack too small for the work the whole result is OVERFLOW(@); the block is exactly
    // the size given, so that the sanitizer sees a write past it.
    const std::string whole(marked);
    std::vector<char> small(size * 7 % 2048);
    text_stack short_stack{small.data(), small.size(), 0};
    std::string_view cut = marked_differentiate(&short_stack, text);
    if (cut != whole && cut != derivative_overflow_text) abort();
    return 0;
}
