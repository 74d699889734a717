// The simplex minimiser.
#include "modules/forecast/simplex.h"

#include <cmath>
#include <cstdio>

#include "kit/frame/screen.h"
#include "platform/console.h"

namespace {

// Longest display line: the criterion and every parameter with "%g" values and the count.
constexpr int simplex_line_size = 64 * (simplex_dimension_max + 2);

// The vertices of one search and their values.
struct simplex_state {
    // Row k of vertex and value[k] describe the same point, so a step that moves a vertex must
    // store its new value too. A search over n parameters uses n + 1 rows and the first n columns.
    double vertex[simplex_dimension_max + 1][simplex_dimension_max];
    double value[simplex_dimension_max + 1];
    int n = 0;
    int evaluations = 0;
    simplex_function f = nullptr;
    void* context = nullptr;
};

// Each call of the function goes through here, so the count also includes points whose value is
// replaced. Minus infinity is replaced as well and cannot become the best.
double simplex_evaluate(simplex_state* s, const double* x) {
    ++s->evaluations;
    const double value = s->f(x, s->context);
    // Not a number, or an overflow: worse than any finite value.
    return std::isfinite(value) ? value : HUGE_VAL;
}

// Shows the best vertex: its value, its coordinates and the count of evaluations.
void simplex_display(const simplex_state* s, int best, const simplex_options& options) {
    char line[simplex_line_size];
    int used = snprintf(line, sizeof line, "\n%s=%g", options.criterion_name, s->value[best]);
    // snprintf returns the length the full text would have had, so used can pass the buffer size;
    // the test stops before the remaining size would wrap around.
    for (int j = 0; j < s->n && used >= 0 && used < static_cast<int>(sizeof line); ++j)
        used += snprintf(line + used, sizeof line - used, " %s=%g", options.names[j],
                         s->vertex[best][j]);
    if (used >= 0 && used < static_cast<int>(sizeof line))
        snprintf(line + used, sizeof line - used, " nf=%d", s->evaluations);
    screen_print(line);
}

} // namespace

int simplex_minimise(double* x, double* fmin, int n, simplex_function f, void* context,
                     const simplex_options& options) {
    if (n < 1 || n > simplex_dimension_max) return -1;
    simplex_state s;
    s.n = n;
    s.f = f;
    s.context = context;
    // Vertex 0 is the start and vertex k moves only coordinate k - 1: from (0.5, 0.5) with steps
    // 0.1 come (0.6, 0.5) and (0.5, 0.6). A zero step would leave that coordinate fixed for the
    // whole search.
    for (int k = 0; k <= n; ++k) {
        for (int j = 0; j < n; ++j)
            s.vertex[k][j] = x[j];
        if (k > 0) s.vertex[k][k - 1] += options.steps[k - 1];
        s.value[k] = simplex_evaluate(&s, s.vertex[k]);
    }
    const double rho = options.reflection;
    const double sigma = options.contraction;
    const double chi = options.expansion;
    // So large that the first test, at iteration 20, sees a relative improvement of about 1 for
    // any ordinary value.
    double previous_best = 1e100;
    int iterations = 0;
    int display = 0;
    int reported = 0;
    int best = 0;
    for (;;) {
        // Worst, second worst and best vertex.
        int worst, second;
        if (s.value[0] >= s.value[1]) {
            worst = 0;
            second = 1;
            best = 1;
        } else {
            worst = 1;
            second = 0;
            best = 0;
        }
        // Best and worst never name the same vertex, even when all values tie, so replacing the
        // worst keeps the best. With n = 1, second and best coincide.
        for (int k = 2; k <= n; ++k) {
            if (s.value[k] > s.value[worst]) {
                second = worst;
                worst = k;
            } else if (s.value[k] > s.value[second]) {
                second = k;
            } else if (s.value[k] < s.value[best]) {
                best = k;
            }
        }
        // Centroid of the vertices other than the worst.
        double centroid[simplex_dimension_max];
        for (int j = 0; j < n; ++j) {
            double sum = 0;
            for (int k = 0; k <= n; ++k)
                if (k != worst) sum += s.vertex[k][j];
            centroid[j] = sum / n;
        }
        // Both exits lie between the ranking and the next move, so best is still right when the
        // loop ends.
        if (key_waiting()) {
            if (key_read() == '.') {
                if (options.interrupted != nullptr) *options.interrupted = 1;
                break;
            }
            display = !display;
        }
        if (display) simplex_display(&s, best, options);
        // An iteration adds between 1 and n + 2 evaluations, so the count can jump over a multiple
        // of 200.
        if (s.evaluations >= reported + 200) {
            reported += 200;
            screen_printf("\n nf=%d  To interrupt, press '.'", s.evaluations);
        }
        // From 2.0 to 1.995 is a gain of 0.0025, below a tolerance of 0.005, and ends the search.
        // The 1e-30 avoids dividing by zero.
        if (++iterations % 20 == 0) {
            // A value that cannot be compared (not a number) ends the search as well.
            if (!((previous_best - s.value[best]) / (fabs(previous_best) + 1e-30) >=
                  options.tolerance))
                break;
            previous_best = s.value[best];
        }
        // Points into the simplex: writing through xw replaces the worst vertex.
        double* xw = s.vertex[worst];
        double xr[simplex_dimension_max];
        // With rho 1, centroid 2 and worst 1 the reflected point is 3.
        for (int j = 0; j < n; ++j)
            xr[j] = (1 + rho) * centroid[j] - rho * xw[j];
        const double fr = simplex_evaluate(&s, xr);
        if (s.value[best] <= fr && fr <= s.value[second]) {
            for (int j = 0; j < n; ++j)
                xw[j] = xr[j];
            s.value[worst] = fr;
        } else if (fr < s.value[best]) {
            double xe[simplex_dimension_max];
            // Continuing that example, chi 2 gives 4.
            for (int j = 0; j < n; ++j)
                xe[j] = (1 - chi) * centroid[j] + chi * xr[j];
            const double fe = simplex_evaluate(&s, xe);
            const double* chosen = fe < s.value[best] ? xe : xr;
            // The expanded point wins whenever it beats the old best, even if the reflected one is
            // lower still.
            for (int j = 0; j < n; ++j)
                xw[j] = chosen[j];
            s.value[worst] = fe < s.value[best] ? fe : fr;
        } else {
            // fr above the second worst (or not comparable): contract outside or inside.
            const double* toward = fr < s.value[worst] ? xr : xw;
            double xc[simplex_dimension_max];
            // With sigma 0.5 the same example gives 2.5 towards xr, or 1.5 towards the worst.
            for (int j = 0; j < n; ++j)
                xc[j] = (1 - sigma) * centroid[j] + sigma * toward[j];
            const double fc = simplex_evaluate(&s, xc);
            if (fc < s.value[worst] && fc < fr) {
                for (int j = 0; j < n; ++j)
                    xw[j] = xc[j];
                s.value[worst] = fc;
            } else {
                // Contraction failed: every other vertex moves halfway to the best, which keeps
                // its place and value, at a cost of n evaluations.
                for (int k = 0; k <= n; ++k) {
                    if (k == best) continue;
                    for (int j = 0; j < n; ++j)
                        s.vertex[k][j] = (s.vertex[k][j] + s.vertex[best][j]) * 0.5;
                    s.value[k] = simplex_evaluate(&s, s.vertex[k]);
                }
            }
        }
    }
    for (int j = 0; j < n; ++j)
        x[j] = s.vertex[best][j];
    *fmin = s.value[best];
    return s.evaluations;
}
