// Missing values, outliers and the period judged from the data.
#include "modules/forecast/forecast_search.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kit/data/data_file.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "platform/console.h"
#include "platform/text.h"

void outlier_settings(outlier_record* o) {
    const int i = spec_find_prefix("OUTLIER");
    if (i < 0 || specs.spec_values[i] == nullptr) return;
    // The value is split in a copy: the specification keeps its text.
    char text[256];
    text_copy(text, sizeof text, specs.spec_values[i]);
    char* words[2];
    const int count = split_words(text, words, 2);
    if (count >= 1) {
        const int k = atoi(words[0]);
        o->limit = k < 0 ? 0 : k > outlier_limit_max ? outlier_limit_max : k;
    }
    if (count >= 2) o->factor = atof(words[1]);
}

void missing_replace(hw_series* m) {
    double largest = 0;
    for (int32_t i = 1; i <= m->nobs; ++i)
        if (m->y[i] != MISSING_VALUE && fabs(m->y[i]) > largest) largest = fabs(m->y[i]);
    for (int32_t i = 1; i <= m->nobs; ++i)
        if (m->y[i] == MISSING_VALUE) m->y[i] = 2 * largest;
}

namespace {

// The standard deviation from a sum and a sum of squares of count values; 0 when the
// variance comes out below 0 by rounding.
double deviation_of(double sum, double squares, int32_t count) {
    const double mean = sum / count;
    const double variance = (squares - count * (mean * mean)) / (count - 1);
    return variance > 0 ? sqrt(variance) : 0;
}

} // namespace

int outlier_step(hw_series* m, outlier_record* o) {
    const int32_t nobs = m->nobs;
    double sum_r = 0, squares_r = 0, sum_y = 0, squares_y = 0, largest = -1;
    int32_t p = 1;
    for (int32_t i = 1; i <= nobs; ++i) {
        const double r = m->y[i] - m->F[i];
        sum_r += r;
        squares_r += r * r;
        sum_y += m->y[i];
        squares_y += m->y[i] * m->y[i];
        if (fabs(r) > largest && i <= o->last) {
            largest = fabs(r);
            p = i;
        }
    }
    // Comparisons are written so that a value that is not a number finds no outlier.
    const double sd_r = deviation_of(sum_r, squares_r, nobs);
    if (!(sd_r >= 1e-30)) return 0;
    const double sd_y = deviation_of(sum_y, squares_y, nobs);
    if (!(sd_y >= 1e-30)) return 0;
    if (!(sd_r / sd_y >= 1e-5)) return 0;
    if (!(largest >= o->factor * sd_r)) return 0;
    if (o->count >= o->limit) {
        o->more = 1;
        return 0;
    }
    o->positions[o->count++] = p;
    screen_printf("\noutlier #%d value=%g deviation=%g treshold=%g", static_cast<int>(p), m->y[p],
                  largest / sd_r, o->factor);
    m->y[p] = m->F[p];
    return 1;
}

int period_choose(double* mse, int count) {
    for (int k = 0; k < count; ++k)
        mse[k] *= 1 + 0.03 * k;
    // The deepest local minimum: the period j + 1 whose MSE is lowest against both neighbours.
    int b = 0;
    double Q = 0;
    for (int j = 1; j <= count - 2; ++j) {
        const double below = mse[j - 1] / mse[j];
        const double above = mse[j + 1] / mse[j];
        const double q = below < above ? below : above;
        if (j == 1 || q > Q) {
            b = j;
            Q = q;
        }
    }
    if (!(Q >= 1.5)) return 1;
    // A shorter period almost as good and clearly below its neighbours wins.
    for (int k = 1; k < b; ++k)
        if (mse[k] < 1.1 * mse[b] && mse[k - 1] / mse[k] > 1.3 && mse[k + 1] / mse[k] > 1.3)
            return k + 1;
    return b + 1;
}

int period_judge(hw_series* m, int longest) {
    const int32_t third = m->nobs / 3;
    const int K = third < longest ? static_cast<int>(third) : longest;
    // One trial MSE per candidate period, penalised below.
    double mse[hw_period_max];
    const hw_parameters trial{0.1, 0.1, 0.1};
    int smallest = 0;
    for (int k = 0; k < K; ++k) {
        m->period = k + 1;
        hw_start(m);
        mse[k] = hw_criterion(m, trial);
        // A trial that diverges is worse than any that does not.
        if (!std::isfinite(mse[k])) mse[k] = HUGE_VAL;
        if (mse[k] < mse[smallest]) smallest = k;
    }
    if (K < 1) return 1;
    if (mse[smallest] == 0) return smallest + 1;
    if (key_waiting()) {
        key_read();
        screen_print("\n");
        for (int k = 0; k < K; ++k)
            screen_printf("MSE%d=%.2g ", k + 1, mse[k] / mse[smallest]);
        press_any_key();
    }
    const int period = period_choose(mse, K);
    // Only a clear period is announced; 1 says that the series shows none.
    if (period > 1) screen_printf("\nperiod=%d (judged from data)", period);
    return period;
}
