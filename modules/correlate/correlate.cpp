// The CORR command.
#include "modules/correlate/correlate.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/data/mask.h"
#include "kit/data/matrix_file.h"
#include "kit/data/selection.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/number_format.h"
#include "kit/frame/results.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "kit/frame/text_characters.h"
#include "modules/correlate/correlation_print.h"
#include "platform/host_link_table.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr int line_size = 256; // a result line: 255 characters and a NUL
constexpr int label_width = 8; // row and column labels of the saved matrices
constexpr const char* msn_labels = "mean    stddev  N       ";
constexpr const char* too_few_text = "Too few observations or sum of weights<=0!";

// Writes one result line and advances a non-zero result line.
void report_line(correlate_state* s, const char* text) {
    results_print(text, &s->result_line);
}

// Releases what the run holds, each block once.
void run_release(correlate_state* s) {
    correlation_sums_release(&s->sums);
    memory_block_release(s->analysed);
    memory_block_release(s->names);
    memory_block_release(s->labels);
    s->analysed = nullptr;
    s->names = nullptr;
    s->labels = nullptr;
    if (s->data_open) dataset_close(&s->data);
    s->data_open = 0;
    spec_release();
}

// Opens the data set and chooses its active variables (command steps up to the selection).
// Returns 1, or -1 after a report.
int data_prepare(correlate_state* s) {
    snprintf(s->data_name, sizeof s->data_name, "%.*s", data_name_size - 1, command_words[1]);
    if (dataset_open(s->data_name, &s->data) != 1) return -1;
    s->data_open = 1;
    // An overflow of the specifications ends the command without a message of its own.
    if (spec_collect(edit_line_current()) < 0) return -1;
    if (mask_apply(&s->data) != 1) return -1;
    if (active_fields_sort(&s->data) != 1) return -1;
    active_fields_scale_filter(&s->data);
    if (s->data.m_act < 1) return screen_refuse("\nNo active variables!");
    if (conditions_init(&s->data) != 1) return -1;
    return 1;
}

// Finds the weight field and builds the analysed list. Returns 1, or -1 after a report.
int variables_choose(correlate_state* s) {
    data_set* d = &s->data;
    s->weight_field = field_find_by_role(d, 'W');
    if (correlation_weight_check(d, s->weight_field) != 1) return -1;

    s->analysed =
        static_cast<int16_t*>(memory_block_allocate_array(d->m > 0 ? d->m : 1, sizeof(int16_t)));
    if (!s->analysed) return screen_refuse("\nNot enough memory! (CORR)");
    s->m = 0;
    if (s->weight_field >= 0) {
        // With a weight the variables come in field order.
        for (int i = 0; i < d->m; ++i) {
            char letter = d->types[i][1];
            if (letter != '-' && letter != 'W') s->analysed[s->m++] = static_cast<int16_t>(i);
        }
    } else {
        for (int k = 0; k < d->m_act; ++k)
            s->analysed[s->m++] = d->v[k];
    }
    // Only the weight was active.
    if (s->m < 1) return screen_refuse("\nNo active variables!");

    if (correlation_scales_check(d, s->analysed, s->m, "CORR") != 1) return -1;
    return 1;
}

// Obtains the sums, the names and the labels. Returns 1, or -1 after a report.
int storage_obtain(correlate_state* s) {
    const int m = s->m;
    s->names = static_cast<const char**>(memory_block_allocate_array(m, sizeof(const char*)));
    s->labels = static_cast<char*>(memory_block_allocate(static_cast<size_t>(m) * label_width));
    if (!s->names || !s->labels || correlation_sums_create(&s->sums, m) != 1)
        return screen_refuse("\nNot enough memory! (CORR)");
    for (int k = 0; k < m; ++k) {
        const char* name = s->data.names[s->analysed[k]];
        s->names[k] = name;
        char* label = s->labels + static_cast<size_t>(k) * label_width;
        memset(label, ' ', label_width);
        for (int c = 0; c < label_width && name[c] != '\0'; ++c)
            label[c] = name[c];
    }
    return 1;
}

// The pass over the observations. Returns 1, or -1 after a report.
int pass_run(correlate_state* s) {
    correlation_pass* pass = &s->pass;
    pass->data = &s->data;
    pass->analysed = s->analysed;
    pass->weight_field = s->weight_field;
    pass->echo.key_reading = observation_key_with_second_code;
    pass->sums = &s->sums;
    if (correlation_pass_run(pass) != 1) return -1;
    if (correlation_sums_finish(&s->sums) != 1) {
        if (host_link.run_mode == run_mode_unattended) {
            error_report(22, "CORR", too_few_text);
        } else {
            screen_print("\n");
            screen_refuse("%s", too_few_text);
        }
        return -1;
    }
    return 1;
}

// Prints the means and standard deviations, then the correlations.
void report_print(correlate_state* s) {
    const correlation_sums* sums = &s->sums;
    const int accuracy = host_link.accuracy;
    const int width = accuracy + 2;
    char line[line_size];
    char mean[line_size];
    char std_dev[line_size];

    if (results_open(host_link.output_name) != 1) s->failed = 1;
    if (s->m > 1)
        text_format(line, line_size, "Means, std.devs and correlations of %s  N=%ld", s->data_name,
                    static_cast<long>(sums->considered));
    else
        text_format(line, line_size, "%s  N=%ld", s->data_name,
                    static_cast<long>(sums->considered));
    if (s->weight_field >= 0) {
        char head[line_size];
        memcpy(head, line, sizeof head);
        text_format(line, line_size, "%s Weight=%.8s", head, s->data.names[s->weight_field]);
    }
    report_line(s, line);
    if (sums->considered > sums->used) {
        text_format(line, line_size, "# of missing observations =%ld",
                    static_cast<long>(sums->considered - sums->used));
        report_line(s, line);
    }
    text_format(line, line_size, "Variable  Mean %.*s Std.dev.", accuracy > 1 ? accuracy - 1 : 0,
                blank_text);
    report_line(s, line);
    int undefined = 0;
    for (int i = 0; i < s->m; ++i) {
        // The name in 8 columns, whatever bytes its characters take.
        const text_column name = text_column_fit(s->names[i], 8);
        char named[line_size];
        snprintf(named, sizeof named, "%.*s%*s", name.bytes, s->names[i], name.blanks, "");
        number_format_pair(sums->sums[i], sums->sums_low[i], width, mean);
        number_format_pair(sums->std_devs[i], sums->std_devs_low[i], width, std_dev);
        // A spread that is not defined is said in words, never shown as a number.
        switch (sums->spread[i]) {
        case correlation_spread_defined:
            text_format(line, line_size, "%s %*s   %*s", named, width, mean, width, std_dev);
            break;
        case correlation_spread_negative:
            text_format(line, line_size,
                        "%s %*s   spread not defined (weighted sum of squares < 0)", named, width,
                        mean);
            break;
        case correlation_spread_overflow:
            text_format(line, line_size, "%s %*s   std.dev. overflows: values too far apart", named,
                        width, mean);
            break;
        case correlation_spread_no_mean:
            text_format(line, line_size, "%s mean and std.dev. overflow: values too far apart",
                        named);
            break;
        }
        undefined += sums->spread[i] != correlation_spread_defined;
        report_line(s, line);
    }
    results_close(host_link.output_name);

    if (s->m > 1) {
        // The correlations of a variable whose spread is not defined are not numbers either:
        // printed from a copy that holds NaN for them ("-" in the table). The files keep 0.
        const double* matrix = sums->matrix;
        double* shown = nullptr;
        const size_t m = static_cast<size_t>(s->m);
        if (undefined > 0)
            shown = static_cast<double*>(memory_block_allocate(m * m * sizeof(double)));
        if (shown != nullptr) {
            memcpy(shown, matrix, m * m * sizeof(double));
            for (size_t i = 0; i < m; ++i)
                for (size_t j = 0; j < m; ++j)
                    if (sums->spread[i] != correlation_spread_defined ||
                        sums->spread[j] != correlation_spread_defined)
                        shown[j * m + i] = NAN;
            matrix = shown;
        }
        correlation_print(matrix, s->m, s->names, host_link.window_columns, accuracy + 1,
                          accuracy - 3, "Correlations:", &s->result_line, sums->matrix_low);
        memory_block_release(shown);
    }
}

// Saves CORR.M and MSN.M, whose m x 3 matrix reuses the correlation storage. Both files are
// written whole before either takes the place of the earlier one, and neither does unless both
// could be: a run stopped while saving leaves the two files of one run, but for the moment
// between two renames, which the mark of the run in both headers shows to their reader.
void results_save(correlate_state* s) {
    correlation_sums* sums = &s->sums;
    const int m = s->m;
    char text[line_size];
    matrix_pending corr;
    matrix_pending msn;
    char mark[matrix_mark_size];
    process_run_mark(mark, sizeof mark);

    screen_print("\nSaving correlations in CORR.M");
    text_format(text, line_size, "R(%s) / N=%ld", s->data_name, static_cast<long>(sums->used));
    const int corr_ready = matrix_save_ready("CORR.M", sums->matrix, m, m, s->labels, s->labels,
                                             label_width, label_width, -1, text, 0, 0, &corr, mark);

    screen_print("\nSaving means, stddevs and N in MSN.M");
    text_format(text, line_size, "MSN(%s) / N=%ld", s->data_name, static_cast<long>(sums->used));
    for (int i = 0; i < m; ++i) {
        sums->matrix[i] = sums->sums[i];
        sums->matrix[m + i] = sums->std_devs[i];
        sums->matrix[2 * m + i] = sums->used;
    }
    const int msn_ready = matrix_save_ready("MSN.M", sums->matrix, m, 3, s->labels, msn_labels,
                                            label_width, label_width, -1, text, 0, 0, &msn, mark);

    if (corr_ready != 1 || msn_ready != 1) {
        if (corr_ready == 1) matrix_pending_abandon(&corr);
        if (msn_ready == 1) matrix_pending_abandon(&msn);
        s->failed = 1;
        return;
    }
    if (matrix_pending_commit(&corr) != 1) {
        matrix_pending_abandon(&msn);
        s->failed = 1;
        return;
    }
    if (matrix_pending_commit(&msn) != 1) s->failed = 1;
}

// The command from the output line on. Returns 1 or -1.
int command_run(correlate_state* s) {
    s->result_line = 0;
    if (command_word_count >= 3) {
        s->result_line = edit_line_number(command_words[2], 1, 1);
        if (s->result_line == 0) return -1;
    }
    spec_results_line_set(s->result_line);
    if (data_prepare(s) != 1) return -1;
    if (variables_choose(s) != 1) return -1;
    if (storage_obtain(s) != 1) return -1;
    if (pass_run(s) != 1) return -1;

    s->results_level = results_level_get();
    if (s->results_level > 0) report_print(s);
    results_save(s);
    return 1;
}

} // namespace

int correlate_run(correlate_state* s) {
    if (command_word_count < 2) {
        screen_refuse("\nUsage: CORR <VELMO_data>,<output_line>");
        return module_status_failed;
    }
    int result = command_run(s);
    run_release(s);
    return result == 1 && !s->failed ? 0 : module_status_failed;
}
