// A variable whose mean over the observations used lies on a rounding tie of its decimals (4.8075
// at three decimals) that the exact mean of the stored doubles, just below it, and the double
// nearest to that mean, just above it, round apart: the data of CORR's and LINREG's tests of
// the means, which print the exact mean rounded once.
#pragma once
#include <string>
#include <vector>

// The values of X used: mean 4.8075, a tie at accuracy 4 (three decimals).
inline const std::vector<double> mean_tie_values = {9.11, 5.16, 1.18, 3.78};

// A plain DATA block of X and Y (2, 4, 3, 7 where X is used) whose first observation is not
// used, with the selection that leaves it out and the value of X there (0 when missing).
struct mean_tie_case {
    const char* label;
    std::string block;
    std::string selection;
    double first;
};

inline const std::vector<mean_tie_case> mean_tie_cases = {
    {"the first observation not selected", " DATA D:(X,Y) 1.94 1 9.11 2 5.16 4 1.18 3 3.78 7 END",
     " IND=ORDER,2,5", 1.94},
    {"the first observation with a missing value",
     " DATA D:(X,Y) - 1 9.11 2 5.16 4 1.18 3 3.78 7 END", "", 0},
};

// The exact mean of the values: their sum is exact in long double (their exponents lie within
// 11 bits of each other and there are few), and the division by 4 is exact.
inline long double mean_exact(const std::vector<double>& values) {
    long double sum = 0;
    for (double x : values)
        sum += x;
    return sum / static_cast<long double>(values.size());
}
