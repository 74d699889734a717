// LINREG's files and fields: the moments from CORR's matrix files, residuals and predicted
// values saved into the data, and the coefficients saved as REG.M.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kit/data/data_save.h"
#include "kit/data/matrix_file.h"
#include "kit/frame/host_link.h"
#include "kit/frame/number_format.h"
#include "kit/frame/results.h"
#include "kit/frame/screen.h"
#include "modules/regression/regression.h"

namespace {

constexpr int label_width = 8;      // row labels of REG.M, names compared with row labels
constexpr int file_name_size = 300; // "CORR." or "MSN." and a suffix of a command word
constexpr int msn_columns = 3;      // means, standard deviations, N

// One loaded matrix file and its whole expression text.
struct loaded_matrix {
    double* a = nullptr;
    char* row_labels = nullptr;
    char* column_labels = nullptr;
    int m = 0, n = 0, lr = 0, lc = 0, type = 0;
    char expression[matrix_expression_size] = {};
    char text[matrix_expression_size] = {};
};

// Loads the matrix file name. Returns 1, or -1 after matrix_load's report.
int matrix_read(const char* name, loaded_matrix* out) {
    return matrix_load(name, out->a, out->m, out->n, out->row_labels, out->column_labels, out->lr,
                       out->lc, out->type, out->expression, out->text);
}

void matrix_release(loaded_matrix* matrix) {
    matrix_blocks_free(matrix->a, matrix->row_labels, matrix->column_labels);
}

// Shows a failure message and waits for a key. Returns -1.
int failure_show(const char* message) {
    screen_print(message);
    press_any_key();
    return -1;
}

// The length of text of at most length characters without its trailing blanks.
int trimmed_length(const char* text, int length) {
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}

// Returns the first row of the matrix whose label, cut to 8 characters without trailing
// blanks, is the name (cut and trimmed the same way), or -1.
int row_find(const loaded_matrix* matrix, const char* name) {
    const int name_length = trimmed_length(name, static_cast<int>(strnlen(name, label_width)));
    const int cut = matrix->lr < label_width ? matrix->lr : label_width;
    for (int i = 0; i < matrix->m; ++i) {
        const char* label = matrix->row_labels + static_cast<size_t>(i) * matrix->lr;
        if (trimmed_length(label, cut) == name_length && memcmp(label, name, name_length) == 0)
            return i;
    }
    return -1;
}

// Reads a text that CORR wrote, "<prefix>(<data name>) / N=<count>": returns 1 with the data
// name and the count as written, or 0 for any other text.
int corr_text_read(const char* text, std::string_view prefix, std::string_view* data,
                   std::string_view* count) {
    const std::string_view whole = text;
    constexpr std::string_view count_mark = ") / N=";
    if (whole.substr(0, prefix.size()) != prefix || whole.size() < prefix.size() + 1 ||
        whole[prefix.size()] != '(')
        return 0;
    const size_t mark = whole.rfind(count_mark);
    if (mark == std::string_view::npos || mark < prefix.size() + 1) return 0;
    *data = whole.substr(prefix.size() + 1, mark - prefix.size() - 1);
    *count = whole.substr(mark + count_mark.size());
    if (count->empty()) return 0;
    for (char c : *count)
        if (c < '0' || c > '9') return 0;
    return 1;
}

// Checks that the two files' texts, when both are as CORR writes them, name the same data and
// N: a CORR run that was stopped between its two saves leaves files of different runs.
// Returns 1, or -1 after the message.
int texts_check(const loaded_matrix* corr, const char* corr_name, const loaded_matrix* msn,
                const char* msn_name) {
    std::string_view corr_data, corr_count, msn_data, msn_count;
    if (corr_text_read(corr->text, "R", &corr_data, &corr_count) != 1 ||
        corr_text_read(msn->text, "MSN", &msn_data, &msn_count) != 1)
        return 1;
    if (corr_data == msn_data && corr_count == msn_count) return 1;
    screen_printf("\nFiles %s and %s do not belong together: %s against %s", corr_name, msn_name,
                  corr->text, msn->text);
    press_any_key();
    return -1;
}

// The moments of the analysed variables at the rows found. Returns 1, or -1 after a report.
int moments_take(regression_state* s, const loaded_matrix* corr, const char* corr_name,
                 const char* msn_name) {
    const int m = s->m;
    int* rows = static_cast<int*>(calloc(static_cast<size_t>(m), sizeof(int)));
    if (rows == nullptr) return failure_show("\nNot enough memory! (LINREG)");
    for (int k = 0; k < m; ++k) {
        rows[k] = row_find(corr, s->names[k]);
        if (rows[k] < 0) {
            char name[label_width + 1];
            const int length =
                trimmed_length(s->names[k], static_cast<int>(strnlen(s->names[k], label_width)));
            memcpy(name, s->names[k], static_cast<size_t>(length));
            name[length] = '\0';
            screen_printf("\nVariable %s not in file %s", name, corr_name);
            press_any_key();
            free(rows);
            return -1;
        }
    }
    correlation_sums* sums = &s->sums;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            sums->matrix[static_cast<size_t>(j) * m + i] =
                corr->a[rows[i] + static_cast<size_t>(corr->m) * rows[j]];

    loaded_matrix msn;
    int result = matrix_read(msn_name, &msn);
    if (result == 1) {
        const int64_t label_bytes = int64_t{corr->m} * corr->lr;
        const bool compatible = msn.m == corr->m && msn.lr == corr->lr && msn.n >= msn_columns &&
                                memcmp(msn.row_labels, corr->row_labels, label_bytes) == 0;
        // N: column 2 of the first row, its fraction dropped (a count of 32 bits).
        const double count = compatible ? msn.a[static_cast<size_t>(2) * msn.m] : 0;
        if (!compatible || !(count > -2147483649.0 && count < 2147483648.0)) {
            screen_printf("\nFile %s is not compatible with correlation file!", msn_name);
            press_any_key();
            result = -1;
        } else if (texts_check(corr, corr_name, &msn, msn_name) != 1) {
            result = -1;
        } else {
            for (int i = 0; i < m; ++i) {
                sums->sums[i] = msn.a[rows[i]];
                sums->std_devs[i] = msn.a[rows[i] + static_cast<size_t>(msn.m)];
            }
            const int32_t n = static_cast<int32_t>(count);
            sums->used = n;
            sums->considered = n;
            sums->weight_sum = n;
        }
    }
    matrix_release(&msn);
    free(rows);
    return result;
}

} // namespace

int regression_files_read(regression_state* s) {
    char corr_name[file_name_size];
    char msn_name[file_name_size];
    snprintf(corr_name, sizeof corr_name, "CORR.%s", s->suffix);
    snprintf(msn_name, sizeof msn_name, "MSN.%s", s->suffix);
    loaded_matrix corr;
    int result = matrix_read(corr_name, &corr);
    if (result == 1 && corr.m != corr.n) {
        screen_printf("\n%s not a correlation file!", corr_name);
        press_any_key();
        result = -1;
    }
    if (result == 1) result = moments_take(s, &corr, corr_name, msn_name);
    matrix_release(&corr);
    return result;
}

int regression_residuals_save(regression_state* s) {
    data_set* d = &s->data;
    const int residual_field = field_find_by_role(d, 'R');
    const int predicted_field = field_find_by_role(d, 'P');
    if (residual_field < 0 && predicted_field < 0) return 1;
    screen_print("\nSaving ");
    if (residual_field >= 0)
        screen_printf("\nresiduals as variable %.8s...", d->names[residual_field]);
    if (predicted_field >= 0)
        screen_printf("\npredicted values of model as variable %.8s...", d->names[predicted_field]);
    if (dataset_make_writable(s->data_name, d) != 1) return -1;

    const int nx = s->nx;
    const double* b = s->fit.b;
    const double b0 = s->fit.b0;
    const int y_field = s->analysed[s->regressands[0]];
    int16_t* x_fields = static_cast<int16_t*>(calloc(static_cast<size_t>(nx), sizeof(int16_t)));
    if (x_fields == nullptr) return failure_show("\nNot enough memory! (LINREG)");
    for (int i = 0; i < nx; ++i)
        x_fields[i] = s->analysed[s->regressors[i]];

    correlation_echo echo;
    correlation_echo_start(&echo, d, correlation_key_alone);
    echo.display = s->display;
    // The Durbin-Watson sums, while every residual so far is present.
    int abandoned = 0;
    int32_t count = 0;
    double ssd = 0, sse = 0, previous = 0;
    int failed = 0;
    int result = 1;
    for (int32_t j = d->l1; j <= d->l2 && result == 1; ++j) {
        double predicted = b0;
        for (int i = 0; i < nx; ++i) {
            const double x = correlation_value_load(d, j, x_fields[i], &failed);
            if (x == MISSING_VALUE) {
                predicted = MISSING_VALUE;
                break;
            }
            predicted += b[i] * x;
        }
        if (residual_field >= 0) {
            const double y = correlation_value_load(d, j, y_field, &failed);
            const double e =
                y == MISSING_VALUE || predicted == MISSING_VALUE ? MISSING_VALUE : y - predicted;
            if (failed || data_value_save(d, j, residual_field, e) != 1) {
                result = -1;
                break;
            }
            if (!abandoned) {
                if (e == MISSING_VALUE) {
                    abandoned = 1;
                } else {
                    if (count > 0) ssd += (e - previous) * (e - previous);
                    sse += e * e;
                    previous = e;
                    ++count;
                }
            }
        }
        if (predicted_field >= 0 &&
            (failed || data_value_save(d, j, predicted_field, predicted) != 1)) {
            result = -1;
            break;
        }
        correlation_echo_number(&echo, j);
        correlation_echo_keys(&echo);
    }
    correlation_echo_flush(&echo);
    free(x_fields);
    if (result == 1 && d->kind == dataset_kind_file &&
        (data_file_flush(&d->file) != 1 || data_file_error(&d->file))) {
        char message[data_message_size];
        data_message_format(message, sizeof message, "Cannot write to data %s", d->file.path);
        data_failure_report(1, "DATA SAVE", message);
        result = -1;
    }
    if (result != 1) return -1;

    if (!abandoned && count > 0 && sse > 0) {
        char number[256];
        char line[300];
        number_format(ssd / sse, host_link.accuracy, number);
        const char* start = number;
        while (*start == ' ')
            ++start;
        snprintf(line, sizeof line, "DW=%s", start);
        if (results_open(host_link.output_name) != 1) s->failed = 1;
        results_print(line, &s->result_line);
        results_close(host_link.output_name);
    }
    return 1;
}

int regression_coefficients_save(regression_state* s) {
    const int m = s->nx + 1;
    double* values = static_cast<double*>(calloc(static_cast<size_t>(m), sizeof(double)));
    char* labels = static_cast<char*>(malloc(static_cast<size_t>(m) * label_width));
    if (values == nullptr || labels == nullptr) {
        free(values);
        free(labels);
        return failure_show("\nNot enough memory! (LINREG)");
    }
    memset(labels, ' ', static_cast<size_t>(m) * label_width);
    memcpy(labels, "Constant", label_width);
    values[0] = s->fit.b0;
    for (int i = 1; i < m; ++i) {
        const char* name = s->names[s->regressors[i - 1]];
        char* label = labels + static_cast<size_t>(i) * label_width;
        for (int c = 0; c < label_width && name[c] != '\0'; ++c)
            label[c] = name[c];
        values[i] = s->fit.b[i - 1];
    }
    char text[matrix_expression_size + data_name_size];
    snprintf(text, sizeof text, "regr(%s)", s->data_name);
    screen_print("\nSaving regression coefficients in REG.M");
    const int result = matrix_save("REG.M", values, m, 1, labels, "%1      ", label_width,
                                   label_width, -1, text, 0, 0);
    free(values);
    free(labels);
    return result;
}
