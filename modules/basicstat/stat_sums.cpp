// The weighted power sums and lag-one products of one variable, about its first value.
#include "modules/basicstat/stat_sums.h"

#include <cmath>

stat_moments stat_moments_compute(const stat_sums* sums) {
    stat_sums folded = *sums;
    stat_sums_fold(&folded);
    const stat_sums* s = &folded;
    const long double w = stat_total_get(s->weight);
    const long double n = s->recent.n;
    // The sums are of scaled deviations; unscaled in long double, whose range holds them all,
    // they are exactly the sums of the deviations themselves.
    const long double u = 1 / static_cast<long double>(s->recent.scale);
    const long double s1 = stat_total_get(s->sum1) * u, s2 = stat_total_get(s->sum2) * u * u;
    const long double s3 = stat_total_get(s->sum3) * u * u * u;
    const long double s4 = stat_total_get(s->sum4) * u * u * u * u;
    stat_moments m;
    const long double mean = s1 / w;
    m.mean = static_cast<double>(mean + s->recent.shift);
    if (!std::isfinite(s1)) {
        m.kind = stat_moments_overflow_all;
        return m;
    }
    if (!std::isfinite(s2)) {
        m.kind = stat_moments_overflow_2;
        return m;
    }
    const long double squares = s2 - s1 * s1 / w;
    if (squares < 0 || w < 0) {
        m.kind = squares < 0 ? stat_moments_no_squares : stat_moments_no_weights;
        return m;
    }
    const long double sd = sqrtl(squares * n / (w * (n - 1)));
    m.std_dev = static_cast<double>(sd);
    if (!std::isfinite(s3) || !std::isfinite(s4)) {
        m.kind = stat_moments_overflow_3;
        return m;
    }
    const long double m3 = ((s1 * mean - s2) * mean * 3 + s3) / w - mean * mean * mean;
    const long double m4 =
        (((6 * s2 - 4 * s1 * mean) * mean - 4 * s3) * mean + s4) / w + mean * mean * mean * mean;
    m.skewness = static_cast<double>(m3 * n / (n - 1) / (sd * sd * sd));
    m.kurtosis = static_cast<double>(m4 * n / (n - 1) / (sd * sd * sd * sd) - 3);
    return m;
}

stat_lag_kind stat_lag_analyse(const stat_sums* sums, int32_t considered, int32_t l1, int32_t l2,
                               double* r) {
    stat_sums folded = *sums;
    stat_sums_fold(&folded);
    const stat_sums* s = &folded;
    *r = 0;
    const stat_recent* q = &s->recent;
    if (static_cast<int64_t>(l2) - l1 + 1 > q->n || q->n < 2) return stat_lag_none;
    const long double n = considered;
    // The first value is the shift, so its deviation is 0.
    const long double last = static_cast<long double>(q->last) - q->shift;
    // The unweighted sums (with unit weights the weighted ones are those), unscaled.
    const long double u = 1 / static_cast<long double>(q->scale);
    const long double s1 = stat_total_get(s->weighted ? s->plain1 : s->sum1) * u;
    const long double s2 = stat_total_get(s->weighted ? s->plain2 : s->sum2) * u * u;
    const long double lag = stat_total_get(s->lag) * u * u;
    // Values too far apart for their squares: nothing to say.
    if (!std::isfinite(s2) || !std::isfinite(lag)) return stat_lag_none;
    const long double a = (s1 - last) / (n - 1);
    const long double b = s1 / (n - 1);
    const long double q1 = a * a * (1 - n) + s2 - last * last;
    const long double q2 = b * b * (1 - n) + s2;
    // Both are sums of squares; one that is not positive (a constant part, or rounding) gives
    // no correlation rather than the root of a negative number.
    long double rho = 0;
    if (q1 > 0 && q2 > 0) rho = ((1 - n) * b * a + lag) / sqrtl(q2 * q1);
    if (rho * rho < 4 / n) return stat_lag_none;
    *r = static_cast<double>(rho);
    if (rho > 0.9999999L) {
        const double step = (q->second - q->first) * (static_cast<double>(l2) - l1);
        if (std::fabs(step - q->last + q->first) < 1e-10) return stat_lag_linear;
    }
    return stat_lag_autocorrelate;
}
