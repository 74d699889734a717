// A second implementation of FORECAST's model in long double, for the tests: the three-period
// start, the recursions of the three families from a given start state, and the whole run
// with fixed parameters (start values backcast on the reversed series, forward run,
// forecasts).
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace forecast_reference {

using ld = long double;

enum family_kind { additive, multiplicative, power };

inline family_kind family_of(ld c) {
    return c == 1 ? additive : c == 0 ? multiplicative : power;
}

inline ld spow(ld x, ld p) {
    if (x == 0) return 0;
    return x > 0 ? powl(x, p) : -powl(-x, p);
}
inline ld g(ld x, ld c) {
    return c + (spow(x, c) - 1) / c;
}
inline ld h(ld u, ld c) {
    return spow(c * (u - c) + 1, 1 / c);
}

// The model: its family, period and family value.
struct model {
    family_kind family = additive;
    int s = 1;
    ld c = 1;
};

// A start state: level, slope and the seasonal components S[1 - s .. 0] as S0[0 .. s - 1].
struct start_state {
    ld L0 = 0, T0 = 0;
    std::vector<ld> S0;
};

// A run: predictions, observations (forecasts after nobs), level, slope and seasonal
// components (S[i] at index i + 64), positions 0 .. end.
struct run {
    std::vector<ld> F, y, L, T, S;
    ld mse = 0;
    ld season(int i) const { return S[static_cast<size_t>(i + 64)]; }
};

// The start state from the means of the first three periods of y (y[1 ..]).
inline start_state start(const std::vector<ld>& y, const model& k) {
    const int s = k.s;
    ld M[3];
    for (int q = 0; q < 3; ++q) {
        M[q] = 0;
        for (int j = 1; j <= s; ++j)
            M[q] += y[q * s + j];
        M[q] /= s;
    }
    start_state st;
    st.T0 = (M[2] - M[0]) / (2 * s);
    st.L0 = M[0] - s * st.T0 / 2;
    st.S0.assign(s, 0);
    for (int j = 1; j <= s; ++j) {
        ld mean = 0;
        for (int q = 0; q < 3; ++q) {
            const ld x = y[q * s + j];
            if (k.family == additive) mean += (x - M[q]) / 3;
            if (k.family == multiplicative) mean += x / (M[q] - ((s + 1) / 2.0L - j) * st.T0) / 3;
            if (k.family == power) mean += (g(x, k.c) - g(M[q], k.c)) / 3;
        }
        st.S0[j - 1] = k.family == power ? h(mean, k.c) : mean;
    }
    if (k.family == multiplicative) {
        ld total = 0;
        for (ld v : st.S0)
            total += v;
        for (ld& v : st.S0)
            v /= total / s;
    }
    return st;
}

// Runs the recursion over 1 .. nobs + extra from the start state, the forecasts standing in
// for the observations after nobs; mse is the penalised mean squared error over 1 .. nobs.
inline run recursion(const std::vector<ld>& y, int nobs, const model& k, const start_state& st,
                     ld alpha, ld gamma, ld beta, int extra) {
    const int s = k.s;
    const int end = nobs + extra;
    run r;
    r.F.assign(end + 1, 0);
    r.y.assign(end + 1, 0);
    r.L.assign(end + 1, 0);
    r.T.assign(end + 1, 0);
    r.S.assign(end + 1 + 64, 0);
    r.L[0] = st.L0;
    r.T[0] = st.T0;
    for (int j = 1; j <= s; ++j)
        r.S[j - s + 64] = st.S0[j - 1];
    ld sum = 0;
    for (int i = 1; i <= end; ++i) {
        const ld base = r.L[i - 1] + r.T[i - 1];
        const ld season = r.S[i - s + 64];
        ld& Si = r.S[i + 64];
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
        const ld x = r.y[i];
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
    for (ld a : {alpha, gamma, beta}) {
        if (a < 0) sum *= 1 - 10 * a;
        if (a > 1) sum *= 1 + 10 * (a - 1);
    }
    r.mse = sum / nobs;
    return r;
}

// The whole run with fixed parameters over y[1 .. nobs]: the start state backcast from the
// reversed series (its own three-period start run s positions past its end), then the
// forward run with ahead forecasts.
inline run fixed_parameters(const std::vector<ld>& y, int nobs, const model& k, ld alpha, ld gamma,
                            ld beta, int ahead) {
    std::vector<ld> reversed(nobs + 1, 0);
    for (int i = 1; i <= nobs; ++i)
        reversed[i] = y[nobs + 1 - i];
    const run back = recursion(reversed, nobs, k, start(reversed, k), alpha, gamma, beta, k.s);
    start_state st;
    st.S0.assign(k.s, 0);
    for (int q = 1; q <= k.s; ++q)
        st.S0[k.s - q] = back.season(nobs + q); // S[1 - q] := S[nobs + q]
    st.L0 = back.L[nobs + 1];
    st.T0 = -back.T[nobs + 1];
    return recursion(y, nobs, k, st, alpha, gamma, beta, ahead);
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

} // namespace forecast_reference
