// The STAT command: start-up, the checks, the storage and the pass over the data.
#include "modules/basicstat/basicstat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit/data/data_block.h"
#include "kit/data/mask.h"
#include "kit/data/observation_pass.h"
#include "kit/data/selection.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/results.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/basicstat/stat_pass.h"
#include "platform/console.h"

namespace {

constexpr int line_size = 256; // a result line: 255 characters and a NUL
constexpr int text_size = 256; // a text value as the pass reads it

// Releases what the run holds, each block once.
void run_release(basicstat_state* s) {
    memory_block_release(s->variables);
    memory_block_release(s->values);
    memory_block_release(s->counts);
    memory_block_release(s->scratch);
    memory_block_release(s->lanes);
    memory_block_release(s->block);
    memory_block_release(s->positions);
    memory_block_release(s->text_tables);
    memory_block_release(s->texts);
    memory_block_release(s->text_counts);
    memory_block_release(s->store.bytes);
    stat_means_release(&s->means);
    s->variables = nullptr;
    s->values = nullptr;
    s->counts = nullptr;
    s->scratch = nullptr;
    s->lanes = nullptr;
    s->block = nullptr;
    s->positions = nullptr;
    s->text_tables = nullptr;
    s->texts = nullptr;
    s->text_counts = nullptr;
    s->store = stat_text_store{};
    if (s->data_open) dataset_close(&s->data);
    s->data_open = 0;
    spec_release();
}

// Writes the status lines.
void status_write(basicstat_state* s) {
    const data_set* d = &s->data;
    char line[line_size];
    if (results_open(host_link.output_name) != 1) s->failed = 1;
    snprintf(line, sizeof line, "#var=%d #act=%d #obs=%ld", d->m, d->m_act,
             static_cast<long>(d->n));
    basicstat_line(s, line);
    const char* letters = spec_value_find("#MASK");
    if (letters != nullptr) {
        size_t used = 0;
        line[0] = '\0';
        for (const char* c = letters; *c != '\0' && used < line_size - 1; ++c) {
            int count = 0;
            for (int i = 0; i < d->m; ++i)
                if (d->types[i][1] == *c) ++count;
            int n = snprintf(line + used, line_size - used, "#%c=%d ", *c, count);
            if (n < 0) break;
            used += static_cast<size_t>(n);
        }
        basicstat_line(s, line);
    }
    results_close(host_link.output_name);
}

// Finds the weight, drops the fields without a statistical scale (checking the weight's
// scale), takes the active fields as the analysed variables and reads the selection. Returns
// 1, or -1 after a report.
int variables_choose(basicstat_state* s) {
    data_set* d = &s->data;
    s->weight_field = field_find_by_role(d, 'W');
    active_fields_scale_filter(d);
    if (s->weight_field >= 0 && !field_scale_ok(d, s->weight_field, " RrF")) {
        screen_refuse("\nWeight variable %.8s must have ratio scale!", d->names[s->weight_field]);
        if (host_link.scale_check == 2) return -1;
    }
    s->m = d->m_act;
    if (conditions_init(d) != 1) return -1;
    return 1;
}

// Chooses classmax (30, fewer for fewer than 55 observations, or CLASSMAX) and the results
// level, and checks that the tables of all variables fit. Returns 1, or -1 after "\nToo many
// (%d) active variables (max=%d)!" and a key.
int classmax_choose(basicstat_state* s) {
    const data_set* d = &s->data;
    s->classmax =
        stat_classmax_choose(static_cast<int64_t>(d->l2) - d->l1, spec_value_find("CLASSMAX"));
    s->results_level = results_level_get();
    const int64_t m = s->m, classmax = s->classmax;
    if (m * classmax > stat_table_room - classmax) {
        return screen_refuse("\nToo many (%d) active variables (max=%d)!", s->m,
                             classmax != 0 ? static_cast<int>(stat_table_room / classmax - 1) : 0);
    }
    return 1;
}

// Clears the extremes, sums and tables of the variables (and counts the string variables).
void variables_clear(basicstat_state* s) {
    const data_set* d = &s->data;
    const size_t size = static_cast<size_t>(s->classmax > 0 ? s->classmax : 0);
    s->string_count = 0;
    for (size_t i = 0; i < static_cast<size_t>(s->m); ++i) {
        stat_variable* v = &s->variables[i];
        *v = stat_variable{};
        v->field = d->v[i];
        v->is_string = d->types[v->field][0] == 'S';
        if (v->is_string) v->string_index = s->string_count++;
        stat_table_clear(&v->table, static_cast<int>(size), s->values + i * size,
                         s->counts + i * size, s->scratch);
    }
}

// Obtains the tables, texts and sums of the variables and clears them, and reads MEANS.
// Returns 1, or -1 when storage cannot be had (nothing shown).
int storage_obtain(basicstat_state* s) {
    data_set* d = &s->data;
    const size_t m = static_cast<size_t>(s->m);
    // An empty range can make classmax 0 or less; no value is then entered.
    const int size = s->classmax > 0 ? s->classmax : 0;
    const size_t cells = m * static_cast<size_t>(size);
    s->variables =
        static_cast<stat_variable*>(memory_block_allocate_array(m + 1, sizeof(stat_variable)));
    s->values = static_cast<double*>(memory_block_allocate_array(cells + 1, sizeof(double)));
    s->counts = static_cast<int32_t*>(memory_block_allocate_array(cells + 1, sizeof(int32_t)));
    s->scratch = static_cast<int32_t*>(
        memory_block_allocate_array(static_cast<size_t>(size) + 1, sizeof(int32_t)));
    s->lanes = static_cast<int32_t*>(
        memory_block_allocate_array(cells * stat_lane_count + 1, sizeof(int32_t)));
    s->block = static_cast<double*>(
        memory_block_allocate_array((m + 1) * stat_block_count, sizeof(double)));
    if (!s->variables || !s->values || !s->counts || !s->scratch || !s->lanes || !s->block)
        return -1;

    variables_clear(s);

    const size_t strings = static_cast<size_t>(s->string_count);
    const size_t entries = strings * static_cast<size_t>(size);
    s->text_tables = static_cast<stat_text_table*>(
        memory_block_allocate_array(strings + 1, sizeof(stat_text_table)));
    s->texts =
        static_cast<const char**>(memory_block_allocate_array(entries + 1, sizeof(const char*)));
    s->text_counts =
        static_cast<int32_t*>(memory_block_allocate_array(entries + 1, sizeof(int32_t)));
    s->store.size = entries * (stat_string_bytes + 1);
    s->store.bytes = static_cast<char*>(memory_block_allocate(s->store.size + 1));
    s->store.used = 0;
    if (!s->text_tables || !s->texts || !s->text_counts || !s->store.bytes) return -1;
    for (size_t k = 0; k < strings; ++k)
        stat_text_table_clear(&s->text_tables[k], size, s->texts + k * size,
                              s->text_counts + k * size);

    // A data file whose analysed fields are all single-precision values has them decoded
    // straight from each record.
    if (dataset_single_positions(d, d->v, s->m, nullptr) == 1) {
        s->positions = static_cast<int16_t*>(memory_block_allocate_array(m + 1, sizeof(int16_t)));
        if (!s->positions) return -1;
        dataset_single_positions(d, d->v, s->m, s->positions);
    }

    stat_means_read(&s->means, spec_value_find("MEANS"));
    if (stat_means_create(&s->means, s->m) != 1) return -1;
    return 1;
}

// Adds the counts of a variable's lanes to its table and clears them.
void lanes_add(stat_table* t, int32_t* lanes) {
    for (int lane = 0; lane < stat_lane_count; ++lane, lanes += t->size)
        for (int c = 0; c < t->size; ++c) {
            t->counts[c] += lanes[c];
            lanes[c] = 0;
        }
}

// Enters the values of variable i in the n observations of the block: extremes, table, the
// sums for means of order r and the texts, in the order of the observations. Each part goes
// over the block by itself, as none depends on another, except that a value the table does
// not hold yet needs the extremes up to it; they are then taken again from the extremes before
// the block. Returns 1, or -1 when a text cannot be read (already reported).
int variable_block_enter(basicstat_state* s, int i, int n) {
    stat_variable* v = &s->variables[i];
    const double* x = s->block + static_cast<size_t>(i) * stat_block_count;
    const int32_t* obs = s->block_obs;
    const double* w = s->block_weights;
    // The extremes before the block, which a value the table does not hold yet needs.
    const double min0 = v->min, max0 = v->max;
    stat_block_extremes_enter(v, x, obs, n);
    stat_class_view view = stat_table_view(&v->table);
    // In class mode the classes of the block are found first; once the table changed, every
    // further value goes by stat_class_find. The counts go to the lanes by turns.
    static_assert(stat_block_count <= 64 && stat_lane_count == 4, "a block's set is 64 bits");
    int32_t classes[stat_block_count];
    const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    uint64_t found = view.classes ? stat_class_block_find(view, x, n, classes) : 0;
    const int size = v->table.size;
    int32_t* lanes = s->lanes + static_cast<size_t>(i) * stat_lane_count * size;
    // A variable that cannot be classified (or a table of no entries) takes no more values.
    const bool tabled = v->table.count != stat_unclassified && size > 0;
    int k = 0;
    if (tabled && found == all) {
        // Every class found, as in most blocks: the counts in turn, without a look at each.
        int32_t *lane0 = lanes, *lane1 = lane0 + size, *lane2 = lane1 + size, *lane3 = lane2 + size;
        for (; k + 4 <= n; k += 4) {
            ++lane0[classes[k]];
            ++lane1[classes[k + 1]];
            ++lane2[classes[k + 2]];
            ++lane3[classes[k + 3]];
        }
        for (; k < n; ++k)
            ++lanes[(k % stat_lane_count) * size + classes[k]];
    }
    for (; tabled && k < n; ++k) {
        int32_t* lane = lanes + (k % stat_lane_count) * size;
        if ((found >> k) & 1) {
            ++lane[classes[k]];
            continue;
        }
        if (x[k] == MISSING_VALUE) continue;
        const int entry = stat_class_find(view, x[k]);
        if (entry >= 0) {
            ++lane[entry];
            continue;
        }
        found = 0;
        lanes_add(&v->table, lanes);
        double low = min0, high = max0;
        for (int p = 0; p <= k; ++p) {
            if (x[p] == MISSING_VALUE) continue;
            if (low > x[p]) low = x[p];
            if (high < x[p]) high = x[p];
        }
        stat_table_enter_other(&v->table, x[k], low, high);
        view = stat_table_view(&v->table);
    }
    if (s->means.count > 0)
        for (k = 0; k < n; ++k)
            if (x[k] != MISSING_VALUE) stat_means_add(&s->means, i, x[k], w[k]);
    if (v->is_string) {
        stat_text_table* texts = &s->text_tables[v->string_index];
        for (k = 0; k < n && texts->count != -1; ++k) {
            if (x[k] == MISSING_VALUE) continue;
            char text[text_size];
            if (data_alpha_load(&s->data, obs[k], v->field, text, sizeof text) != 1) return -1;
            stat_text_enter(texts, &s->store, text);
        }
    }
    return 1;
}

// Enters the n observations gathered in the block: their sums stat_fold_count observations at
// a time, then the rest variable by variable. Returns 1, or -1 after a report.
int block_enter(basicstat_state* s, int n) {
    for (int first = 0; first < n; first += stat_fold_count)
        stat_block_sums_add(s->variables, s->m, s->block, s->block_weights, s->weight_field >= 0,
                            first, n - first < stat_fold_count ? n - first : stat_fold_count);
    for (int i = 0; i < s->m; ++i)
        if (variable_block_enter(s, i, n) != 1) return -1;
    return 1;
}

// Loads the values of observation j into place gathered of the block. Returns 1, or -1 after
// a report.
int values_load(basicstat_state* s, int32_t j, int gathered) {
    data_set* d = &s->data;
    double* x = s->block + gathered;
    const unsigned char* record =
        s->positions != nullptr ? data_file_record_bytes(&d->file, j) : nullptr;
    const bool positive = s->means.count > 0;
    int i = 0;
#if defined(__SSE2__)
    // Fields that lie side by side, as they mostly do, two at a time.
    if (record != nullptr && !positive)
        for (; i + 2 <= s->m; i += 2) {
            double* value = x + static_cast<size_t>(i) * stat_block_count;
            const int position = s->positions[i];
            if (s->positions[i + 1] == position + 4) {
                const __m128d pair = data_single_pair_decode(record + position);
                _mm_storel_pd(value, pair);
                _mm_storeh_pd(value + stat_block_count, pair);
            } else {
                value[0] = data_single_decode(record + position);
                value[stat_block_count] = data_single_decode(record + s->positions[i + 1]);
            }
        }
#endif
    for (; i < s->m; ++i) {
        double* value = x + static_cast<size_t>(i) * stat_block_count;
        if (record != nullptr) {
            *value = data_single_decode(record + s->positions[i]);
        } else {
            // A data file's buffered numeric values load without a call.
            const int field = s->variables[i].field;
            if (d->kind != dataset_kind_file ||
                data_file_value_buffered(&d->file, j, field, value) != 1)
                if (data_value_load(d, j, field, value) != 1) return -1;
        }
        if (positive && *value != MISSING_VALUE && *value <= 0) {
            observation_echo_flush(&s->echo);
            return screen_refuse("\nOnly positive data values permitted in moment means (MEANS)");
        }
    }
    return 1;
}

// The pass over the observations. The values of each observation are loaded and checked at
// once; their work is done in blocks of observations, variable by variable, which gives each
// variable's table and sums the same values in the same order. Returns 1, or -1 after a
// report.
int pass_run(basicstat_state* s) {
    data_set* d = &s->data;
    // A large data file of single-precision fields is taken by the processors together; when
    // that cannot be done the pass starts again here.
    stat_chunk_plan plan;
    if (stat_chunk_plan_choose(s, &plan) == 1) {
        const int result = stat_chunked_pass_run(s, plan);
        if (result != 0) return result;
        variables_clear(s);
    }
    s->considered = 0;
    int gathered = 0; // observations in the block
    screen_print("\nScanning observations... ");
    observation_echo_start(&s->echo, d, observation_blank_after, observation_key_with_second_code);
    for (int32_t j = d->l1; j <= d->l2; ++j) {
        if (!observation_selected(d, j)) continue;
        double w = 1.0;
        if (s->weight_field >= 0) {
            if (data_value_load(d, j, s->weight_field, &w) != 1) return -1;
            // A weight of 0 leaves the observation unused, as a missing weight does.
            if (w == MISSING_VALUE || w == 0) continue;
        }
        ++s->considered;
        observation_echo_number(&s->echo, j);
        observation_echo_keys(&s->echo);
        if (values_load(s, j, gathered) != 1) return -1;
        s->block_obs[gathered] = j;
        s->block_weights[gathered] = w;
        if (++gathered == stat_block_count) {
            if (block_enter(s, gathered) != 1) return -1;
            gathered = 0;
        }
        if (j == INT32_MAX) break;
    }
    observation_echo_flush(&s->echo);
    if (block_enter(s, gathered) != 1) return -1;
    for (int i = 0; i < s->m; ++i)
        lanes_add(&s->variables[i].table,
                  s->lanes + static_cast<size_t>(i) * stat_lane_count * s->variables[i].table.size);
    return 1;
}

// The command from the output line on. Returns 1 or -1.
int command_run(basicstat_state* s) {
    s->result_line = 0;
    if (command_word_count >= 3) {
        s->result_line = edit_line_number(command_words[2], 1, 1);
        if (s->result_line == 0) return -1;
    }
    spec_results_line_set(s->result_line);
    snprintf(s->data_name, sizeof s->data_name, "%.*s", data_name_size - 1, command_words[1]);
    if (dataset_open_ext(s->data_name, &s->data, {.long_names = 1, .writable = 0}) != 1) return -1;
    s->data_open = 1;
    const int collected = spec_collect(edit_line_current());
    if (collected == spec_collect_no_memory) return -1;
    if (collected < 0) return screen_refuse("\nToo many specifications!");
    if (mask_apply(&s->data) != 1) return -1;
    if (command_word_count >= 4 && strcmp(command_words[3], "STATUS") == 0) {
        status_write(s);
        return 1;
    }
    if (variables_choose(s) != 1) return -1;
    if (classmax_choose(s) != 1) return -1;
    if (storage_obtain(s) != 1) return screen_refuse("\nNot enough memory! (STAT)");
    // Nothing is reported from values that a failed read of the data file made up.
    if (pass_run(s) != 1 || dataset_read_check(&s->data) != 1) return -1;
    basicstat_report(s);
    return 1;
}

} // namespace

void basicstat_line(basicstat_state* s, const char* text) {
    results_print(text, &s->result_line);
}

int basicstat_run(basicstat_state* s) {
    if (command_word_count < 2) {
        screen_refuse("\nUsage: STAT <VELMO_data>,<output_line>");
        return module_status_failed;
    }
    int result = command_run(s);
    run_release(s);
    return result == 1 && !s->failed ? 0 : module_status_failed;
}
