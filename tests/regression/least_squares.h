// A weighted least-squares solution in long double by Householder's QR, the reference that
// LINREG's results are judged against: the coefficients with the constant, their standard
// errors, the residual variance, R^2 and the Durbin-Watson statistic of the residuals.
//
// Header only. Observations with a weight w count as sqrt(w) times their row; the residual
// variance is the weighted sum of squared residuals over n - p - 1, n the observations.
#pragma once
#include <cmath>
#include <vector>

struct least_squares {
    std::vector<long double> b;  // b[0] the constant, b[1 .. p] the coefficients
    std::vector<long double> se; // their standard errors
    std::vector<long double> residuals;
    long double resvar = 0; // residual variance
    long double var_y = 0;  // weighted variance of y: its sum of squares over n - 1, times n / W
    long double r2 = 0;
    long double dw = 0; // sum of squared successive differences of residuals over their squares
};

// Solves y ~ b0 + x b for the rows x (p values each) with the weights (empty: all 1). The
// columns are centred about their weighted means first, so that means far from 0 cost no
// accuracy; b0 and its standard error follow from the means.
inline least_squares least_squares_solve(const std::vector<std::vector<long double>>& x,
                                         const std::vector<long double>& y,
                                         const std::vector<long double>& weights = {}) {
    const size_t n = y.size();
    const size_t p = x.empty() ? 0 : x[0].size();
    auto weight = [&](size_t k) { return weights.empty() ? 1.0L : weights[k]; };
    long double total_weight = 0, y_mean = 0;
    std::vector<long double> x_mean(p, 0);
    for (size_t k = 0; k < n; ++k) {
        total_weight += weight(k);
        y_mean += weight(k) * y[k];
        for (size_t i = 0; i < p; ++i)
            x_mean[i] += weight(k) * x[k][i];
    }
    y_mean /= total_weight;
    for (size_t i = 0; i < p; ++i)
        x_mean[i] /= total_weight;
    // The centred design, each row times the square root of its weight.
    std::vector<std::vector<long double>> a(n, std::vector<long double>(p));
    std::vector<long double> c(n);
    for (size_t k = 0; k < n; ++k) {
        const long double root = std::sqrt(weight(k));
        for (size_t i = 0; i < p; ++i)
            a[k][i] = root * (x[k][i] - x_mean[i]);
        c[k] = root * (y[k] - y_mean);
    }
    // Householder reflections: R in the upper triangle of a, Q'c in c.
    for (size_t j = 0; j < p; ++j) {
        long double norm = 0;
        for (size_t k = j; k < n; ++k)
            norm += a[k][j] * a[k][j];
        norm = std::sqrt(norm);
        const long double alpha = a[j][j] > 0 ? -norm : norm;
        std::vector<long double> v(n, 0);
        for (size_t k = j; k < n; ++k)
            v[k] = a[k][j];
        v[j] -= alpha;
        long double vv = 0;
        for (size_t k = j; k < n; ++k)
            vv += v[k] * v[k];
        if (vv == 0) continue;
        for (size_t col = j; col < p; ++col) {
            long double dot = 0;
            for (size_t k = j; k < n; ++k)
                dot += v[k] * a[k][col];
            for (size_t k = j; k < n; ++k)
                a[k][col] -= 2 * dot / vv * v[k];
        }
        long double dot = 0;
        for (size_t k = j; k < n; ++k)
            dot += v[k] * c[k];
        for (size_t k = j; k < n; ++k)
            c[k] -= 2 * dot / vv * v[k];
    }
    least_squares out;
    std::vector<long double> slope(p, 0);
    for (size_t i = p; i-- > 0;) {
        long double t = c[i];
        for (size_t j = i + 1; j < p; ++j)
            t -= a[i][j] * slope[j];
        slope[i] = t / a[i][i];
    }
    // R^-1, upper triangular; M = (Xc' W Xc)^-1 = R^-1 R^-1'.
    std::vector<std::vector<long double>> inverse(p, std::vector<long double>(p, 0));
    for (size_t i = 0; i < p; ++i) {
        inverse[i][i] = 1 / a[i][i];
        for (size_t j = i + 1; j < p; ++j) {
            long double t = 0;
            for (size_t k = i; k < j; ++k)
                t -= inverse[i][k] * a[k][j];
            inverse[i][j] = t / a[j][j];
        }
    }
    auto m_element = [&](size_t i, size_t j) {
        long double t = 0;
        for (size_t k = (i > j ? i : j); k < p; ++k)
            t += inverse[i][k] * inverse[j][k];
        return t;
    };
    out.b.assign(p + 1, 0);
    out.b[0] = y_mean;
    for (size_t i = 0; i < p; ++i) {
        out.b[i + 1] = slope[i];
        out.b[0] -= slope[i] * x_mean[i];
    }
    long double sse = 0, syy = 0;
    out.residuals.resize(n);
    for (size_t k = 0; k < n; ++k) {
        long double fitted = y_mean;
        for (size_t i = 0; i < p; ++i)
            fitted += slope[i] * (x[k][i] - x_mean[i]);
        out.residuals[k] = y[k] - fitted;
        sse += weight(k) * out.residuals[k] * out.residuals[k];
        syy += weight(k) * (y[k] - y_mean) * (y[k] - y_mean);
    }
    const long double sigma2 = sse / (static_cast<long double>(n) - p - 1);
    out.resvar = sigma2 * n / total_weight;
    out.var_y = syy / (n - 1.0L) * n / total_weight;
    out.r2 = 1 - sse / syy;
    out.se.assign(p + 1, 0);
    long double constant = 1 / total_weight;
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j)
            constant += x_mean[i] * m_element(i, j) * x_mean[j];
    out.se[0] = std::sqrt(sigma2 * constant);
    for (size_t i = 0; i < p; ++i)
        out.se[i + 1] = std::sqrt(sigma2 * m_element(i, i));
    long double ssd = 0, squares = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0)
            ssd += (out.residuals[k] - out.residuals[k - 1]) *
                   (out.residuals[k] - out.residuals[k - 1]);
        squares += out.residuals[k] * out.residuals[k];
    }
    out.dw = ssd / squares;
    return out;
}
