// The Holt-Winters model: start values, criterion, run with forecasts, autocorrelations.
#include "modules/forecast/holt_winters.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kit/data/data_file.h"

// Smooths a series y through level, slope and seasonal components in three families picked by the
// value c. All arrays share one block and count from 1; L[0], T[0] and the period of S places
// ending at S[0] hold the start state. hw_start derives that state from the first three periods,
// and hw_criterion and hw_run both step from it, overwriting F, L, S and T from 1 on, so that
// trials with different parameters begin alike. The hw_state functions apply the same formulas to
// a detached state, which lets many future paths branch off without touching the arrays.
hw_family hw_family_of(double c) {
    if (c == 1) return hw_additive;
    if (c == 0) return hw_multiplicative;
    return hw_power;
}

int hw_series_allocate(hw_series* m, int64_t nbuf) {
    // Released first, so a failed allocation leaves the series without arrays and with nbuf 0, not
    // with its old ones.
    hw_series_release(m);
    // Six arrays of nbuf, the seasonal one with its room in front, and the autocorrelations.
    if (nbuf < 2 || nbuf > INT32_MAX) return -1;
    const uint64_t count = 6 * static_cast<uint64_t>(nbuf) + hw_period_max + hw_period_max + 1;
    // The kit's bounded allocation: an AHEAD or a range of any size cannot claim more.
    double* block = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    if (block == nullptr) return -1;
    m->block = block;
    m->nbuf = static_cast<int32_t>(nbuf);
    m->y = block;
    m->F = m->y + nbuf;
    m->L = m->F + nbuf;
    m->T = m->L + nbuf;
    m->e = m->T + nbuf;
    // S starts hw_period_max into its part, so that S[1 - s] .. S[0] exist for a period s up to
    // hw_period_max.
    m->S = m->e + nbuf + hw_period_max;
    m->r = m->S + nbuf;
    return 1;
}

void hw_series_release(hw_series* m) {
    memory_block_release(m->block);
    m->block = m->y = m->F = m->L = m->T = m->S = m->e = m->r = nullptr;
    m->nbuf = 0;
}

// A power that keeps the sign of its base: (-4, 0.5) gives -2, where pow would give NaN. Zero
// stays 0 for a negative p as well.
double hw_spow(double x, double p) {
    if (x == 0) return 0;
    if (x > 0) return pow(x, p);
    return -pow(-x, p);
}

// At c = 1 this is x itself, and as c nears 0 it tends to ln x, so the power family lies between
// the other two. c must not be 0; hw_family_of sends that value to the multiplicative family. With
// c = 0.5, 9 becomes 0.5 + (3 - 1) / 0.5 = 4.5.
double hw_transform(double x, double c) {
    return c + (hw_spow(x, c) - 1) / c;
}

double hw_transform_inverse(double u, double c) {
    return hw_spow(c * (u - c) + 1, 1 / c);
}

// Reads y[1 .. 3 s], so nobs must be at least three periods.
void hw_start(hw_series* m) {
    const int s = m->period;
    const double* y = m->y;
    double M[3];
    for (int q = 0; q < 3; ++q) {
        double sum = 0;
        for (int j = 1; j <= s; ++j)
            sum += y[q * s + j];
        M[q] = sum / s;
    }
    // The first and third means lie 2 s positions apart. With s = 4 and means 10, 14, 18 the slope
    // is 8 / 8 = 1 and the level 10 - 2 = 8.
    const double T0 = (M[2] - M[0]) / (2 * s);
    m->T[0] = T0;
    m->L[0] = M[0] - 0.5 * s * T0;
    double* S = m->S;
    const double c = m->c;
    for (int j = 1; j <= s; ++j) {
        double sum = 0;
        for (int q = 0; q < 3; ++q) {
            const double x = y[q * s + j];
            switch (m->family) {
            case hw_additive:
                sum += x - M[q];
                break;
            case hw_multiplicative:
                // Divides by the trend at position j, not by the period's mean: with s = 4, mean
                // 10 and slope 1, position 1 is compared with 10 - 1.5 = 8.5.
                sum += x / (M[q] - ((s + 1) * 0.5 - j) * T0);
                break;
            case hw_power:
                sum += hw_transform(x, c) - hw_transform(M[q], c);
                break;
            }
        }
        // The power family averages on the transformed scale, but S is kept on the scale of y,
        // since hw_predict transforms it again.
        S[j - s] = m->family == hw_power ? hw_transform_inverse(sum / 3, c) : sum / 3;
    }
    if (m->family == hw_multiplicative) {
        // The multiplicative components average 1.
        double sum = 0;
        for (int j = 1; j <= s; ++j)
            sum += S[j - s];
        const double mean = sum / s;
        for (int j = 1; j <= s; ++j)
            S[j - s] /= mean;
    }
}

namespace {

// The coefficients of one run: the parameters, their complements 1 - a, the family value.
struct hw_coefficients {
    double alpha, gamma, beta;
    double a1, g1, b1;
    double c;
};

hw_coefficients hw_coefficients_of(const hw_parameters& p, double c) {
    return {p.alpha, p.gamma, p.beta, 1 - p.alpha, 1 - p.gamma, 1 - p.beta, c};
}

// The prediction of a position from the level Lp and slope Tp before it and the seasonal
// component Ss of one period before.
template <hw_family family>
__attribute__((always_inline)) inline double hw_predict(double Lp, double Tp, double Ss,
                                                        const hw_coefficients& k) {
    if constexpr (family == hw_additive) {
        return Lp + Tp + Ss;
    } else if constexpr (family == hw_multiplicative) {
        return (Lp + Tp) * Ss;
    } else {
        return hw_transform_inverse(hw_transform(Lp + Tp, k.c) + hw_transform(Ss, k.c), k.c);
    }
}

// The level Li, seasonal Si and slope Ti of a position from its observation y and the state
// before it, in this order.
template <hw_family family>
__attribute__((always_inline)) inline void hw_update(double Lp, double Tp, double Ss, double y,
                                                     const hw_coefficients& k, double& Li,
                                                     double& Si, double& Ti) {
    if constexpr (family == hw_additive) {
        // With level 10, slope 1, component 2, y = 15 and all parameters 0.1, the prediction is 13
        // and the new level 0.9 * 11 + 0.1 * 13 = 11.2. The component becomes 0.1 * 3.8 + 0.9 * 2
        // = 2.18 from the new level, and the slope 0.1 * 1.2 + 0.9 = 1.02.
        Li = k.a1 * (Lp + Tp) + k.alpha * (y - Ss);
        Si = k.gamma * (y - Li) + k.g1 * Ss;
    } else if constexpr (family == hw_multiplicative) {
        Li = k.a1 * (Lp + Tp) + k.alpha * y / Ss;
        Si = k.gamma * y / Li + k.g1 * Ss;
    } else {
        const double gy = hw_transform(y, k.c);
        Li = k.a1 * (Lp + Tp) + k.alpha * hw_transform_inverse(gy - hw_transform(Ss, k.c), k.c);
        Si = k.gamma * hw_transform_inverse(gy - hw_transform(Li, k.c), k.c) + k.g1 * Ss;
    }
    Ti = k.beta * (Li - Lp) + k.b1 * Tp;
}

// Steps the model over 1 .. end from the start state, filling F, L, S and T; positions after
// nobs take their forecast as their observation. Returns the sum of the squared one-step
// errors over 1 .. nobs. The level and slope are carried in registers from step to step.
template <hw_family family> double hw_steps(hw_series* m, const hw_parameters& p, int32_t end) {
    const hw_coefficients k = hw_coefficients_of(p, m->c);
    const int s = m->period;
    double* y = m->y;
    double* F = m->F;
    double* L = m->L;
    double* T = m->T;
    double* S = m->S;
    const int32_t nobs = m->nobs;
    double Lp = L[0], Tp = T[0];
    double sum = 0;
    for (int32_t i = 1; i <= nobs; ++i) {
        // Up to i = s this reads the start components, afterwards those this loop stored one
        // period earlier.
        const double Ss = S[i - s];
        const double f = hw_predict<family>(Lp, Tp, Ss, k);
        double Li, Si, Ti;
        hw_update<family>(Lp, Tp, Ss, y[i], k, Li, Si, Ti);
        const double d = f - y[i];
        sum += d * d;
        F[i] = f;
        L[i] = Li;
        S[i] = Si;
        T[i] = Ti;
        Lp = Li;
        Tp = Ti;
    }
    for (int32_t i = nobs + 1; i <= end; ++i) {
        const double Ss = S[i - s];
        const double f = hw_predict<family>(Lp, Tp, Ss, k);
        double Li, Si, Ti;
        hw_update<family>(Lp, Tp, Ss, f, k, Li, Si, Ti);
        // Overwrites y after nobs, so the arrays need room up to index end.
        y[i] = F[i] = f;
        L[i] = Li;
        S[i] = Si;
        T[i] = Ti;
        Lp = Li;
        Tp = Ti;
    }
    return sum;
}

// The family is chosen once per run, which keeps the branch out of the loop over positions.
double hw_steps_of_family(hw_series* m, const hw_parameters& p, int32_t end) {
    switch (m->family) {
    case hw_additive:
        return hw_steps<hw_additive>(m, p, end);
    case hw_multiplicative:
        return hw_steps<hw_multiplicative>(m, p, end);
    default:
        return hw_steps<hw_power>(m, p, end);
    }
}

// The penalty factor of one parameter outside [0, 1].
double penalty(double a) {
    // Grows steadily from 1 at the border, so the search is turned back without a jump: -0.1 gives
    // 2, 1.2 gives 3.
    if (a < 0) return 1 - 10 * a;
    if (a > 1) return 1 + 10 * (a - 1);
    return 1;
}

} // namespace

namespace {

// The parameters a run takes: without a slope, a(slope) is 0 and so is the start slope.
hw_parameters parameters_of(hw_series* m, const hw_parameters& p) {
    if (!m->level_only) return p;
    // Both zeros are needed: with a(slope) 0 a start slope would persist unchanged. The write
    // stays in the series after the run.
    m->T[0] = 0;
    return hw_parameters{p.alpha, p.gamma, 0};
}

} // namespace

double hw_criterion(hw_series* m, const hw_parameters& given) {
    const hw_parameters p = parameters_of(m, given);
    // Ends at nobs, so y is left unchanged.
    double sum = hw_steps_of_family(m, p, m->nobs);
    sum *= penalty(p.alpha);
    sum *= penalty(p.gamma);
    sum *= penalty(p.beta);
    return sum / m->nobs;
}

void hw_run(hw_series* m, const hw_parameters& given, int32_t extra) {
    hw_steps_of_family(m, parameters_of(m, given), m->nobs + extra);
}

void hw_state_at(const hw_series* m, int32_t i, hw_state* state) {
    state->level = m->L[i];
    state->slope = m->T[i];
    // season[0] belongs to position i + 1: with period 4 and i = 20 the copy is S[17 .. 20], and
    // position 21 uses S[17].
    for (int k = 0; k < m->period; ++k)
        state->season[k] = m->S[i - m->period + 1 + k];
    state->at = 0;
}

double hw_state_predict(const hw_series* m, const hw_parameters& p, const hw_state& state) {
    const hw_coefficients k = hw_coefficients_of(p, m->c);
    const double Ss = state.season[state.at];
    switch (m->family) {
    case hw_additive:
        return hw_predict<hw_additive>(state.level, state.slope, Ss, k);
    case hw_multiplicative:
        return hw_predict<hw_multiplicative>(state.level, state.slope, Ss, k);
    default:
        return hw_predict<hw_power>(state.level, state.slope, Ss, k);
    }
}

void hw_state_update(const hw_series* m, const hw_parameters& p, hw_state* state, double y) {
    const hw_coefficients k = hw_coefficients_of(p, m->c);
    const double Ss = state->season[state->at];
    double Li = 0, Si = 0, Ti = 0;
    switch (m->family) {
    case hw_additive:
        hw_update<hw_additive>(state->level, state->slope, Ss, y, k, Li, Si, Ti);
        break;
    case hw_multiplicative:
        hw_update<hw_multiplicative>(state->level, state->slope, Ss, y, k, Li, Si, Ti);
        break;
    default:
        hw_update<hw_power>(state->level, state->slope, Ss, y, k, Li, Si, Ti);
        break;
    }
    state->level = Li;
    state->slope = Ti;
    // The season is a ring: the new component takes the slot just used, which comes round again
    // one period later. Since at moves on here, predict a step before updating it.
    state->season[state->at] = Si;
    state->at = state->at + 1 == m->period ? 0 : state->at + 1;
}

// With period 12, a full search counts 3 + 2 + 12 = 17 values, without a slope 2 + 1 + 12 = 15.
int hw_fitted_count(const hw_series* m, int parameters_fixed) {
    const int parameters = parameters_fixed ? 0
                           : m->level_only  ? hw_parameter_count - 1
                                            : hw_parameter_count;
    const int start = m->level_only ? 1 : 2;
    return parameters + start + m->period;
}

// Leaves y[0] alone. A second call restores the order, which estimation_pass relies on.
void series_reverse(double* y, int32_t count) {
    for (int32_t i = 1, j = count; i < j; ++i, --j) {
        const double t = y[i];
        y[i] = y[j];
        y[j] = t;
    }
}

void residual_autocorrelations(hw_series* m, int lags) {
    const int32_t nobs = m->nobs;
    double sum = 0, squares = 0;
    for (int32_t i = 1; i <= nobs; ++i) {
        const double e = m->y[i] - m->F[i];
        m->e[i] = e;
        sum += e;
        squares += e * e;
    }
    const double mean = sum / nobs;
    const double v = squares / nobs - mean * mean;
    for (int k = 1; k <= lags; ++k) {
        // Written so that a variance that is NaN also gives 0, as does a constant residual.
        if (!(v > 0)) {
            m->r[k] = 0;
            continue;
        }
        double products = 0;
        for (int32_t i = 1; i <= nobs - k; ++i)
            products += (m->e[i + k] - mean) * (m->e[i] - mean);
        // Averages over the nobs - k pairs there are, so lags must stay below nobs.
        m->r[k] = products / (nobs - k) / v;
    }
}
