// GAMMA: an external function program for VAR. GAMMA(x) is the gamma function of x, and
// GAMMA.LN(x) the natural logarithm of its absolute value. It reaches its arguments and gives
// its result through the call block whose address it gets as its argument.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <strings.h>

#include "modules/transform/function_call.h"

namespace {

// The gamma function of x. At the whole numbers 1 .. 171 it is the factorial (x - 1)!, formed
// as a product in extended precision, exact as far as the double holds it (the library's gamma
// function is a few units off there); elsewhere the library's gamma function.
double gamma_value(double x) {
    if (x >= 1 && x <= 171 && x == std::floor(x)) {
        long double product = 1;
        for (int k = 2; k < static_cast<int>(x); ++k)
            product *= k;
        return static_cast<double>(product);
    }
    return std::tgamma(x);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    function_call call;
    char error[256];
    if (function_call_attach(argv[1], &call, error, sizeof error) != 1) {
        fprintf(stderr, "GAMMA: %s\n", error);
        return 3;
    }
    char message[function_message_size];
    const bool logarithm = strcasecmp(call.suffix, "LN") == 0;
    if (call.suffix[0] != '\0' && !logarithm) {
        snprintf(message, sizeof message, "\nGAMMA.%.200s is not a function of GAMMA!",
                 call.suffix);
        function_call_fail(&call, message);
        return 0;
    }
    if (call.count != 1) {
        function_call_fail(&call, "\nGAMMA takes one argument!");
        return 0;
    }
    const double x = call.arguments[0];
    if (x <= 0 && x == std::floor(x)) {
        snprintf(message, sizeof message, "\nGAMMA of %g: a pole of the gamma function!", x);
        function_call_fail(&call, message);
        return 0;
    }
    int sign = 1;
    const double value = logarithm ? lgamma_r(x, &sign) : gamma_value(x);
    if (!std::isfinite(value) && std::isfinite(x)) {
        snprintf(message, sizeof message, "\nGAMMA of %g is too large!", x);
        function_call_fail(&call, message);
        return 0;
    }
    function_call_succeed(&call, value);
    return 0;
}
