// The FORECAST command.
#include "modules/forecast/forecast.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kit/data/data_save.h"
#include "kit/data/observation_pass.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/number_format.h"
#include "kit/frame/results.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr int line_size = 256; // a report line: 255 characters and a NUL

// ---- Start-up and checks -------------------------------------------------------------------

// Opens the data set and finds the estimation range, the variable and the predictor (created
// when absent). Returns 1, or -1 after a report.
int data_prepare(forecast_state* s) {
    text_copy(s->data_name, sizeof s->data_name, command_words[1]);
    if (dataset_open_ext(s->data_name, &s->data, {.all_slots = 1}) != 1) return -1;
    s->data_open = 1;
    data_set* d = &s->data;
    // The range is read as wide integers: one beyond the data is refused, whatever its size.
    long long j1 = d->l1, j2 = d->l2;
    const char* ind = spec_value_find("IND");
    if (ind != nullptr) {
        char text[line_size];
        text_copy(text, sizeof text, ind);
        char* words[4];
        if (split_words(text, words, 4) != 3 || strcasecmp(words[0], "ORDER") != 0)
            return screen_refuse(
                "\nIn FORECAST, only IND of the form IND=ORDER,j1,j2 is permitted!");
        j1 = strtoll(words[1], nullptr, 10);
        j2 = strtoll(words[2], nullptr, 10);
    }

    s->variable = field_find(d, command_words[2]);
    if (s->variable < 0) return -1;
    // Observations outside the data set cannot be loaded.
    if (j1 < 1 || j2 > d->n)
        return screen_refuse("\nIND=ORDER,j1,j2 needs 1<=j1<=j2<=%ld!", static_cast<long>(d->n));
    s->first = static_cast<int32_t>(j1);
    s->last = static_cast<int32_t>(j2 < j1 ? j1 - 1 : j2); // a reversed range holds none
    // Without IND the range ends at the last observation that holds a value: the missing
    // values after it are the places of the forecasts (as FILE INIT adds them), not data.
    if (ind == nullptr) {
        while (s->last >= s->first) {
            double x = 0;
            if (data_value_load(d, s->last, s->variable, &x) != 1) return -1;
            if (x != MISSING_VALUE) break;
            --s->last;
        }
    }
    s->series.nobs = s->last - s->first + 1;
    if (command_words[3][0] != '-') {
        s->predictor = field_find_quiet(d, command_words[3]);
        if (s->predictor < 0) {
            s->predictor = field_create(d, command_words[3], '4', 0);
            // A file that did not take the new field's descriptor says so.
            if (s->predictor < 0)
                return data_file_error(&d->file) ? data_file_written(&d->file) : -1;
            // The new field holds whatever bytes its records had: missing until saved. When
            // they cannot all be written the field is dropped again, as its values could not
            // be told from the bytes their places held.
            if (data_file_fields_missing_fill(&d->file, s->predictor, 1, d->n) != 1) {
                dataset_fields_drop(d, s->predictor);
                return data_file_written(&d->file);
            }
        }
        if (s->predictor == s->variable)
            return screen_refuse("\nDo not select same variable for the predicted values!");
    }
    return 1;
}

// Reads INTERVAL=p, a percentage of at least 50 and below 100, and allocates the arrays of the
// bounds and of the series as loaded, of the series arrays' length (also for C=AUTO). Returns
// 1, or -1 after a report.
int interval_prepare(forecast_state* s) {
    const char* text = spec_value_find("INTERVAL");
    // C=AUTO judges its candidates against the observations as loaded as well.
    const char* family = spec_value_find("C");
    const int automatic = family != nullptr && strcasecmp(family, "AUTO") == 0;
    if (text == nullptr && !automatic) return 1;
    if (text != nullptr) {
        char* end = nullptr;
        const double p = strtod(text, &end);
        while (end != nullptr && *end == ' ')
            ++end;
        if (end == text || *end != '\0' || !(p >= interval_percent_least && p < 100)) {
            return screen_refuse("\nINTERVAL=p needs a percentage p of at least 50 and below 100!");
        }
        s->interval = p;
    }
    const int32_t nbuf = s->series.nbuf;
    s->lower = static_cast<double*>(memory_block_allocate_array(3 * size_t(nbuf), sizeof(double)));
    if (s->lower == nullptr) return screen_refuse("\nNot enough space for series!");
    s->upper = s->lower + nbuf;
    s->observed = s->upper + nbuf;
    for (int32_t i = 0; i < 2 * nbuf; ++i)
        s->lower[i] = MISSING_VALUE;
    return 1;
}

// Reads PERIOD and AHEAD and allocates the series arrays. Returns 1, or -1 after a report.
int series_prepare(forecast_state* s) {
    hw_series* m = &s->series;
    const int32_t nobs = m->nobs;
    int64_t nbuf;
    if (const char* period = spec_value_find("PERIOD")) {
        const long given = atol(period);
        // The seasonal array holds hw_period_max components before the first observation.
        if (given < 1 || given > hw_period_max) {
            return screen_refuse("\nPERIOD must be from 1 to %d!", hw_period_max);
        }
        m->period = static_cast<int>(given);
        nbuf = static_cast<int64_t>(nobs) + m->period + 1;
    } else if (nobs < 6) {
        m->period = 1;
        nbuf = static_cast<int64_t>(nobs) + 2;
    } else {
        m->period = -1; // judged from the data below
        nbuf = static_cast<int64_t>(nobs) + hw_period_max + 1;
    }
    if (nobs < 3 || 3 * m->period > nobs) return screen_refuse("\nNot enough observations!");
    int64_t ahead = m->period;
    if (const char* given = spec_value_find("AHEAD")) {
        ahead = atol(given);
        if (ahead < 0) return screen_refuse("\nAHEAD must not be negative!");
        if ((m->period > 0 && m->period < ahead) || (m->period < 0 && ahead > hw_period_max))
            nbuf = static_cast<int64_t>(nobs) + ahead + 1;
    }
    // The forecasts are numbered from last + 1 and must stay observation numbers.
    if (s->last + ahead + 1 > INT32_MAX || hw_series_allocate(m, nbuf) != 1)
        return screen_refuse("\nNot enough space for series!");
    s->ahead = static_cast<int32_t>(ahead);
    return interval_prepare(s);
}

// Loads the series, counts and replaces its missing values, and reads PAR and C. Returns 1,
// or -1 after a report.
int series_load(forecast_state* s) {
    hw_series* m = &s->series;
    int missing = 0;
    for (int32_t i = 1; i <= m->nobs; ++i) {
        double x = 0;
        if (data_value_load(&s->data, s->first + i - 1, s->variable, &x) != 1) return -1;
        m->y[i] = x;
        if (x == MISSING_VALUE) ++missing;
    }
    // A series of which a read of the data file failed holds made-up zeros: nothing is fitted.
    if (dataset_read_check(&s->data) != 1) return -1;
    if (s->observed != nullptr) {
        for (int32_t i = 1; i <= m->nobs; ++i)
            s->observed[i] = m->y[i];
    }
    if (missing > s->outliers.limit) return screen_refuse("\nToo many missing observations!");
    if (missing > 0) missing_replace(m);
    s->missing = missing;

    if (const char* par = spec_value_find("PAR")) {
        char text[line_size];
        text_copy(text, sizeof text, par);
        char* words[hw_parameter_count];
        if (split_words(text, words, hw_parameter_count) < hw_parameter_count)
            return screen_refuse("\nGive the parameters in the form PAR=a1,a2,a3!");
        double values[hw_parameter_count];
        for (int k = 0; k < hw_parameter_count; ++k)
            values[k] = atof(words[k]);
        s->estimate.backward = hw_parameters{values[0], values[1], values[2]};
        s->estimate.fixed = 1;
    }
    s->estimate.forward = s->estimate.backward;

    m->c = 1;
    s->family_text = spec_value_find("C");
    // C=AUTO chooses the family later, among those the values allow.
    s->automatic = s->family_text != nullptr && strcasecmp(s->family_text, "AUTO") == 0;
    if (s->automatic) return 1;
    if (s->family_text != nullptr) {
        m->c = atof(s->family_text);
        if (m->c < 0) m->c = 1;
    }
    m->family = hw_family_of(m->c);
    // The multiplicative family divides by its components and the power family takes powers
    // of the values: their recursions need values above 0, and at least 0.
    for (int32_t i = 1; i <= m->nobs; ++i) {
        const double y = m->y[i];
        const long j = static_cast<long>(s->first) + i - 1;
        if (m->family == hw_multiplicative && !(y > 0)) {
            return screen_refuse("\nThe multiplicative model (C=0) needs values above 0:"
                                 " observation %ld is %g!",
                                 j, y);
        }
        if (m->family == hw_power && !(y >= 0)) {
            return screen_refuse(
                "\nThe model C=%.40s needs values of at least 0: observation %ld is %g!",
                s->family_text, j, y);
        }
    }
    return 1;
}

// ---- The automatic choice ------------------------------------------------------------------

// C=AUTO: chooses the family, the outliers and (when not given) the period, and sets them for
// the estimation; outliers are then never replaced in the last period. Returns 1, or -1 after
// a report.
int model_choose(forecast_state* s) {
    hw_series* m = &s->series;
    auto_settings settings;
    settings.period = m->period;
    settings.outlier_limit = s->outliers.limit;
    settings.outlier_factor = s->outliers.factor;
    settings.missing = s->missing > 0;
    settings.observed = s->observed;
    settings.fixed = s->estimate.fixed;
    settings.parameters = s->estimate.forward;
    if (auto_choose(m->y, m->nobs, settings, &s->choice) != 1)
        return screen_refuse("\nNot enough space for series!");
    const auto_candidate& k = s->choice.candidates[s->choice.chosen];
    m->c = k.c;
    m->family = hw_family_of(k.c);
    m->level_only = k.level_only;
    if (m->period < 0) {
        m->period = k.period;
        s->period_judged = 1;
        if (s->ahead < 0) s->ahead = k.period;
    }
    if (!k.outliers) s->outliers.limit = 0;
    s->outliers.last = m->nobs - m->period;
    return 1;
}

// ---- Report --------------------------------------------------------------------------------

void report_line(forecast_state* s, const char* text) {
    results_print(text, &s->result_line);
}

// The "Outliers:" line: positions, with the text of field 0 when it is a text field.
void outliers_report(forecast_state* s) {
    const outlier_record& o = s->outliers;
    data_set* d = &s->data;
    const int labelled = d->m > 0 && d->types[0][0] == 'S';
    char line[line_size];
    int used = snprintf(line, sizeof line, "Outliers:");
    for (int k = 0; k < o.count && used < line_size; ++k) {
        const int32_t p = o.positions[k];
        // A position flagged again by a later pass is listed where it was first found.
        int seen = 0;
        for (int q = 0; q < k; ++q)
            seen |= o.positions[q] == p;
        if (seen) continue;
        if (labelled) {
            char label[line_size] = {};
            data_alpha_load(d, s->first + p - 1, 0, label, sizeof label);
            used +=
                snprintf(line + used, line_size - used, "%d(%.8s),", static_cast<int>(p), label);
        } else {
            used += snprintf(line + used, line_size - used, "%d,", static_cast<int>(p));
        }
    }
    if (used >= line_size) used = line_size - 1;
    if (line[used - 1] == ',') line[--used] = '\0';
    if (o.more) snprintf(line + used, line_size - used, " (+more to be found)");
    report_line(s, line);
}

// The autocorrelations of the residuals, lags 1 .. period, a line written whenever it grows
// longer than the visible width less 10.
void autocorrelations_report(forecast_state* s) {
    const hw_series* m = &s->series;
    const int width = host_link.window_columns - 10;
    // An item is at most " r64=" and a "%+5.2f" value of up to 8 characters.
    constexpr int item_room = 16;
    char line[line_size];
    int used = snprintf(line, sizeof line, "Autocorrelations of residuals:");
    for (int k = 1; k <= m->period; ++k) {
        used += snprintf(line + used, line_size - used, " r%d=%+5.2f", k, m->r[k]);
        if (used > width || used > line_size - item_room) {
            report_line(s, line);
            used = 0;
            line[0] = '\0';
        }
    }
    if (used > 0) report_line(s, line);
}

// The candidates of C=AUTO with their criteria and counts of values fitted, the chosen one
// marked "*", on lines of at most the visible width less 10 (or of one item).
void choice_report(forecast_state* s) {
    const auto_choice& a = s->choice;
    const int width = host_link.window_columns - 10;
    constexpr int item_room = 80; // " " label, "(k=%d):" and a "%.1f" value, "*"
    char line[line_size];
    if (a.judged_first > 1) {
        text_format(line, sizeof line,
                    "Chosen by AICc of the fit on obs. %ld-%ld (k values fitted):",
                    static_cast<long>(s->first) + a.judged_first - 1, static_cast<long>(s->last));
    } else {
        text_copy(line, sizeof line, "Chosen by AICc of the fit (k values fitted):");
    }
    for (int n = 0; n < a.count; ++n) {
        const auto_candidate& k = a.candidates[n];
        char item[item_room];
        text_format(item, sizeof item, " %s(k=%d):%.1f%s", k.label, k.fitted, k.criterion,
                    n == a.chosen ? "*" : "");
        // An item that would make the line longer than the width starts the next one.
        const size_t used = strlen(line), more = strlen(item);
        if (used > 0 && (used + more > static_cast<size_t>(width) || used + more >= sizeof line)) {
            report_line(s, line);
            line[0] = '\0';
        }
        text_append_format(line, sizeof line, "%s", item);
    }
    if (line[0] != '\0') report_line(s, line);
}

// The fields the saving stores into: the predictor, the fields of roles T, B and S and, with
// intervals, L and U (-1 where there is none). A role field that holds the series itself is
// never overwritten.
void saving_fields(forecast_state* s, int fields[6]) {
    data_set* d = &s->data;
    auto role_field = [&](char letter) {
        const int i = field_find_by_role(d, letter);
        return i == s->variable ? -1 : i;
    };
    const int with_bounds = s->interval > 0;
    fields[0] = s->predictor;
    fields[1] = role_field('T');
    fields[2] = role_field('B');
    fields[3] = role_field('S');
    fields[4] = with_bounds ? role_field('L') : -1;
    fields[5] = with_bounds ? role_field('U') : -1;
}

// The last observation whose values the saving will all store: the data set's last one when
// the forecasts reach beyond it, first - 1 when a field is protected.
long saving_reach(forecast_state* s) {
    const data_set* d = &s->data;
    int fields[6];
    saving_fields(s, fields);
    for (const int i : fields)
        if (i >= 0 && d->kind == dataset_kind_file && d->types[i][2] == 'P')
            return static_cast<long>(s->first) - 1;
    const long end = static_cast<long>(s->last) + s->ahead;
    return end > d->n ? static_cast<long>(d->n) : end;
}

void report_write(forecast_state* s) {
    const hw_series* m = &s->series;
    if (results_open(host_link.output_name) != 1) return;
    int* at = &s->result_line;
    char family[line_size];
    if (m->family == hw_additive)
        text_copy(family, sizeof family, "Additive");
    else if (m->family == hw_multiplicative)
        text_copy(family, sizeof family, "Multiplicative");
    else if (s->automatic)
        text_format(family, sizeof family, "(C=%g)", m->c);
    else
        text_format(family, sizeof family, "(C=%s)", s->family_text);
    char chosen[64] = "";
    if (s->automatic) {
        text_format(chosen, sizeof chosen, " (chosen: C=%g%s)", m->c,
                    m->level_only ? ", no slope" : "");
    }
    results_printf(at, "Holt-Winters' %s Seasonal Forecast%s: Data %s, Variable %s", family, chosen,
                   s->data_name, command_words[2]);
    results_printf(at, "Period=%d obs. %sEstimation on observations %ld-%ld", m->period,
                   s->period_judged ? "(judged from data)  " : "", static_cast<long>(s->first),
                   static_cast<long>(s->last));
    if (s->automatic) choice_report(s);
    if (s->outliers.count > 0) outliers_report(s);
    const hw_parameters& p = s->estimate.forward;
    results_printf(at, "MSE=%g %s=%.3f %s=%.3f %s=%.3f%s", s->estimate.mse, hw_parameter_names[0],
                   p.alpha, hw_parameter_names[1], p.gamma, hw_parameter_names[2], p.beta,
                   s->estimate.interrupted ? " (search interrupted)" : "");
    autocorrelations_report(s);
    if (s->interval > 0) {
        char kind[64];
        if (interval_method_of(m) == interval_closed_form)
            text_format(kind, sizeof kind, "%g%% intervals, normal errors", s->interval);
        else
            text_format(kind, sizeof kind, "%g%% intervals, %d paths of resampled errors",
                        s->interval, interval_paths);
        results_printf(at, "Obs.#   Forecast   Lower   Upper   (%s)", kind);
    } else {
        results_print("Obs.#   Forecast", at);
    }
    for (int32_t i = m->nobs + 1; i <= m->nobs + s->ahead; ++i) {
        char number[line_size];
        number_format(m->F[i], host_link.accuracy, number);
        if (s->interval > 0) {
            char low[line_size], high[line_size];
            number_format(s->lower[i], host_link.accuracy, low);
            number_format(s->upper[i], host_link.accuracy, high);
            results_printf(at, "%4ld    %s %s %s", static_cast<long>(s->first) + i - 1, number, low,
                           high);
        } else {
            results_printf(at, "%4ld    %s", static_cast<long>(s->first) + i - 1, number);
        }
    }
    // The line tells what the saving that follows the report will store.
    const long end = static_cast<long>(s->last) + s->ahead;
    const long reach = saving_reach(s);
    if (s->predictor >= 0 && reach >= end)
        results_printf(at, "Predicted values saved as variable %s (obs. %ld-%ld)", command_words[3],
                       static_cast<long>(s->first), end);
    else if (s->predictor >= 0 && reach >= s->first)
        results_printf(at, "Predicted values saved as variable %s (obs. %ld-%ld), not obs. %ld-%ld",
                       command_words[3], static_cast<long>(s->first), reach, reach + 1, end);
    else if (s->predictor >= 0)
        results_printf(at, "Predicted values not saved as variable %s", command_words[3]);
    // Bounds asked for with nowhere to go are told, not dropped without a word.
    if (s->interval > 0) {
        int fields[6];
        saving_fields(s, fields);
        if (fields[4] < 0 && fields[5] < 0)
            results_print("Bounds not saved: no field has the letter L or U", at);
    }
    results_close(host_link.output_name);
}

// ---- Saving --------------------------------------------------------------------------------

// Saves the fitted and predicted values and the level, slope and seasonal components into the
// predictor and the fields of roles T, B and S. Returns 1, or -1 when not all were saved.
int values_save(forecast_state* s) {
    data_set* d = &s->data;
    const hw_series* m = &s->series;
    struct target {
        int field;
        const double* values;
    };
    // The bounds go into the fields of roles L and U only when intervals were asked for.
    int fields[6];
    saving_fields(s, fields);
    const target targets[] = {{fields[0], m->F}, {fields[1], m->L},     {fields[2], m->T},
                              {fields[3], m->S}, {fields[4], s->lower}, {fields[5], s->upper}};
    screen_print("\nSaving predicted values...");
    const int32_t end = s->last + s->ahead;
    data_file* f = &d->file;
    for (int32_t j = s->first; j <= end; ++j) {
        screen_printf(" %ld", static_cast<long>(j));
        const int32_t i = j - s->first + 1;
        // The record is taken first, so that its values are stored in the stream's window.
        if (d->kind == dataset_kind_file && j <= d->n) data_file_record_take(f, j);
        for (const target& t : targets) {
            if (t.field < 0) continue;
            // Saving stops at the first write the file did not take: the values saved are
            // those of the observations before it.
            if (data_file_error(f)) return data_file_written(f);
            // Past the data set's last observation nothing is stored: a DATA table would
            // otherwise be written on the edit-field lines below it.
            if (j <= d->n && data_value_save(d, j, t.field, t.values[i]) == 1) continue;
            if (end > d->n) {
                screen_print("\nCannot save all predicted values etc.");
                if (d->kind == dataset_kind_file)
                    screen_printf("\nUse FILE INIT %s,%ld  for example!", s->data_name,
                                  static_cast<long>(end - d->n));
                press_any_key();
            }
            return -1;
        }
    }
    return d->kind == dataset_kind_file ? data_file_written(f) : 1;
}

// The command from the operands on. Returns 1 or -1.
int command_run(forecast_state* s) {
    s->result_line = 0;
    if (command_word_count >= 5) {
        s->result_line = edit_line_number(command_words[4], 1, 1);
        if (s->result_line == 0) return -1;
    }
    spec_results_line_set(s->result_line);
    if (spec_collect_reported(edit_line_current()) < 0) return -1;
    if (data_prepare(s) != 1) return -1;
    if (series_prepare(s) != 1) return -1;
    outlier_settings(&s->outliers);
    if (series_load(s) != 1) return -1;
    hw_series* m = &s->series;
    if (s->automatic && model_choose(s) != 1) return -1;
    if (m->period < 0) {
        m->period = period_judge(m, hw_period_max);
        if (s->ahead < 0) s->ahead = m->period;
        s->period_judged = 1;
    }
    forecast_estimate(m, &s->estimate, &s->outliers, s->ahead);
    // A model without a slope runs with a(slope) 0, whatever value the search left in it: the
    // report and the intervals take the value the model ran with.
    if (m->level_only) s->estimate.forward.beta = 0;
    if (s->choice.interrupted) s->estimate.interrupted = 1;
    // Forecasts of a model whose recursions diverge are not numbers to save.
    if (!std::isfinite(s->estimate.mse)) {
        return screen_refuse("\nThe MSE is not finite (MSE=%g): nothing is forecast or saved!",
                             s->estimate.mse);
    }
    if (s->interval > 0) {
        double* lower = s->lower + m->nobs;
        double* upper = s->upper + m->nobs;
        const int fitted = hw_fitted_count(m, s->estimate.fixed);
        if (interval_bounds(m, s->estimate.forward, fitted, s->interval, s->ahead, s->observed,
                            lower, upper) != 1)
            return screen_refuse("\nNot enough space for series!");
    }
    report_write(s);
    const int saved = values_save(s);
    data_save_report(&s->data);
    return saved;
}

// The run in progress. The answer N to "Continue operation (Y/N)? " ends the program from
// inside any message; what was stored into the data set must still reach its file.
forecast_state* running = nullptr;
process_cleanup running_cleanup;

void running_close(void*) {
    if (running != nullptr && running->data_open) {
        dataset_close(&running->data);
        running->data_open = 0;
    }
}

} // namespace

int forecast_run(forecast_state* s) {
    running = s;
    process_cleanup_add(&running_cleanup, running_close, nullptr);
    int result = -1;
    if (command_word_count < 4) {
        screen_refuse("\nUsage: FORECAST <VELMO_data>,<variable>,<predictor>,L");
    } else {
        result = command_run(s);
    }
    hw_series_release(&s->series);
    memory_block_release(s->lower);
    s->lower = s->upper = s->observed = nullptr;
    if (s->data_open) dataset_close(&s->data);
    s->data_open = 0;
    process_cleanup_remove(&running_cleanup);
    running = nullptr;
    spec_release();
    return result == 1 ? 0 : module_status_failed;
}
