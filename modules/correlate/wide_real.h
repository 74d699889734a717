// Numbers of 113 significant bits (IEEE binary128, computed in software) for the work after a
// pass: the cross products about the means, the correlations, and LINREG's factorisation of
// them. The sums of a pass hold about 106 bits (a double and its remainder); carried on in
// doubles they would lose half of them to the first subtraction, and an ill-conditioned
// regression the rest.
#pragma once
#include <cmath>

__extension__ typedef __float128 wide_real;

// Returns x as a double, rounded to nearest.
inline double wide_double(wide_real x) {
    return static_cast<double>(x);
}

// Returns the double nearest to x - hi: the remainder that a double hi leaves of x.
inline double wide_remainder(wide_real x, double hi) {
    return static_cast<double>(x - static_cast<wide_real>(hi));
}

// Returns hi + lo exactly (two doubles whose exponents lie within 113 - 53 bits of each
// other, as a sum and its remainder do).
inline wide_real wide_pair(double hi, double lo) {
    return static_cast<wide_real>(hi) + static_cast<wide_real>(lo);
}

// Returns 1 when x is a finite number.
inline int wide_finite(wide_real x) {
    return x == x && x - x == 0;
}

// Returns the square root of x (x >= 0; a negative x or NaN gives NaN): two Newton steps from
// the double root double the 53 correct bits twice. Values beyond the range of doubles take
// the double's root of their scaled value.
inline wide_real wide_sqrt(wide_real x) {
    if (x == 0) return 0;
    if (!(x > 0) || !wide_finite(x)) return x > 0 ? x : (x - x) / (x - x);
    // Scale by an even power of two into the range of doubles, exactly.
    wide_real scaled = x, unit = 1;
    const wide_real big = static_cast<wide_real>(1e300), small = static_cast<wide_real>(1e-300);
    const wide_real step = static_cast<wide_real>(0x1p200),
                    root_step = static_cast<wide_real>(0x1p100);
    while (scaled > big) {
        scaled /= step;
        unit *= root_step;
    }
    while (scaled < small) {
        scaled *= step;
        unit /= root_step;
    }
    wide_real y = std::sqrt(static_cast<double>(scaled));
    y = (y + scaled / y) / 2;
    y = (y + scaled / y) / 2;
    return y * unit;
}

// Returns |x|.
inline wide_real wide_abs(wide_real x) {
    return x < 0 ? -x : x;
}
