// What every module's pass over the observations needs: the echo of observation numbers, the
// integer-to-text routine, and the single-precision check.
#include "kit/data/observation_pass.h"

#include "kit/frame/screen.h"
#include "platform/host_memory.h"

int integer_text(int64_t k, char* text) {
    char digits[20];
    int count = 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t defined, since its magnitude 2^63
    // does not fit the signed type.
    uint64_t rest = k < 0 ? 0u - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
    // The body runs at least once, so 0 gives "0"; digits come out last first and are reversed
    // below.
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    int length = 0;
    if (k < 0) text[length++] = '-';
    while (count > 0)
        text[length++] = digits[--count];
    text[length] = '\0';
    return length;
}

void observation_echo_start(observation_echo* e, const data_set* d, observation_number_form form,
                            observation_key_reading keys) {
    e->display = 1;
    e->collect = d->kind == dataset_kind_file ? 1 : 0;
    e->form = form;
    e->key_reading = keys;
    e->shown_length = 0;
    e->shown[0] = '\0';
    // A start of 0 makes observation_number_count write the first number anew instead of counting
    // on.
    e->number_start = 0;
    e->number_j = 0;
}

void observation_echo_flush(observation_echo* e) {
    if (e->shown_length == 0) return;
    e->shown_length = 0;
    screen_print_run(e->shown);
}

void observation_number_write(observation_echo* e, int32_t j) {
    char text[24];
    const int length = integer_text(j, text);
    // Right-aligned so that counting on can grow to the left: 99 starts at 20, and 100 then starts
    // at 19. The NUL is not copied; observation_echo_number passes a length instead.
    e->number_start = observation_number_last + 1 - length;
    __builtin_memcpy(e->number + e->number_start, text, static_cast<size_t>(length));
    e->number_j = j;
}

void observation_echo_range(observation_echo* e, int32_t first, int32_t last) {
    if (!e->display || first > last) return;
    int64_t j = first;
    // Negative numbers, and a display that shows each number at once, one by one.
    for (; j <= last && (j < 0 || !e->collect); ++j)
        observation_echo_number(e, static_cast<int32_t>(j));
    if (j > last) return;
    // Ten numbers in turn share all digits but the last: those are written once for the ten,
    // into a buffer that the copies then only read, and the text and its length stay in locals.
    const bool after = e->form == observation_blank_after;
    char* shown = e->shown;
    int length = e->shown_length;
    char lead[24] = {};
    int lead_length = 0;
    for (int64_t decade = -1; j <= last; ++j) {
        if (j / 10 != decade) {
            decade = j / 10;
            lead_length = decade > 0 ? integer_text(decade, lead) : 0;
        }
        const int count = lead_length + 2;
        if (length + count >= observation_shown_size) {
            e->shown_length = length;
            observation_echo_flush(e);
            length = 0;
        }
        char* out = shown + length;
        if (!after) *out++ = ' ';
        __builtin_memcpy(out, lead, 16);
        out[lead_length] = static_cast<char>('0' + j % 10);
        if (after) out[lead_length + 1] = ' ';
        length += count;
    }
    shown[length] = '\0';
    e->shown_length = length;
    // The next number shown one by one counts on from the last.
    observation_number_write(e, last);
}

void observation_echo_key_read(observation_echo* e) {
    observation_echo_flush(e);
    // The message may have taken the key (SPACE and the answer to its question).
    if (!key_waiting()) return;
    key_read();
    if (e->key_reading == observation_key_with_second_code && key_waiting()) key_read();
    e->display = 1 - e->display;
}

int dataset_read_check(const data_set* d) {
    if (d->kind == dataset_kind_file) return data_file_read_check(&d->file);
    if (d->kind != dataset_kind_matrix || d->matrix_read_error == 0) return 1;
    host_reason_note(d->matrix_path, d->matrix_read_error);
    return screen_refuse("\nCannot read matrix file %s!", d->matrix_path);
}

int dataset_single_positions(const data_set* d, const int16_t* fields, int m, int16_t* positions) {
    if (d->kind != dataset_kind_file) return 0;
    // Every field is checked before positions is written, so a return of 0 leaves the caller's
    // array untouched. With m = 0 a data file gives 1.
    for (int k = 0; k < m; ++k)
        if (data_file_single_position(&d->file, fields[k]) < 0) return 0;
    if (positions != nullptr)
        for (int k = 0; k < m; ++k)
            positions[k] = static_cast<int16_t>(data_file_single_position(&d->file, fields[k]));
    return 1;
}
