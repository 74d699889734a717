// The accumulation pass over a data set shared by CORR and LINREG.
#include "modules/correlate/correlation_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/mask.h"
#include "kit/data/selection.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"

namespace {

// Returns 1 when every analysed variable is a single of a data file inside its record, so that
// a whole record's values decode from its bytes (positions then holds them), else 0.
int singles_prepare(correlation_pass* p) {
    const int m = p->sums->m;
    if (dataset_single_positions(p->data, p->analysed, m, nullptr) != 1) return 0;
    p->positions =
        static_cast<int16_t*>(memory_block_allocate(static_cast<size_t>(m) * sizeof(int16_t)));
    if (!p->positions) return 0;
    return dataset_single_positions(p->data, p->analysed, m, p->positions);
}

// Stores the values of the m singles of a record at positions into current as
// data_value_load would give them. Returns 1 for a complete observation, or 0 at the first
// missing value.
__attribute__((always_inline)) inline int
singles_take(const unsigned char* record, const int16_t* positions, int m, double* current) {
    for (int i = 0; i < m; ++i) {
        const double x = data_single_decode(record + positions[i]);
        if (x == MISSING_VALUE) return 0;
        current[i] = x;
    }
    return 1;
}

// Sets the shift the means are taken about: the values of the first observation of the range,
// selected or not, a missing one as 0. Returns 1, or -1 after a load failure.
int mean_shift_load(correlation_pass* p) {
    data_set* const d = p->data;
    correlation_sums* const sums = p->sums;
    if (d->l1 > d->l2) return 1;
    for (int i = 0; i < sums->m; ++i) {
        double x = 0;
        if (data_value_load(d, d->l1, p->analysed[i], &x) != 1) {
            p->load_failed = 1;
            return -1;
        }
        sums->mean_shift[i] = x == MISSING_VALUE ? 0 : x;
    }
    sums->mean_shift_set = 1;
    return 1;
}

// The pass itself. Returns 1, or -1 after a load failure. What stays the same through the
// pass is held in locals, so that it stays in registers across the calls.
int pass_observations(correlation_pass* p) {
    data_set* const d = p->data;
    data_file* const f = &d->file;
    correlation_sums* const sums = p->sums;
    const int m = sums->m;
    const int16_t* const analysed = p->analysed;
    const int weight_field = p->weight_field;
    double* const current = sums->current;
    observation_echo* const echo = &p->echo;
    const int quick = singles_prepare(p);
    const int16_t* const positions = p->positions;
    for (int32_t k = d->l1; k <= d->l2; ++k) {
        if (!observation_selected(d, k)) continue;
        double w = 1.0;
        if (weight_field >= 0) {
            w = 0;
            if (data_value_load(d, k, weight_field, &w) != 1) {
                p->load_failed = 1;
                return -1;
            }
            // A weight of 0 leaves the observation unused, as a missing weight does.
            if (w == MISSING_VALUE || w == 0) continue;
        }
        observation_echo_number(echo, k);
        observation_echo_keys(echo);
        ++sums->considered;
        // The record's bytes, when the record can be taken whole (else the values load one by
        // one).
        const unsigned char* record = quick ? data_file_record_bytes(f, k) : nullptr;
        if (record != nullptr) {
            if (singles_take(record, positions, m, current) == 1)
                correlation_sums_add(sums, w);
            else
                observation_echo_text(echo, "-", 1);
            continue;
        }
        int complete = 1;
        for (int i = 0; i < m; ++i) {
            double x = 0;
            if (data_value_load(d, k, analysed[i], &x) != 1) {
                p->load_failed = 1;
                return -1;
            }
            if (x == MISSING_VALUE) {
                observation_echo_text(echo, "-", 1);
                complete = 0;
                break;
            }
            current[i] = x;
        }
        if (complete) correlation_sums_add(sums, w);
    }
    return 1;
}

} // namespace

int correlation_pass_run(correlation_pass* p) {
    correlation_sums_clear(p->sums);
    p->load_failed = 0;
    if (mean_shift_load(p) != 1) return -1;
    screen_print("\n");
    observation_echo_start(&p->echo, p->data, observation_blank_before, p->echo.key_reading);
    const int result = pass_observations(p);
    observation_echo_flush(&p->echo);
    memory_block_release(p->positions);
    p->positions = nullptr;
    return result;
}

int correlation_weight_check(data_set* d, int weight_field) {
    if (weight_field < 0 || field_scale_ok(d, weight_field, " RrF")) return 1;
    screen_refuse("\nWeight variable %.8s has not ratio scale!", d->names[weight_field]);
    return host_link.scale_check == 2 ? -1 : 1;
}

int correlation_scales_check(data_set* d, const int16_t* analysed, int m, const char* context) {
    int failing = 0;
    for (int k = 0; k < m; ++k) {
        if (field_scale_ok(d, analysed[k], " DSsIiRrF")) continue;
        if (failing++ == 0) screen_print("\nInsufficient scale in variables: ");
        screen_printf("%.8s ", d->names[analysed[k]]);
    }
    if (failing == 0) return 1;
    if (host_link.run_mode == run_mode_unattended && host_link.scale_check == 2) {
        error_report(21, context, "Insufficient scales in variables!");
        return -1;
    }
    screen_refuse("\nInterval or score scale required, at least!");
    return host_link.scale_check == 2 ? -1 : 1;
}
