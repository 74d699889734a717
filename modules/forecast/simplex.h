// The simplex minimiser: a Nelder-Mead search over a few parameters, with the tolerance test
// every 20th iteration, the "." key that ends it, any other key switching the display of the
// best vertex, and a progress line every 200 evaluations.
#pragma once

// Most parameters a search takes.
constexpr int simplex_dimension_max = 8;

// The function to minimise at the point x (n coordinates), with the caller's context.
using simplex_function = double (*)(const double* x, void* context);

// How a search moves and what it shows.
struct simplex_options {
    const double* steps = nullptr;      // n initial steps, one per coordinate
    double reflection = 1.0;            // rho
    double contraction = 0.5;           // sigma
    double expansion = 2.0;             // chi
    const char* const* names = nullptr; // n parameter names for the display
    const char* criterion_name = "";    // name of the function's value for the display
    double tolerance = 0.005;           // least relative improvement over 20 iterations
    int* interrupted = nullptr;         // when given, set to 1 when "." ended the search
};

// Searches from x (n coordinates, 1 .. simplex_dimension_max) for a minimum of f; x becomes
// the best vertex found and *fmin its value. A value of f that is not a finite number ranks
// above every finite one, so the search moves away from it. Polls the keyboard once per
// iteration; "." ends the search and sets *options.interrupted when given. Returns
// the number of evaluations of f, or -1 when n is out of range (x is left alone then).
int simplex_minimise(double* x, double* fmin, int n, simplex_function f, void* context,
                     const simplex_options& options);
