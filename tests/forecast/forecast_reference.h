// A second implementation of FORECAST's model in long double, for the tests: the three-period
// start, the recursions of the three families from a given start state, and the whole run
// with fixed parameters (start values backcast on the reversed series, forward run,
// forecasts).
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace forecast_reference {

using ld = long double;

enum family_kind { additive, multiplicative, power };

inline family_kind family_of(ld c) {
    return c == 1 ? additive : c == 0 ? multiplicative : power;
}

// The model's arithmetic in the number type R: long double for the checks of the recursions,
// double for following the parameter search step by step.
template <typename R> R spow(R x, std::type_identity_t<R> p) {
    if (x == 0) return 0;
    return x > 0 ? std::pow(x, p) : -std::pow(-x, p);
}
template <typename R> R g(R x, std::type_identity_t<R> c) {
    return c + (spow(x, c) - 1) / c;
}
template <typename R> R h(R u, std::type_identity_t<R> c) {
    return spow(c * (u - c) + 1, 1 / c);
}

// The model: its family, period and family value.
template <typename R> struct basic_model {
    family_kind family = additive;
    int s = 1;
    R c = 1;
};

// A start state: level, slope and the seasonal components S[1 - s .. 0] as S0[0 .. s - 1].
template <typename R> struct basic_start_state {
    R L0 = 0, T0 = 0;
    std::vector<R> S0;
};

// A run: predictions, observations (forecasts after nobs), level, slope and seasonal
// components (S[i] at index i + 64), positions 0 .. end.
template <typename R> struct basic_run {
    std::vector<R> F, y, L, T, S;
    R mse = 0;
    R season(int i) const { return S[static_cast<size_t>(i + 64)]; }
};

using model = basic_model<ld>;
using start_state = basic_start_state<ld>;
using run = basic_run<ld>;

// The start state from the means of the first three periods of y (y[1 ..]).
template <typename R> basic_start_state<R> start(const std::vector<R>& y, const basic_model<R>& k) {
    const int s = k.s;
    R M[3];
    for (int q = 0; q < 3; ++q) {
        M[q] = 0;
        for (int j = 1; j <= s; ++j)
            M[q] += y[q * s + j];
        M[q] /= s;
    }
    basic_start_state<R> st;
    st.T0 = (M[2] - M[0]) / (2 * s);
    st.L0 = M[0] - s * st.T0 / 2;
    st.S0.assign(s, 0);
    for (int j = 1; j <= s; ++j) {
        R total = 0;
        for (int q = 0; q < 3; ++q) {
            const R x = y[q * s + j];
            if (k.family == additive) total += x - M[q];
            if (k.family == multiplicative) total += x / (M[q] - ((s + 1) / R(2) - j) * st.T0);
            if (k.family == power) total += g(x, k.c) - g(M[q], k.c);
        }
        st.S0[j - 1] = k.family == power ? h(total / 3, k.c) : total / 3;
    }
    if (k.family == multiplicative) {
        R total = 0;
        for (R v : st.S0)
            total += v;
        for (R& v : st.S0)
            v /= total / s;
    }
    return st;
}

// Runs the recursion over 1 .. nobs + extra from the start state, the forecasts standing in
// for the observations after nobs; mse is the penalised mean squared error over 1 .. nobs.
template <typename R>
basic_run<R> recursion(const std::vector<R>& y, int nobs, const basic_model<R>& k,
                       const basic_start_state<R>& st, std::type_identity_t<R> alpha,
                       std::type_identity_t<R> gamma, std::type_identity_t<R> beta, int extra) {
    const int s = k.s;
    const int end = nobs + extra;
    basic_run<R> r;
    r.F.assign(end + 1, 0);
    r.y.assign(end + 1, 0);
    r.L.assign(end + 1, 0);
    r.T.assign(end + 1, 0);
    r.S.assign(end + 1 + 64, 0);
    r.L[0] = st.L0;
    r.T[0] = st.T0;
    for (int j = 1; j <= s; ++j)
        r.S[j - s + 64] = st.S0[j - 1];
    R sum = 0;
    for (int i = 1; i <= end; ++i) {
        const R base = r.L[i - 1] + r.T[i - 1];
        const R season = r.S[i - s + 64];
        R& Si = r.S[i + 64];
        switch (k.family) {
        case additive:
            r.F[i] = base + season;
            break;
        case multiplicative:
            r.F[i] = base * season;
            break;
        case power:
            r.F[i] = h(g(base, k.c) + g(season, k.c), k.c);
            break;
        }
        r.y[i] = i <= nobs ? y[i] : r.F[i];
        const R x = r.y[i];
        switch (k.family) {
        case additive:
            r.L[i] = (1 - alpha) * base + alpha * (x - season);
            Si = gamma * (x - r.L[i]) + (1 - gamma) * season;
            break;
        case multiplicative:
            r.L[i] = (1 - alpha) * base + alpha * x / season;
            Si = gamma * x / r.L[i] + (1 - gamma) * season;
            break;
        case power:
            r.L[i] = (1 - alpha) * base + alpha * h(g(x, k.c) - g(season, k.c), k.c);
            Si = gamma * h(g(x, k.c) - g(r.L[i], k.c), k.c) + (1 - gamma) * season;
            break;
        }
        r.T[i] = beta * (r.L[i] - r.L[i - 1]) + (1 - beta) * r.T[i - 1];
        if (i <= nobs) sum += (r.F[i] - x) * (r.F[i] - x);
    }
    for (R a : {alpha, gamma, beta}) {
        if (a < 0) sum *= 1 - 10 * a;
        if (a > 1) sum *= 1 + 10 * (a - 1);
    }
    r.mse = sum / nobs;
    return r;
}

// The start state of the forward run from a run over the reversed series that went s
// positions past its end: S[1 - q] := S[nobs + q], the level after it, the slope turned.
template <typename R>
basic_start_state<R> start_backcast(const basic_run<R>& back, int nobs, int s) {
    basic_start_state<R> st;
    st.S0.assign(s, 0);
    for (int q = 1; q <= s; ++q)
        st.S0[s - q] = back.season(nobs + q);
    st.L0 = back.L[nobs + 1];
    st.T0 = -back.T[nobs + 1];
    return st;
}

template <typename R> std::vector<R> reversed(const std::vector<R>& y, int nobs) {
    std::vector<R> out(nobs + 1, 0);
    for (int i = 1; i <= nobs; ++i)
        out[i] = y[nobs + 1 - i];
    return out;
}

// The whole run with fixed parameters over y[1 .. nobs]: the start state backcast from the
// reversed series (its own three-period start run s positions past its end), then the
// forward run with ahead forecasts.
inline run fixed_parameters(const std::vector<ld>& y, int nobs, const model& k, ld alpha, ld gamma,
                            ld beta, int ahead) {
    const std::vector<ld> back_y = reversed(y, nobs);
    const run back = recursion(back_y, nobs, k, start(back_y, k), alpha, gamma, beta, k.s);
    return recursion(y, nobs, k, start_backcast(back, nobs, k.s), alpha, gamma, beta, ahead);
}

// ---- The parameter search, in double, followed step by step --------------------------------

// A Nelder-Mead search over the three parameters from x: start steps of 0.1, reflection 1,
// contraction 0.5, expansion 2, the relative improvement tested every 20th iteration. x
// becomes the best vertex and fmin its value; returns the number of evaluations.
template <typename function>
int simplex(std::array<double, 3>& x, double* fmin, function f, double tolerance = 0.005) {
    constexpr int n = 3;
    constexpr double rho = 1, sigma = 0.5, chi = 2;
    std::array<std::array<double, 3>, n + 1> v;
    std::array<double, n + 1> fv;
    for (int k = 0; k <= n; ++k) {
        v[k] = x;
        if (k > 0) v[k][k - 1] += 0.1;
        fv[k] = f(v[k]);
    }
    int evaluations = n + 1;
    double previous = 1e100;
    int best = 0;
    for (int iteration = 1;; ++iteration) {
        int worst = fv[0] >= fv[1] ? 0 : 1;
        int second = 1 - worst;
        best = second;
        for (int k = 2; k <= n; ++k) {
            if (fv[k] > fv[worst]) {
                second = worst;
                worst = k;
            } else if (fv[k] > fv[second]) {
                second = k;
            } else if (fv[k] < fv[best]) {
                best = k;
            }
        }
        std::array<double, 3> c{};
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k <= n; ++k)
                if (k != worst) c[j] += v[k][j];
            c[j] /= n;
        }
        if (iteration % 20 == 0) {
            if ((previous - fv[best]) / (std::fabs(previous) + 1e-30) < tolerance) break;
            previous = fv[best];
        }
        auto combine = [&](double a, const std::array<double, 3>& p) {
            std::array<double, 3> out;
            for (int j = 0; j < n; ++j)
                out[j] = (1 - a) * c[j] + a * p[j];
            return out;
        };
        std::array<double, 3> xr;
        for (int j = 0; j < n; ++j)
            xr[j] = (1 + rho) * c[j] - rho * v[worst][j];
        const double fr = f(xr);
        ++evaluations;
        if (fv[best] <= fr && fr <= fv[second]) {
            v[worst] = xr;
            fv[worst] = fr;
        } else if (fr < fv[best]) {
            const std::array<double, 3> xe = combine(chi, xr);
            const double fe = f(xe);
            ++evaluations;
            v[worst] = fe < fv[best] ? xe : xr;
            fv[worst] = fe < fv[best] ? fe : fr;
        } else {
            const std::array<double, 3> xc = combine(sigma, fr < fv[worst] ? xr : v[worst]);
            const double fc = f(xc);
            ++evaluations;
            if (fc < fv[worst] && fc < fr) {
                v[worst] = xc;
                fv[worst] = fc;
            } else {
                for (int k = 0; k <= n; ++k) {
                    if (k == best) continue;
                    for (int j = 0; j < n; ++j)
                        v[k][j] = (v[k][j] + v[best][j]) / 2;
                    fv[k] = f(v[k]);
                    ++evaluations;
                }
            }
        }
    }
    x = v[best];
    *fmin = fv[best];
    return evaluations;
}

// What a whole estimation gives: the forward parameters and their MSE, the outliers in the
// order found (with what was shown for each), the run with the forecasts, and the
// autocorrelations of its residuals.
struct estimate_result {
    std::array<double, 3> forward{};
    double mse = 0;
    std::vector<int> outliers;
    std::vector<std::string> outlier_lines;
    bool more = false;
    basic_run<double> final;
    std::vector<double> r; // r[1 .. s]
};

// The estimation of FORECAST with the period of k: passes of a backward search on the
// reversed series (its run s positions past the end giving the forward start state) and a
// forward search, the outlier with the largest residual replaced by its prediction after each
// pass (at most limit, beyond factor standard deviations), then the run with ahead forecasts.
inline estimate_result estimate(std::vector<double> y, int nobs, const basic_model<double>& k,
                                int ahead, int limit = 3, double factor = 2.5) {
    estimate_result out;
    std::array<double, 3> backward{0.5, 0.5, 0.5};
    basic_start_state<double> forward_start;
    for (int pass = 1;; ++pass) {
        const std::vector<double> back_y = reversed(y, nobs);
        const basic_start_state<double> back_start = start(back_y, k);
        double fmin = 0;
        simplex(backward, &fmin, [&](const std::array<double, 3>& p) {
            return recursion(back_y, nobs, k, back_start, p[0], p[1], p[2], 0).mse;
        });
        const basic_run<double> back =
            recursion(back_y, nobs, k, back_start, backward[0], backward[1], backward[2], k.s);
        forward_start = start_backcast(back, nobs, k.s);
        if (pass == 1) out.forward = backward;
        simplex(out.forward, &fmin, [&](const std::array<double, 3>& p) {
            return recursion(y, nobs, k, forward_start, p[0], p[1], p[2], 0).mse;
        });
        const basic_run<double> fit =
            recursion(y, nobs, k, forward_start, out.forward[0], out.forward[1], out.forward[2], 0);
        out.mse = fit.mse;
        // The largest residual against the spread of the residuals and of the series.
        double sr = 0, srr = 0, sy = 0, syy = 0, largest = -1;
        int p = 0;
        for (int i = 1; i <= nobs; ++i) {
            const double r = y[i] - fit.F[i];
            sr += r;
            srr += r * r;
            sy += y[i];
            syy += y[i] * y[i];
            if (std::fabs(r) > largest) {
                largest = std::fabs(r);
                p = i;
            }
        }
        const double sd_r = std::sqrt((srr - nobs * ((sr / nobs) * (sr / nobs))) / (nobs - 1));
        const double sd_y = std::sqrt((syy - nobs * ((sy / nobs) * (sy / nobs))) / (nobs - 1));
        if (sd_r < 1e-30 || sd_y < 1e-30 || sd_r / sd_y < 1e-5 || largest < factor * sd_r) break;
        if (static_cast<int>(out.outliers.size()) >= limit) {
            out.more = true;
            break;
        }
        char line[128];
        snprintf(line, sizeof line, "outlier #%d value=%g deviation=%g treshold=%g", p, y[p],
                 largest / sd_r, factor);
        out.outliers.push_back(p);
        out.outlier_lines.push_back(line);
        y[p] = fit.F[p];
    }
    out.final =
        recursion(y, nobs, k, forward_start, out.forward[0], out.forward[1], out.forward[2], ahead);
    double se = 0, see = 0;
    for (int i = 1; i <= nobs; ++i) {
        const double e = out.final.y[i] - out.final.F[i];
        se += e;
        see += e * e;
    }
    const double mean = se / nobs, v = see / nobs - mean * mean;
    out.r.assign(k.s + 1, 0);
    for (int lag = 1; lag <= k.s && v > 0; ++lag) {
        double products = 0;
        for (int i = 1; i <= nobs - lag; ++i)
            products += (out.final.y[i + lag] - out.final.F[i + lag] - mean) *
                        (out.final.y[i] - out.final.F[i] - mean);
        out.r[lag] = products / (nobs - lag) / v;
    }
    return out;
}

// A deterministic uniform number in [-0.5, 0.5) from a 64-bit LCG.
inline double noise(uint64_t* state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(*state >> 11) / 9007199254740992.0 - 0.5;
}

// A series y[1 .. nobs] (y[0] unused): a level of 100 with a slow rise, a season of the
// period that is not a pure sine, and uniform noise of the given width.
inline std::vector<double> seasonal(int nobs, int period, double noise_size, uint64_t seed) {
    std::vector<double> y(nobs + 1, 0);
    uint64_t state = seed;
    for (int i = 1; i <= nobs; ++i) {
        const double phase = 2 * M_PI * i / period;
        y[i] = 100 + 0.2 * i + 10 * sin(phase) + 4 * cos(2 * phase) + noise_size * noise(&state);
    }
    return y;
}

// A standard normal number from two uniform ones of the test's generator (Box-Muller).
inline double normal_noise(uint64_t* state) {
    const double u = noise(state) + 0.5, w = noise(state) + 0.5;
    return sqrt(-2 * log(1 - u)) * cos(2 * M_PI * w);
}

// A series y[1 .. count] from the model of the family in its innovations form: each
// observation is the recursions' prediction with an error, added (additive family), relative,
// y = F (1 + e) (multiplicative), or added to the transform (power), the error normal with
// deviation sd. The level starts at level, the slope at slope, the seasonal pattern has
// about 12 * amplitude % (or units) above and below.
inline std::vector<double> simulated(family_kind family, ld c, int period, int count, ld alpha,
                                     ld gamma, ld beta, double sd, uint64_t* state, ld level = 100,
                                     ld slope = 0.3L, ld amplitude = 1) {
    std::vector<double> y(count + 1, 0);
    ld L = level, T = slope;
    std::vector<ld> S(period);
    for (int j = 0; j < period; ++j) {
        const ld shape =
            amplitude * (12 * sinl(2 * M_PI * j / period) + 5 * cosl(4 * M_PI * j / period));
        S[j] = family == additive ? shape : 1 + shape / 100;
    }
    for (int i = 1; i <= count; ++i) {
        ld& season = S[(i - 1) % period];
        const ld base = L + T;
        ld F = 0;
        if (family == additive) F = base + season;
        if (family == multiplicative) F = base * season;
        if (family == power) F = h(g(base, c) + g(season, c), c);
        // The error is on the family's own scale: added, relative, or added to the transform.
        const ld e = sd * normal_noise(state);
        ld x = F + e;
        if (family == multiplicative) x = F * (1 + e);
        if (family == power) x = h(g(F, c) + e, c);
        y[i] = double(x);
        const ld Lp = L;
        if (family == additive) {
            L = (1 - alpha) * base + alpha * (x - season);
            season = gamma * (x - L) + (1 - gamma) * season;
        } else if (family == multiplicative) {
            L = (1 - alpha) * base + alpha * x / season;
            season = gamma * x / L + (1 - gamma) * season;
        } else {
            L = (1 - alpha) * base + alpha * h(g(x, c) - g(season, c), c);
            season = gamma * h(g(x, c) - g(L, c), c) + (1 - gamma) * season;
        }
        T = beta * (L - Lp) + (1 - beta) * T;
    }
    return y;
}

} // namespace forecast_reference
