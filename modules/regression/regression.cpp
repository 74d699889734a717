// The LINREG command.
#include "modules/regression/regression.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/mask.h"
#include "kit/data/selection.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/number_format.h"
#include "kit/frame/results.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/correlate/correlation_print.h"
#include "platform/host_link_table.h"
#include "platform/text.h"

namespace {

constexpr int line_size = 256;            // a result line: 255 characters and a NUL
constexpr int t_shown_max = 100000;       // t values from this on are not shown, nor their beta
constexpr int results_moments = 70;       // results level from which the moments are printed
constexpr int results_short_constant = 3; // results level that shows only the constant

// Makes a failure of a report code known: the report line in an unattended run, else the
// text on a new line and a key. Returns -1.
int failure_report(int code, const char* text) {
    data_failure_report(code, "LINREG", text);
    return -1;
}

// The text of x (with its remainder low) in width, without its leading blanks.
const char* number_trimmed(double x, int width, char (&text)[line_size], double low = 0) {
    number_format_pair(x, low, width, text);
    const char* start = text;
    while (*start == ' ')
        ++start;
    return start;
}

// A field's name cut to 8 characters without trailing blanks, into text (9 bytes).
void name_trimmed(const char* name, char* text) {
    int length = 0;
    while (length < 8 && name[length] != '\0') {
        text[length] = name[length];
        ++length;
    }
    while (length > 0 && text[length - 1] == ' ')
        --length;
    text[length] = '\0';
}

// Writes one result line and advances a non-zero result line.
void report_line(regression_state* s, const char* text) {
    results_print(text, &s->result_line);
}

// Releases what the run holds, each block once.
void run_release(regression_state* s) {
    if (s->output_open) results_close(host_link.output_name);
    s->output_open = 0;
    correlation_sums_release(&s->sums);
    regression_model_release(&s->model);
    regression_fit_release(&s->fit);
    memory_block_release(s->analysed);
    memory_block_release(s->names);
    memory_block_release(s->regressors);
    s->analysed = nullptr;
    s->names = nullptr;
    s->regressors = nullptr;
    if (s->data_open) dataset_close(&s->data);
    s->data_open = 0;
    spec_release();
}

// Splits command word 1 into the data name and the file suffix.
void data_word_split(regression_state* s) {
    snprintf(s->data_word, sizeof s->data_word, "%.*s", data_name_size - 1, command_words[1]);
    memcpy(s->data_name, s->data_word, sizeof s->data_name);
    char* mark = strchr(s->data_name, '>');
    s->suffix[0] = '\0';
    s->from_files = 0;
    if (mark == nullptr) return;
    *mark = '\0';
    const char* suffix = mark + 1;
    // Any text after the ">" names the files, a lone "." too ("CORR." and "MSN.").
    s->from_files = *suffix != '\0';
    if (*suffix == '.') ++suffix;
    snprintf(s->suffix, sizeof s->suffix, "%s", suffix);
}

// Opens the data set and reads its specifications, masks and selection. Returns 1, or -1
// after a report.
int data_prepare(regression_state* s) {
    if (dataset_open_ext(s->data_name, &s->data, {.all_slots = 1, .writable = 0}) != 1) return -1;
    s->data_open = 1;
    if (spec_collect_reported(edit_line_current()) < 0) return -1;
    // A field named for the residuals (R) or the predicted values (P) that the data file does not
    // have is made, of type 8, holding missing values until they are saved.
    if (mask_fields_create(&s->data, "RP", '8') != 1) return -1;
    if (mask_apply(&s->data) != 1) return -1;
    active_fields_scale_filter(&s->data);
    if (conditions_init(&s->data) != 1) return -1;
    s->results_level = results_level_get();
    return 1;
}

// Finds the weight and builds the analysed list, the regressors and the regressands in field
// order. Returns 1, or -1 after a report.
int variables_choose(regression_state* s) {
    data_set* d = &s->data;
    s->weight_field = field_find_by_role(d, 'W');
    if (correlation_weight_check(d, s->weight_field) != 1) return -1;

    const int fields = d->m > 0 ? d->m : 1;
    s->analysed = static_cast<int16_t*>(memory_block_allocate_array(fields, sizeof(int16_t)));
    s->regressors = static_cast<int16_t*>(memory_block_allocate_array(fields, sizeof(int16_t)));
    s->names = static_cast<const char**>(memory_block_allocate_array(fields, sizeof(const char*)));
    if (!s->analysed || !s->regressors || !s->names)
        return screen_refuse("\nNot enough memory! (LINREG)");
    for (int i = 0; i < d->m; ++i) {
        const char letter = d->types[i][1];
        if (letter != 'X' && letter != 'Y') continue;
        if (letter == 'Y') {
            if (s->ny == regression_regressands_max) {
                screen_refuse("\nToo many (more than %d) regressands (Y)",
                              regression_regressands_max);
                return -1;
            }
            s->regressands[s->ny++] = static_cast<int16_t>(s->m);
        } else {
            s->regressors[s->nx++] = static_cast<int16_t>(s->m);
        }
        s->names[s->m] = d->names[i];
        s->analysed[s->m++] = static_cast<int16_t>(i);
    }
    if (s->nx == 0) return failure_report(23, "No regressors (X)!");

    // The analysed variables become the active list.
    for (int k = 0; k < s->m; ++k)
        d->v[k] = s->analysed[k];
    d->m_act = static_cast<int16_t>(s->m);

    if (correlation_scales_check(d, s->analysed, s->m, "LINREG") != 1) return -1;
    if (correlation_sums_create(&s->sums, s->m) != 1)
        return screen_refuse("\nNot enough memory! (CORR)");
    return 1;
}

// Reports a variable whose values are out of the range the sums can take, its name between
// before and after. The failure has no report code, so the text and a key are shown in an
// unattended run as well. Returns -1.
int magnitude_report(const char* before, const char* name, const char* after) {
    char trimmed[9];
    name_trimmed(name, trimmed);
    char text[line_size];
    text_format(text, line_size, "%s%s%s", before, trimmed, after);
    return screen_refuse("\n%s", text);
}

// Checks each variable's spread after the pass, in the order of the analysed list: values too
// far apart for the sums, a weighted sum of squares below 0 (negative weights), or none at all
// (a constant) leave no regression. Returns 1, or -1 after a report.
int spreads_check(regression_state* s) {
    const correlation_sums* sums = &s->sums;
    for (int i = 0; i < s->m; ++i) {
        switch (sums->spread[i]) {
        case correlation_spread_defined:
            break;
        case correlation_spread_negative:
            return magnitude_report(
                "Variable ", s->names[i],
                " has a negative weighted sum of squares: its spread is not defined!");
        case correlation_spread_overflow:
        case correlation_spread_no_mean:
            return magnitude_report("Values of variable ", s->names[i],
                                    " lie too far apart: its sums overflow!");
        }
        // The diagonal of the correlations is 1, or 0 when the sum of squares is exactly 0.
        if (sums->matrix[static_cast<size_t>(i) * s->m + i] == 0) {
            char text[line_size];
            text_format(text, line_size, "Variable %s is a constant %g!", s->names[i],
                        sums->sums[i]);
            return failure_report(25, text);
        }
    }
    return 1;
}

// Checks that the moments are numbers and that each variance is a number of full precision,
// whatever their source. Returns 1, or -1 after a report.
int moments_check(regression_state* s) {
    const correlation_sums* sums = &s->sums;
    const int m = s->m;
    for (int i = 0; i < m; ++i) {
        bool finite = std::isfinite(sums->sums[i]) && std::isfinite(sums->std_devs[i]);
        for (int j = 0; j < m && finite; ++j)
            finite = std::isfinite(sums->matrix[static_cast<size_t>(j) * m + i]);
        if (!finite)
            return magnitude_report("Values of variable ", s->names[i],
                                    " lie too far apart: its sums overflow!");
        const double variance = sums->std_devs[i] * sums->std_devs[i];
        if (!std::isfinite(variance))
            return magnitude_report("The spread of variable ", s->names[i],
                                    " is too large: its variance overflows!");
        if (sums->std_devs[i] != 0 && variance < DBL_MIN)
            return magnitude_report("The spread of variable ", s->names[i],
                                    " is too small: its variance underflows!");
    }
    return 1;
}

// The pass over the data: the accumulation of CORR on the analysed variables. Returns 1, or -1
// after a report.
int pass_run(regression_state* s) {
    correlation_pass* pass = &s->pass;
    pass->data = &s->data;
    pass->analysed = s->analysed;
    pass->weight_field = s->weight_field;
    pass->echo.key_reading = observation_key_alone;
    pass->sums = &s->sums;
    if (correlation_pass_run(pass) != 1) return -1;
    s->display = pass->echo.display;
    if (correlation_sums_finish(&s->sums) != 1) {
        if (host_link.run_mode == run_mode_unattended)
            error_report(24, "LINREG", "Too few observations!");
        else
            screen_refuse("\nLess than 2 observations or sum of weights<=0");
        return -1;
    }
    return spreads_check(s);
}

// Obtains the moments from the correlation files or the data, and checks their count. Returns
// 1, or -1 after a report.
int moments_obtain(regression_state* s) {
    if (s->from_files) {
        if (regression_files_read(s) != 1) return -1;
    } else if (pass_run(s) != 1) {
        return -1;
    }
    if (moments_check(s) != 1) return -1;
    const int32_t used = s->sums.used;
    if (used <= s->nx + 1) {
        if (host_link.run_mode == run_mode_unattended) {
            error_report(24, "LINREG", "Too few observations!");
            return -1;
        }
        screen_refuse("\nToo few observations (%ld). %d required at least for the current model.",
                      static_cast<long>(used), s->nx + 2);
        return -1;
    }
    return 1;
}

// Prints the means and standard deviations, then the correlations. Returns 1, or -1 when the
// output file cannot be opened (reported).
int moments_print(regression_state* s) {
    const correlation_sums* sums = &s->sums;
    const int accuracy = host_link.accuracy;
    const int width = accuracy + 2;
    char line[line_size];
    char mean[line_size];
    char std_dev[line_size];

    if (results_open(host_link.output_name) != 1) return -1;
    text_format(line, line_size, "Means, std.devs and correlations of %s  N=%ld", s->data_word,
                static_cast<long>(sums->considered));
    if (s->weight_field >= 0)
        text_append_format(line, line_size, " Weight=%.8s", s->data.names[s->weight_field]);
    report_line(s, line);
    if (sums->considered > sums->used) {
        text_format(line, line_size, "# of missing observations=%ld",
                    static_cast<long>(sums->considered - sums->used));
        report_line(s, line);
    }
    text_format(line, line_size, "Variable  Mean %.*s Std.dev.", accuracy > 1 ? accuracy - 1 : 0,
                blank_text);
    report_line(s, line);
    for (int i = 0; i < s->m; ++i) {
        number_format_pair(sums->sums[i], s->from_files ? 0 : sums->sums_low[i], width, mean);
        number_format_pair(sums->std_devs[i], s->from_files ? 0 : sums->std_devs_low[i], width,
                           std_dev);
        text_format(line, line_size, "%-8.8s %*s   %*s", s->names[i], width, mean, width, std_dev);
        report_line(s, line);
    }
    results_close(host_link.output_name);

    correlation_print(sums->matrix, s->m, s->names, host_link.window_columns, accuracy + 1,
                      accuracy - 3, "Correlations:", &s->result_line,
                      s->from_files ? nullptr : sums->matrix_low);
    if (results_open(host_link.output_name) != 1) return -1;
    report_line(s, "");
    results_close(host_link.output_name);
    return 1;
}

// Checks that the figures of a fit are numbers. Returns 1, or -1 after a report naming the
// regressand.
int fit_check(regression_state* s, int y) {
    const regression_fit* f = &s->fit;
    bool finite = std::isfinite(f->b0) && std::isfinite(f->se0) && std::isfinite(f->var_y) &&
                  std::isfinite(f->resvar) && std::isfinite(f->r2_shown);
    for (int i = 0; i < s->nx && finite; ++i)
        finite = std::isfinite(f->b[i]) && std::isfinite(f->se[i]) && std::isfinite(f->beta[i]);
    if (finite) return 1;
    return magnitude_report("Values too large or too small for the regression of ", s->names[y],
                            ": its figures overflow!");
}

// Writes the report of the regression of analysed variable y.
void fit_print(regression_state* s, int y) {
    const regression_fit* f = &s->fit;
    const correlation_sums* sums = &s->sums;
    const int accuracy = host_link.accuracy;
    const int wide = accuracy + 2;
    const int narrow = accuracy - 1;
    const int gap = accuracy > 4 ? accuracy - 4 : 0;
    const long n = sums->used;
    char line[line_size];
    char number[line_size];

    text_format(line, line_size, "Linear regression analysis: Data %s", s->data_word);
    text_append_format(line, line_size, ", Regressand %.8s", s->names[y]);
    text_append_format(line, line_size, "  N=%ld", n);
    report_line(s, line);

    line[0] = '\0';
    if (sums->considered > sums->used)
        text_append_format(line, line_size, "N(missing)=%ld  ",
                           static_cast<long>(sums->considered) - n);
    if (s->weight_field >= 0) {
        text_append_format(line, line_size, "Weight variable: %.8s",
                           s->data.names[s->weight_field]);
        number_format_pair(sums->weight_sum, sums->weight_low, wide, number);
        text_append_format(line, line_size, ", sum of weights=%s", number);
    }
    if (line[0] != '\0') report_line(s, line);

    text_format(line, line_size, "Variable Regr.coeff. %.*sStd.dev.", gap, blank_text);
    text_append_format(line, line_size, " %.*st %.*s beta", gap, blank_text, gap, blank_text);
    report_line(s, line);

    for (int i = 0; i < s->nx; ++i) {
        text_format(line, line_size, "%.8s", s->names[s->regressors[i]]);
        number_format_pair(f->b[i], f->b_low[i], wide, number);
        text_append_format(line, line_size, " %s     ", number);
        if (f->exact) {
            // No standard error to speak of: only the coefficient.
            report_line(s, line);
            continue;
        }
        number_format_pair(f->se[i], f->se_low[i], wide, number);
        text_append_format(line, line_size, " %s", number);
        if (f->se[i] > 0) {
            const double t = f->b[i] / f->se[i];
            if (t < t_shown_max) {
                number_format(t, narrow, number);
                text_append_format(line, line_size, " %s", number);
                number_format(f->beta[i], narrow, number);
                text_append_format(line, line_size, " %s", number);
            }
        }
        report_line(s, line);
    }

    number_format_pair(f->b0, f->b0_low, wide, number);
    text_format(line, line_size, "constant %s     ", number);
    if (s->results_level != results_short_constant && !f->exact) {
        number_format_pair(f->se0, f->se0_low, wide, number);
        text_append_format(line, line_size, " %s", number);
        if (f->se0 > 0) {
            const double t = f->b0 / f->se0;
            if (t < t_shown_max) {
                number_format(t, narrow, number);
                text_append_format(line, line_size, " %s", number);
            }
        }
    }
    report_line(s, line);

    char trimmed[9];
    name_trimmed(s->names[y], trimmed);
    text_format(line, line_size, "Variance of regressand %s", trimmed);
    text_append_format(line, line_size, "=%s df=%ld",
                       number_trimmed(f->var_y, accuracy + 5, number, f->var_y_low), n - 1);
    report_line(s, line);
    if (f->exact)
        text_format(line, line_size,
                    "Exact fit: the residual variance cannot be told from rounding df=%ld",
                    n - s->nx - 1);
    else
        text_format(line, line_size, "Residual variance=%s df=%ld",
                    number_trimmed(f->resvar, accuracy + 5, number, f->resvar_low), n - s->nx - 1);
    report_line(s, line);
    // A fit that rounding makes a hair better than perfect shows R = 1, R^2 = 1.
    const double r2 = f->r2_shown > 0 ? f->r2_shown : 0;
    text_format(line, line_size, "R=%s", number_trimmed(std::sqrt(r2), accuracy, number));
    text_append_format(line, line_size, " R^2=%s", number_trimmed(r2, accuracy, number));
    report_line(s, line);
}

// The regressions of every regressand in turn, each with its report, then the residuals of a
// single regressand. Returns 1, or -1 after a report.
int regressions_run(regression_state* s) {
    if (s->nx >= regression_regressors_max + 1) return screen_refuse("\nToo many regressors!");
    if (regression_model_create(&s->model, s->nx, s->regressors) != 1 ||
        regression_fit_create(&s->fit, s->nx) != 1)
        return screen_refuse("\nNot enough memory! (LINREG)");
    regression_moments moments;
    moments.m = s->m;
    moments.r = s->sums.matrix;
    moments.means = s->sums.sums;
    moments.std_devs = s->sums.std_devs;
    moments.used = s->sums.used;
    moments.considered = s->sums.considered;
    // The pass gives the remainders of its moments; CORR's files hold their doubles only.
    if (!s->from_files) {
        moments.r_low = s->sums.matrix_low;
        moments.means_low = s->sums.sums_low;
        moments.std_devs_low = s->sums.std_devs_low;
    }
    int dependent = -1;
    if (regression_model_factor(&s->model, &moments, &dependent) != 1) {
        char text[line_size];
        text_format(text, line_size,
                    "Regressor %.8s is linearly dependent on the previous regressors!",
                    s->names[s->regressors[dependent]]);
        return failure_report(26, text);
    }
    for (int a = 0; a < s->ny; ++a) {
        const int y = s->regressands[a];
        regression_fit_compute(&s->model, &moments, y, &s->fit);
        if (fit_check(s, y) != 1) return -1;
        if (a == 0) {
            if (results_open(host_link.output_name) != 1) return -1;
            s->output_open = 1;
        }
        fit_print(s, y);
        if (a == s->ny - 1) {
            results_close(host_link.output_name);
            s->output_open = 0;
        }
        if (s->ny == 1 && regression_residuals_save(s) != 1) return -1;
    }
    return 1;
}

// The command from the output line on. Returns 1 or -1.
int command_run(regression_state* s) {
    s->result_line = 0;
    if (command_word_count >= 3) {
        s->result_line = edit_line_number(command_words[2], 1, 1);
        if (s->result_line == 0) return -1;
    }
    spec_results_line_set(s->result_line);
    data_word_split(s);
    if (data_prepare(s) != 1) return -1;
    if (variables_choose(s) != 1) return -1;
    if (moments_obtain(s) != 1) return -1;
    if (s->results_level >= results_moments && moments_print(s) != 1) return -1;
    // Without a regressand no regression is computed, and there are no coefficients to save.
    if (s->ny == 0) return 1;
    if (regressions_run(s) != 1) return -1;
    if (s->ny == 1 && regression_coefficients_save(s) != 1) s->failed = 1;
    return 1;
}

} // namespace

int regression_run(regression_state* s) {
    if (command_word_count < 2) {
        screen_refuse("\nUsage: LINREG <VELMO_data>,<output_line>");
        return module_status_failed;
    }
    int result = command_run(s);
    run_release(s);
    return result == 1 && !s->failed ? 0 : module_status_failed;
}
