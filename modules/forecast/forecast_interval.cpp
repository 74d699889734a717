// Prediction intervals: the closed form of the additive family, simulated paths otherwise.
#include "modules/forecast/forecast_interval.h"

#include <algorithm>
#include <cmath>

#include "kit/data/data_file.h"
#include "kit/frame/memory_block.h"

interval_method interval_method_of(const hw_series* m) {
    return m->family == hw_additive ? interval_closed_form : interval_simulated;
}

double normal_quantile(double p) {
    if (p < 0.5) return -normal_quantile(1 - p);
    // Newton's steps on the distribution function from 0: it is concave above 0, so the steps
    // rise to the root without passing it.
    double z = 0;
    for (int k = 0; k < 100; ++k) {
        const double cdf = 0.5 * erfc(-z / M_SQRT2);
        const double density = exp(-0.5 * z * z) / sqrt(2 * M_PI);
        const double step = (p - cdf) / density;
        z += step;
        if (fabs(step) < 1e-15 * (1 + fabs(z))) break;
    }
    return z;
}

void additive_error_variances(const hw_parameters& p, int period, double variance, int32_t ahead,
                              double* v) {
    // The one-step error e moves the level by alpha e, the slope by alpha beta e and the
    // seasonal component of its position by gamma (1 - alpha) e.
    double sum = 1;
    for (int32_t h = 1; h <= ahead; ++h) {
        v[h] = variance * sum;
        const double c =
            p.alpha * (1 + h * p.beta) + (h % period == 0 ? p.gamma * (1 - p.alpha) : 0);
        sum += c * c;
    }
}

namespace {

// The factor from the mean square of count one-step errors of the fit to the variance of an
// error to come: (count + k) / (count - k) with k values fitted, count - k at least 1. The
// fit's errors are smaller than the true ones by about (count - k) / count, and a forecast
// from fitted values errs by about (count + k) / count more than the true ones.
double residual_factor(int k, int32_t count) {
    const int32_t left = count - k > 1 ? count - k : 1;
    return static_cast<double>(count + k) / left;
}

} // namespace

double residual_variance(const hw_series* m, int fitted, const double* observed) {
    double squares = 0;
    int32_t count = 0;
    for (int32_t i = 1; i <= m->nobs; ++i) {
        if (observed[i] == MISSING_VALUE) continue;
        const double e = observed[i] - m->F[i];
        squares += e * e;
        ++count;
    }
    return count > 0 ? squares / count * residual_factor(fitted, count) : 0;
}

namespace {

// The generator of the simulation: splitmix64, a full-period 64-bit sequence.
uint64_t random_next(uint64_t* state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Returns a position 0 .. count - 1, each as likely.
int32_t random_below(uint64_t* state, int32_t count) {
    return static_cast<int32_t>((static_cast<unsigned __int128>(random_next(state)) * count) >> 64);
}

// The value at fraction q of sorted values v[0 .. count - 1], between neighbours.
double sorted_quantile(const double* v, int count, double q) {
    const double at = q * (count - 1);
    const int below = static_cast<int>(at);
    if (below + 1 >= count) return v[count - 1];
    return v[below] + (at - below) * (v[below + 1] - v[below]);
}

// The error of one step on the family's own scale: the ratio y / F for the multiplicative
// family, the difference of the transforms for the power family.
double residual_of(const hw_series* m, double y, double f) {
    if (m->family == hw_multiplicative) return y / f;
    return hw_transform(y, m->c) - hw_transform(f, m->c);
}

// The observation of a prediction f with the error r of residual_of.
double observation_of(const hw_series* m, double f, double r) {
    if (m->family == hw_multiplicative) return f * r;
    return hw_transform_inverse(hw_transform(f, m->c) + r, m->c);
}

// The simulated bounds: interval_paths paths from the state at nobs, each step's observation
// its prediction with a one-step error drawn from those of the fit. Returns 1, or -1 when the
// storage cannot be had.
int simulated_bounds(const hw_series* m, const hw_parameters& p, int fitted, double percent,
                     int32_t ahead, const double* observed, double* lower, double* upper) {
    const int32_t nobs = m->nobs;
    const size_t count = static_cast<size_t>(nobs) + interval_paths;
    double* block = static_cast<double*>(memory_block_allocate_array(count, sizeof(double)));
    hw_state* states =
        static_cast<hw_state*>(memory_block_allocate_array(interval_paths, sizeof(hw_state)));
    if (block == nullptr || states == nullptr) {
        memory_block_release(block);
        memory_block_release(states);
        return -1;
    }
    double* pool = block;
    double* values = block + nobs;
    int32_t pooled = 0;
    double sum = 0;
    for (int32_t i = 1; i <= nobs; ++i) {
        if (observed[i] == MISSING_VALUE) continue;
        const double r = residual_of(m, observed[i], m->F[i]);
        if (!std::isfinite(r)) continue;
        pool[pooled++] = r;
        sum += r;
    }
    // Widened about their mean, as the errors of the fit are smaller than those to come.
    const double mean = pooled > 0 ? sum / pooled : 0;
    const double widening = sqrt(residual_factor(fitted, pooled));
    for (int32_t k = 0; k < pooled; ++k)
        pool[k] = mean + (pool[k] - mean) * widening;
    hw_state start;
    hw_state_at(m, nobs, &start);
    for (int k = 0; k < interval_paths; ++k)
        states[k] = start;
    uint64_t seed = interval_seed;
    const double tail = (1 - percent / 100) / 2;
    for (int32_t h = 1; h <= ahead; ++h) {
        for (int k = 0; k < interval_paths; ++k) {
            const double f = hw_state_predict(m, p, states[k]);
            const double y =
                pooled > 0 ? observation_of(m, f, pool[random_below(&seed, pooled)]) : f;
            hw_state_update(m, p, &states[k], y);
            values[k] = y;
        }
        // Paths that left the numbers (a power of a negative base) sort as the largest.
        for (int k = 0; k < interval_paths; ++k)
            if (std::isnan(values[k])) values[k] = HUGE_VAL;
        std::sort(values, values + interval_paths);
        lower[h] = sorted_quantile(values, interval_paths, tail);
        upper[h] = sorted_quantile(values, interval_paths, 1 - tail);
    }
    memory_block_release(block);
    memory_block_release(states);
    return 1;
}

} // namespace

int interval_bounds(const hw_series* m, const hw_parameters& p, int fitted, double percent,
                    int32_t ahead, const double* observed, double* lower, double* upper) {
    if (interval_method_of(m) == interval_simulated)
        return simulated_bounds(m, p, fitted, percent, ahead, observed, lower, upper);
    // v[h] is kept in the upper bounds until the bounds are written.
    additive_error_variances(p, m->period, residual_variance(m, fitted, observed), ahead, upper);
    const double z = normal_quantile(0.5 + percent / 200);
    for (int32_t h = 1; h <= ahead; ++h) {
        const double half = z * sqrt(upper[h]);
        const double f = m->F[m->nobs + h];
        lower[h] = f - half;
        upper[h] = f + half;
    }
    return 1;
}
