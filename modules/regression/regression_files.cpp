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
    char mark[matrix_mark_size] = {};
};

// Loads the matrix file name. Returns 1, or -1 after matrix_load's report.
int matrix_read(const char* name, loaded_matrix* out) {
    return matrix_load(name, out->a, out->m, out->n, out->row_labels, out->column_labels, out->lr,
                       out->lc, out->type, out->expression, out->text, out->mark);
}

void matrix_release(loaded_matrix* matrix) {
    matrix_blocks_free(matrix->a, matrix->row_labels, matrix->column_labels);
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

// Checks that the two files come from one CORR run: the marks of the run in their headers are
// the same (files without marks, from before marks were written, have none to compare), and
// their texts, when both are as CORR writes them, name the same data and N. A CORR run that
// was stopped between its two saves leaves files of different runs. Returns 1, or -1 after the
// message.
int texts_check(const loaded_matrix* corr, const char* corr_name, const loaded_matrix* msn,
                const char* msn_name) {
    if (strcmp(corr->mark, msn->mark) != 0) {
        screen_refuse("\nFiles %s and %s do not belong together: run %s against run %s", corr_name,
                      msn_name, corr->mark[0] ? corr->mark : "unmarked",
                      msn->mark[0] ? msn->mark : "unmarked");
        return -1;
    }
    std::string_view corr_data, corr_count, msn_data, msn_count;
    if (corr_text_read(corr->text, "R", &corr_data, &corr_count) != 1 ||
        corr_text_read(msn->text, "MSN", &msn_data, &msn_count) != 1)
        return 1;
    if (corr_data == msn_data && corr_count == msn_count) return 1;
    screen_refuse("\nFiles %s and %s do not belong together: %s against %s", corr_name, msn_name,
                  corr->text, msn->text);
    return -1;
}

// The moments of the analysed variables at the rows found. Returns 1, or -1 after a report.
int moments_take(regression_state* s, const loaded_matrix* corr, const char* corr_name,
                 const char* msn_name) {
    const int m = s->m;
    int* rows = static_cast<int*>(memory_block_allocate_array(m, sizeof(int)));
    if (rows == nullptr) return screen_refuse("\nNot enough memory! (LINREG)");
    for (int k = 0; k < m; ++k) {
        rows[k] = row_find(corr, s->names[k]);
        if (rows[k] < 0) {
            char name[label_width + 1];
            const int length =
                trimmed_length(s->names[k], static_cast<int>(strnlen(s->names[k], label_width)));
            memcpy(name, s->names[k], static_cast<size_t>(length));
            name[length] = '\0';
            screen_refuse("\nVariable %s not in file %s", name, corr_name);
            memory_block_release(rows);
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
            screen_refuse("\nFile %s is not compatible with correlation file!", msn_name);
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
    memory_block_release(rows);
    return result;
}

// The positions within a record of the nx regressors and then the regressand when all are
// singles of a data file (a block to release with memory_block_release), else nullptr.
int16_t* singles_positions(const data_set* d, const int16_t* x_fields, int nx, int y_field) {
    const int16_t y = static_cast<int16_t>(y_field);
    if (dataset_single_positions(d, x_fields, nx, nullptr) != 1 ||
        dataset_single_positions(d, &y, 1, nullptr) != 1)
        return nullptr;
    int16_t* positions = static_cast<int16_t*>(
        memory_block_allocate_array(static_cast<size_t>(nx) + 1, sizeof(int16_t)));
    if (positions == nullptr) return nullptr;
    dataset_single_positions(d, x_fields, nx, positions);
    dataset_single_positions(d, &y, 1, positions + nx);
    return positions;
}

// Observations whose predicted values are computed together: each is still the sum of its
// products in the order of the regressors, but the sums of a block proceed side by side.
constexpr int residual_block = 8;

// The pass that saves residuals and predicted values.
struct residual_pass {
    data_set* d = nullptr;
    int residual_field = -1, predicted_field = -1;
    int nx = 0;
    const double* b = nullptr;
    double b0 = 0;
    int16_t* x_fields = nullptr; // the regressors' field indexes
    int y_field = -1;
    observation_echo echo;
    // The positions of the residual and predicted fields when both (those present) take their
    // values straight into the record's bytes, else -1.
    int residual_position = -1, predicted_position = -1;
    int direct = 0;
    // A write of the data file failed: the pass stopped before storing more.
    int unwritten = 0;
    // The Durbin-Watson sums, while every residual so far is present.
    int abandoned = 0;
    int32_t count = 0;
    double ssd = 0, sse = 0, previous = 0;
};

// Whether a write of the data file has failed. The pass asks after taking records and after
// each store, and stops: as the stream takes no write that a failed one was making room for,
// the observations whose values reach the file are then those before the failure.
inline bool pass_unwritten(residual_pass* p) {
    if (!data_file_error(&p->d->file)) return false;
    p->unwritten = 1;
    return true;
}

// The residual of y and its predicted value: missing when either is.
inline double residual_of(double y, double predicted) {
    return y == MISSING_VALUE || predicted == MISSING_VALUE ? MISSING_VALUE : y - predicted;
}

// Adds residual e to the Durbin-Watson sums while every residual so far is present.
inline void residual_add(residual_pass* p, double e) {
    if (p->abandoned) return;
    if (e == MISSING_VALUE) {
        p->abandoned = 1;
        return;
    }
    if (p->count > 0) p->ssd += (e - p->previous) * (e - p->previous);
    p->sse += e * e;
    p->previous = e;
    ++p->count;
}

// Stores the residual y - predicted and the predicted value of observation j (either missing
// when a value is), adds the residual to the Durbin-Watson sums and shows j. Returns 1, or -1
// when a store failed (reported) or the file did not take a value (p->unwritten).
int observation_store(residual_pass* p, int32_t j, double predicted, double y) {
    if (p->residual_field >= 0) {
        const double e = residual_of(y, predicted);
        if (data_value_save(p->d, j, p->residual_field, e) != 1 || pass_unwritten(p)) return -1;
        residual_add(p, e);
    }
    if (p->predicted_field >= 0 &&
        (data_value_save(p->d, j, p->predicted_field, predicted) != 1 || pass_unwritten(p)))
        return -1;
    observation_echo_number(&p->echo, j);
    observation_echo_keys(&p->echo);
    return 1;
}

// Encodes x into the bytes of a value of field i of storage type "4" or "8".
inline void value_encode(const data_file* f, int i, double x, unsigned char* b) {
    if (f->types[i][0] == '4')
        data_single_encode(x, b);
    else
        data_double_encode(x, b);
}

// As observation_store, the values encoded straight into the bytes of record j. Returns 1.
int observation_store_direct(residual_pass* p, int32_t j, unsigned char* record, double predicted,
                             double y) {
    const data_file* f = &p->d->file;
    if (p->residual_field >= 0) {
        const double e = residual_of(y, predicted);
        value_encode(f, p->residual_field, e, record + p->residual_position);
        residual_add(p, e);
    }
    if (p->predicted_field >= 0)
        value_encode(f, p->predicted_field, predicted, record + p->predicted_position);
    observation_echo_number(&p->echo, j);
    observation_echo_keys(&p->echo);
    return 1;
}

// The observations from first to l2, their values loaded one by one. A value that cannot be
// loaded (a table line that cannot be read, reported by the kit) ends the pass at once, as it
// ends the pass over the data. Returns 1 or -1.
int values_run(residual_pass* p, int32_t first) {
    data_set* d = p->d;
    for (int32_t j = first; j <= d->l2; ++j) {
        double predicted = p->b0;
        for (int i = 0; i < p->nx; ++i) {
            double x = 0;
            if (data_value_load(d, j, p->x_fields[i], &x) != 1) return -1;
            if (x == MISSING_VALUE) {
                predicted = MISSING_VALUE;
                break;
            }
            predicted += p->b[i] * x;
        }
        double y = p->residual_field >= 0 ? 0 : MISSING_VALUE;
        if (p->residual_field >= 0 && data_value_load(d, j, p->y_field, &y) != 1) return -1;
        if (pass_unwritten(p)) return -1;
        if (observation_store(p, j, predicted, y) != 1) return -1;
    }
    return 1;
}

// Two doubles handled by one vector operation, each element as the scalar operation would,
// and the outcome of a comparison of two.
typedef double double_pair __attribute__((vector_size(16)));
typedef long long mask_pair __attribute__((vector_size(16)));

// Decodes the values of the m singles of a record at positions into values, one every stride
// doubles: two side by side at once where their positions are.
inline void singles_decode(const unsigned char* record, const int16_t* positions, int m,
                           double* values, int stride) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 1 < m; i += 2) {
        if (positions[i + 1] == positions[i] + 4) {
            const __m128d pair = data_single_pair_decode(record + positions[i]);
            _mm_storel_pd(values + i * stride, pair);
            _mm_storeh_pd(values + (i + 1) * stride, pair);
        } else {
            values[i * stride] = data_single_decode(record + positions[i]);
            values[(i + 1) * stride] = data_single_decode(record + positions[i + 1]);
        }
    }
#endif
    for (; i < m; ++i)
        values[i * stride] = data_single_decode(record + positions[i]);
}

// The bytes of record j as data_file_record_bytes gives them. A call of its own: a pass takes a
// new record for every observation, and the kit's taking is marked as the rare case.
__attribute__((noinline)) const unsigned char* record_bytes(data_file* f, int32_t j) {
    return data_file_record_bytes(f, j);
}

// Sums the predicted values of residual_block observations into predicted, two observations to
// a vector, each b0 + b1 x1 + b2 x2 + ... in the order of the regressors, and marks in missing
// those with a missing regressor. pair(i) gives the values of regressor i of the observations
// 2h and 2h + 1 for h = 0 .. residual_block / 2 - 1 through pair(i, h).
template <typename P>
inline void predicted_sum(const residual_pass* p, P pair, double* predicted, long long* missing) {
    constexpr int pairs = residual_block / 2;
    const double_pair missing_pair = {MISSING_VALUE, MISSING_VALUE};
    double_pair sum[pairs];
    mask_pair lost[pairs];
    for (int h = 0; h < pairs; ++h) {
        sum[h] = double_pair{p->b0, p->b0};
        lost[h] = mask_pair{0, 0};
    }
    for (int i = 0; i < p->nx; ++i) {
        const double_pair factor = {p->b[i], p->b[i]};
        for (int h = 0; h < pairs; ++h) {
            const double_pair x = pair(i, h);
            sum[h] += factor * x;
            lost[h] |= x == missing_pair;
        }
    }
    memcpy(predicted, sum, sizeof sum);
    memcpy(missing, lost, sizeof lost);
}

// One whole block of observations from first whose records lie side by side at records and
// take their residuals and predicted values directly: each value decodes where it lies in its
// record, and the predicted values are summed two observations to a vector. Returns 1.
int block_direct_store(residual_pass* p, const int16_t* positions, unsigned char* records,
                       int32_t first) {
    const size_t len = static_cast<size_t>(p->d->file.len);
    const int nx = p->nx;
    double predicted[residual_block];
    long long missing[residual_block];
    predicted_sum(
        p,
        [&](int i, int h) {
            const unsigned char* value = records + positions[i] + 2 * h * len;
            return double_pair{data_single_decode(value), data_single_decode(value + len)};
        },
        predicted, missing);
    for (int k = 0; k < residual_block; ++k) {
        unsigned char* record = records + k * len;
        const double y = data_single_decode(record + positions[nx]);
        observation_store_direct(p, first + k, record, missing[k] ? MISSING_VALUE : predicted[k],
                                 y);
    }
    return 1;
}

// The observations of a data file whose regressors and regressand are singles at positions
// (the regressors', then the regressand's), residual_block at a time: their values decode into
// block (value i of observation k at i * residual_block + k), their predicted values are
// summed side by side, two observations to a vector, then each is stored. When the fields
// take their values directly, the block's records are taken together and changed in place.
// A record that cannot be taken whole sends the rest to values_run. Returns 1 or -1.
int singles_run(residual_pass* p, const int16_t* positions, double* block) {
    data_set* d = p->d;
    data_file* f = &d->file;
    const int nx = p->nx;
    for (int32_t first = d->l1; first <= d->l2; first += residual_block) {
        const int count = d->l2 - first + 1 < residual_block ? d->l2 - first + 1 : residual_block;
        unsigned char* records = p->direct ? data_file_records_update(f, first, count) : nullptr;
        if (records != nullptr && pass_unwritten(p)) return -1;
        if (records != nullptr && count == residual_block) {
            if (block_direct_store(p, positions, records, first) != 1) return -1;
            continue;
        }
        for (int k = 0; k < count; ++k) {
            const unsigned char* record = records != nullptr
                                              ? records + static_cast<size_t>(k) * f->len
                                              : record_bytes(f, first + k);
            if (record == nullptr) return values_run(p, first);
            singles_decode(record, positions, nx + 1, block + k, residual_block);
        }
        if (pass_unwritten(p)) return -1;
        double predicted[residual_block];
        long long missing[residual_block];
        predicted_sum(
            p,
            [&](int i, int h) {
                double_pair x;
                memcpy(&x, block + i * residual_block + 2 * h, sizeof x);
                return x;
            },
            predicted, missing);
        const double* y = block + nx * residual_block;
        for (int k = 0; k < count; ++k) {
            const double value = missing[k] ? MISSING_VALUE : predicted[k];
            const int stored =
                records != nullptr
                    ? observation_store_direct(
                          p, first + k, records + static_cast<size_t>(k) * f->len, value, y[k])
                    : observation_store(p, first + k, value, y[k]);
            if (stored != 1) return -1;
        }
    }
    return 1;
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
        screen_refuse("\n%s not a correlation file!", corr_name);
        result = -1;
    }
    if (result == 1) result = moments_take(s, &corr, corr_name, msn_name);
    matrix_release(&corr);
    return result;
}

int regression_residuals_save(regression_state* s) {
    data_set* d = &s->data;
    residual_pass p;
    p.d = d;
    p.residual_field = field_find_by_role(d, 'R');
    p.predicted_field = field_find_by_role(d, 'P');
    if (p.residual_field < 0 && p.predicted_field < 0) return 1;
    screen_print("\nSaving ");
    if (p.residual_field >= 0)
        screen_printf("\nresiduals as variable %.8s...", d->names[p.residual_field]);
    if (p.predicted_field >= 0)
        screen_printf("\npredicted values of model as variable %.8s...",
                      d->names[p.predicted_field]);
    if (dataset_make_writable(s->data_name, d) != 1) return -1;
    // In the records only the residuals and predicted values change.
    int changed[2];
    int changed_count = 0;
    if (p.residual_field >= 0) changed[changed_count++] = p.residual_field;
    if (p.predicted_field >= 0) changed[changed_count++] = p.predicted_field;
    data_file_records_fields(&d->file, changed, changed_count);

    p.nx = s->nx;
    p.b = s->fit.b;
    p.b0 = s->fit.b0;
    p.y_field = s->analysed[s->regressands[0]];
    p.x_fields = static_cast<int16_t*>(memory_block_allocate_array(p.nx, sizeof(int16_t)));
    if (p.x_fields == nullptr) return screen_refuse("\nNot enough memory! (LINREG)");
    for (int i = 0; i < p.nx; ++i)
        p.x_fields[i] = s->analysed[s->regressors[i]];
    observation_echo_start(&p.echo, d, observation_blank_before, observation_key_alone);
    p.echo.display = s->display;

    // When the regressors and the regressand are singles of a data file, the records' values
    // decode straight from their bytes, a block of observations at a time.
    int result = -1;
    int16_t* positions = singles_positions(d, p.x_fields, p.nx, p.y_field);
    double* block = positions != nullptr
                        ? static_cast<double*>(memory_block_allocate_array(
                              static_cast<size_t>(p.nx + 1) * residual_block, sizeof(double)))
                        : nullptr;
    if (block != nullptr) {
        // The residuals and predicted values go straight into the records' bytes when their
        // fields take them so.
        const data_file* f = &d->file;
        if (p.residual_field >= 0)
            p.residual_position = data_file_store_position(f, p.residual_field);
        if (p.predicted_field >= 0)
            p.predicted_position = data_file_store_position(f, p.predicted_field);
        p.direct = (p.residual_field < 0 || p.residual_position >= 0) &&
                   (p.predicted_field < 0 || p.predicted_position >= 0);
        result = singles_run(&p, positions, block);
    } else
        result = values_run(&p, d->l1);
    observation_echo_flush(&p.echo);
    data_save_report(d);
    memory_block_release(block);
    memory_block_release(positions);
    memory_block_release(p.x_fields);
    if (d->kind == dataset_kind_file && (p.unwritten || result == 1) &&
        data_file_written(&d->file) != 1)
        result = -1;
    if (result != 1) return -1;

    if (!p.abandoned && p.count > 0 && p.sse > 0) {
        char number[256];
        char line[300];
        number_format(p.ssd / p.sse, host_link.accuracy, number);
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
    double* values = static_cast<double*>(memory_block_allocate_array(m, sizeof(double)));
    char* labels = static_cast<char*>(memory_block_allocate_array(m, label_width));
    if (values == nullptr || labels == nullptr) {
        memory_block_release(values);
        memory_block_release(labels);
        return screen_refuse("\nNot enough memory! (LINREG)");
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
    memory_block_release(values);
    memory_block_release(labels);
    return result;
}
