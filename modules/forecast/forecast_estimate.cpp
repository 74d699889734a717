// FORECAST's estimation passes.
#include "modules/forecast/forecast_estimate.h"

#include <cmath>

#include "modules/forecast/simplex.h"

const char* const hw_parameter_names[hw_parameter_count] = {"a(level)", "a(seasonal)", "a(slope)"};

namespace {

// The minimiser's settings for the three parameters.
const double parameter_steps[hw_parameter_count] = {0.1, 0.1, 0.1};

simplex_options search_options(hw_estimate* e) {
    simplex_options o;
    o.interrupted = &e->interrupted;
    o.steps = parameter_steps;
    o.reflection = 1.0;
    o.contraction = 0.5;
    o.expansion = 2.0;
    o.names = hw_parameter_names;
    o.criterion_name = "MSE";
    o.tolerance = 0.005;
    return o;
}

double criterion_call(const double* x, void* context) {
    return hw_criterion(static_cast<hw_series*>(context), hw_parameters{x[0], x[1], x[2]});
}

// Searches the parameters from p (or, fixed, keeps them) and returns their MSE; the arrays
// hold the run of the parameters returned.
double parameters_estimate(hw_series* m, hw_estimate* e, hw_parameters* p) {
    if (e->fixed) return hw_criterion(m, *p);
    // A search whose every vertex diverges cannot move (on a long series the recursions
    // overflow outside their region of stability): it starts from the parameters halved until
    // their criterion is a finite number, a few times at most.
    hw_parameters from = *p;
    for (int k = 0; k < 6 && !std::isfinite(hw_criterion(m, from)); ++k)
        from = hw_parameters{from.alpha / 2, from.gamma / 2, from.beta / 2};
    double x[hw_parameter_count] = {from.alpha, from.gamma, from.beta};
    double fmin = 0;
    e->evaluations +=
        simplex_minimise(x, &fmin, hw_parameter_count, criterion_call, m, search_options(e));
    *p = hw_parameters{x[0], x[1], x[2]};
    // The last evaluation need not have been the best one.
    return hw_criterion(m, *p);
}

} // namespace

void estimation_pass(hw_series* m, hw_estimate* e, int first_pass) {
    const int32_t nobs = m->nobs;
    const int period = m->period;
    series_reverse(m->y, nobs);
    hw_start(m);
    parameters_estimate(m, e, &e->backward);
    hw_run(m, e->backward, period);
    for (int k = 1; k <= period; ++k)
        m->S[1 - k] = m->S[nobs + k];
    m->L[0] = m->L[nobs + 1];
    // The slope changes sign with the direction of time.
    m->T[0] = -m->T[nobs + 1];
    series_reverse(m->y, nobs);
    if (first_pass) e->forward = e->backward;
    e->mse = parameters_estimate(m, e, &e->forward);
}

void forecast_estimate(hw_series* m, hw_estimate* e, outlier_record* o, int32_t ahead) {
    for (int pass = 1;; ++pass) {
        estimation_pass(m, e, pass == 1);
        if (outlier_step(m, o) != 1) break;
    }
    hw_run(m, e->forward, ahead);
    residual_autocorrelations(m, m->period);
}
