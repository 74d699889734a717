// Editorial functions: the stack, textual substitution, user-defined functions and repeated
// operations.
#include "modules/transform/editorial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/transform/expression.h"
#include "modules/transform/expression_code.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

// Shows a message of the editorial functions, then "\n\nPress any key!\n", waits for a key and
// sets the error flag.
int editorial_fail(transform_state* s, const char* message) {
    // The waiting echo is put out before the message. The result is -1 in every case, so a caller
    // can return it directly, as stack_push does.
    evaluation_echo_flush(s);
    screen_print(message);
    screen_print("\n\nPress any key!\n");
    key_read();
    s->error = 1;
    return -1;
}

// "\nSyntax error in %s" for a repeated operation, with a key wait.
int loop_syntax_fail(transform_state* s, std::string_view text) {
    return evaluation_refuse(s, "\nSyntax error in %s", text.data());
}

// The parameter names of a function entry named fname(p1,p2,...): (at most
// function_parameters_max + 1 of them, so that one too many shows), as words of list (256
// bytes).
int parameters_split(const char* entry, size_t name_length, char* list, char** names) {
    // The name and its "(" are skipped. For the entry f(a,b): the copy is "a,b):", and the last
    // word "b):" loses two characters and becomes "b". The names point into list, which must live
    // as long as they do.
    text_copy(list, 256, entry + name_length + 1);
    int count = split_words(list, names, function_parameters_max + 1);
    if (count > 0) {
        // The last word ends in the closing ")" and the final ":".
        char* last = names[count - 1];
        const size_t n = strlen(last);
        last[n >= 2 ? n - 2 : 0] = '\0';
    }
    return count;
}

// text with name replaced by reference, in the evaluation's scratch arena (text itself when
// name does not occur). Returns it, or an empty text after "\nNot enough memory!".
std::string_view text_substitute(transform_state* s, std::string_view text, std::string_view name,
                                 std::string_view reference) {
    if (name.empty() || text.find(name) == std::string_view::npos) return text;
    // The first call, with size 0, only measures; the second one fills the buffer. Replacing x in
    // "x+x" by a reference of two bytes gives length 5, so 6 bytes are requested with the end
    // mark.
    const size_t size = name_replace(text, name, reference, nullptr, 0) + 1;
    auto* out = static_cast<char*>(scratch_allocate(s, size));
    // An empty text is not a sure sign of failure, since a body may be empty. Callers therefore
    // test memory_out after a substitution.
    if (out == nullptr) return "";
    return {out, name_replace(text, name, reference, out, size)};
}

// The body of user-defined function entry e with its parameters replaced by the argument
// values' references, evaluated. Returns as user_function.
int user_function_run(transform_state* s, int e, const char* name, const double* x, int k,
                      double* result) {
    // The same call at the same depth of the stack runs the body compiled the last time.
    entry_code* entry =
        s->cache->entries != nullptr && e < s->cache->entry_count ? &s->cache->entries[e] : nullptr;
    // References in a compiled body name fixed slots. A body compiled at depth 3 with two
    // arguments reads slots 3 and 4, so it can be used again only at depth 3 with two arguments.
    const int depth = s->stack_count;
    if (entry != nullptr && entry->call != nullptr && entry->call_depth == depth &&
        entry->call_count == k) {
        char reference[slot_reference_size];
        // The values go into the slots that the compiled body already names; the reference texts
        // produced here are not used.
        for (int i = 0; i < k; ++i)
            if (stack_push(s, x[i], reference) < 0) return -1;
        if (unit_run(s, entry->call, result) != 1) return -1;
        s->stack_count = static_cast<int16_t>(s->stack_count - k);
        return 1;
    }
    char list[256];
    char* parameters[function_parameters_max + 1];
    int count = parameters_split(specs.spec_names[e], strlen(name), list, parameters);
    // Past this test count equals k and is within the limit, so parameters[i] exists for each
    // argument below.
    if (count != k || count > function_parameters_max) {
        char message[300];
        snprintf(message, sizeof message, "\nArgument error in function %s", name);
        return editorial_fail(s, message);
    }
    const char* body = specs.spec_saved != nullptr ? specs.spec_saved[e] : specs.spec_values[e];
    std::string_view text = body != nullptr ? body : "";
    for (int i = 0; i < k; ++i) {
        char reference[slot_reference_size];
        if (stack_push(s, x[i], reference) < 0) return -1;
        // Each name is replaced in the result of the previous replacement. A reference holds only
        // the byte 254 and digits, so a later name that begins with a letter cannot match inside
        // it.
        text = text_substitute(s, text, parameters[i], reference);
        if (s->memory_out) return -1;
    }
    int kept = 0;
    const expression_unit* u = text_unit(s, text, &kept);
    if (u == nullptr) return -1;
    // Only a unit reported as kept may be remembered, because user_function gives the scratch
    // memory back after this call.
    if (entry != nullptr && kept) {
        entry->call = u;
        entry->call_depth = depth;
        entry->call_count = k;
    }
    if (unit_run(s, u, result) != 1) return -1;
    s->stack_count = static_cast<int16_t>(s->stack_count - k);
    return 1;
}

} // namespace

int stack_push(transform_state* s, double x, char* reference) {
    // The test comes before the slot is taken, so a failed push leaves stack_count unchanged.
    if (s->stack_count >= editorial_slots)
        return editorial_fail(s, "\nStack overflow in editorial functions!");
    int slot = s->stack_count++;
    s->stack[slot] = x;
    // The byte 254 and the slot number in decimal (at most 254).
    char* r = reference;
    *r++ = slot_reference_mark;
    // Leading zeros are left out: slot 7 gives one digit, slot 107 gives 1, 0 and 7. With the mark
    // and the end mark a reference needs up to 5 bytes.
    if (slot >= 100) *r++ = static_cast<char>('0' + slot / 100);
    if (slot >= 10) *r++ = static_cast<char>('0' + slot / 10 % 10);
    *r++ = static_cast<char>('0' + slot % 10);
    *r = '\0';
    return slot;
}

size_t name_replace(std::string_view text, std::string_view name, std::string_view reference,
                    char* out, size_t size) {
    size_t length = 0;
    auto put = [&](std::string_view piece) {
        // Copying stops when out is full, but length goes on counting, so the result is the full
        // length needed. Testing length + 1 < size first keeps size - 1 - length from wrapping
        // around, also for size 0.
        if (length + 1 < size) {
            const size_t n = std::min(piece.size(), size - 1 - length);
            memcpy(out + length, piece.data(), n);
        }
        length += piece.size();
    };
    size_t at = 0;
    // An empty name would be found at every position without at moving on, so the loop is skipped
    // and the text is copied whole.
    if (!name.empty())
        for (size_t found; (found = text.find(name, at)) != std::string_view::npos;
             at = found + name.size()) {
            put(text.substr(at, found - at));
            put(reference);
        }
    put(text.substr(at));
    if (size > 0) out[std::min(length, size - 1)] = '\0';
    return length;
}

int user_function(transform_state* s, int e, const char* name, const double* x, int k,
                  double* result) {
    // The substituted texts are the evaluation's own: given back when it ends.
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return -1;
    // The mark is taken for each call, so a nested call gives back only its own memory. The
    // release also runs when the evaluation has failed.
    const memory_arena_mark mark = memory_arena_mark_take(&cache->scratch);
    const int r = user_function_run(s, e, name, x, k, result);
    memory_arena_release_to(&cache->scratch, mark);
    return r;
}

void loop_compile(transform_state* s, expression_unit* u) {
    loop_code* l = code_new<loop_code>(s);
    if (l == nullptr) return;
    u->loop = l;
    const std::string_view text = u->text;
    struct part {
        std::string_view word, contents;
    } parts[4];
    int count = 0;
    size_t at = 0;
    const size_t n = text.size();
    while (at < n && l->failure == 0) {
        if (count == 4) {
            l->failure = 1; // text after the fourth part
            break;
        }
        // Each part is a word followed by its contents in parentheses. A ")" before the next "(",
        // or remaining text without a "(", is a failure.
        size_t open = text.find('(', at);
        if (open == std::string_view::npos || text.find(')', at) < open) {
            l->failure = 1;
            break;
        }
        int level = 1;
        size_t close = open + 1;
        for (; close < n; ++close) {
            if (text[close] == '(') ++level;
            if (text[close] == ')' && --level == 0) break;
        }
        if (close >= n) {
            l->failure = 1;
            break;
        }
        parts[count].word = text.substr(at, open - at);
        parts[count].contents = text.substr(open + 1, close - open - 1);
        ++count;
        at = close + 1;
    }
    // At least three parts are needed. In for(i=1)to(3)sum(i*i) they give the index with its
    // start, the end and the operation. The words of the first two parts are not checked.
    if (l->failure == 0 && count < 3) l->failure = 1;
    size_t equals = l->failure == 0 ? parts[0].contents.find('=') : std::string_view::npos;
    if (equals == std::string_view::npos) l->failure = 1;
    if (l->failure == 0) {
        l->index_name = code_text(s, parts[0].contents.substr(0, equals));
        l->start = unit_compile(s, parts[0].contents.substr(equals + 1));
        l->end = unit_compile(s, parts[1].contents);
        // The operation is normally the third part. If that part is a running term, the operation
        // moves to the fourth, where the word "term" is an operation itself.
        int operation = 2;
        if (parts[2].word == "term") {
            l->running_term = 1;
            std::string_view term = parts[2].contents;
            // Without "=" the whole contents are the term's name, and the term starts at 0.
            size_t sign = term.find('=');
            l->term_name = code_text(s, term.substr(0, sign));
            if (sign != std::string_view::npos)
                l->term_start = unit_compile(s, term.substr(sign + 1));
            operation = 3;
        }
        // A running term without a fourth part has no operation: like an unknown one, it fails
        // once the bounds and the term's start have been evaluated.
        if (operation < count) {
            std::string_view word = parts[operation].word;
            // The fourth character decides between the extreme value and the index at which it
            // occurs.
            if (word.compare(0, 3, "max") == 0)
                l->operation = word.size() > 3 && word[3] == 'i' ? loop_maxi : loop_max;
            else if (word.compare(0, 3, "min") == 0)
                l->operation = word.size() > 3 && word[3] == 'i' ? loop_mini : loop_min;
            else if (word == "sum")
                l->operation = loop_sum;
            else if (word == "product")
                l->operation = loop_product;
            else if (word == "term")
                l->operation = loop_term;
            // The body stays a text because the slots for the index and the term are known only
            // when the operation runs.
            l->body = code_text(s, parts[operation].contents);
        }
    }
}

namespace {

// The repeated operation u, with its substituted body in the evaluation's scratch arena.
int loop_steps_run(transform_state* s, const expression_unit* u, double* result) {
    const loop_code* l = u->loop;
    if (l->failure) return loop_syntax_fail(s, u->text);
    double a = 0, b = 0, start = 0;
    if (unit_run(s, l->start, &a) != 1) return -1;
    if (unit_run(s, l->end, &b) != 1) return -1;
    if (l->running_term && l->term_start != nullptr && unit_run(s, l->term_start, &start) != 1)
        return -1;
    const int32_t first = value_truncate(a, INT32_MIN, INT32_MAX);
    const int32_t last = value_truncate(b, INT32_MIN, INT32_MAX);
    std::string_view body = l->body;
    char reference[slot_reference_size];
    // The index takes its slot before the running term. The slot numbers are kept because the loop
    // overwrites both values in place, which is why the body needs compiling only once.
    int index_slot = stack_push(s, first, reference);
    if (index_slot < 0) return -1;
    body = text_substitute(s, body, l->index_name, reference);
    if (s->memory_out) return -1;
    int term_slot = -1;
    if (l->running_term) {
        term_slot = stack_push(s, start, reference);
        if (term_slot < 0) return -1;
        body = text_substitute(s, body, l->term_name, reference);
        if (s->memory_out) return -1;
    }
    if (l->operation == loop_bad) return loop_syntax_fail(s, u->text);

    // The substituted body, compiled once for all steps.
    const expression_unit* e = text_unit(s, body);
    if (e == nullptr) return -1;

    // These values also remain when last is below first and no step runs: a sum is then 0, a
    // product 1, a term its start, and maxi or mini gives MISSING_VALUE.
    double accumulator = 0, best_index = MISSING_VALUE;
    switch (l->operation) {
    case loop_max:
    case loop_maxi:
        accumulator = -1e300;
        break;
    case loop_min:
    case loop_mini:
        accumulator = 1e300;
        break;
    case loop_product:
        accumulator = 1;
        break;
    case loop_term:
        accumulator = start;
        break;
    default:
        break;
    }
    double current = start;
    // The 64-bit counter lets the loop end when last is INT32_MAX; a 32-bit one would overflow
    // there.
    for (int64_t i = first; i <= last; ++i) {
        // The step count belongs to s, so nested operations draw on the same supply. A negative
        // value is never counted down and means no limit.
        if (s->loop_steps_left == 0) {
            return evaluation_message(s, "\nToo many steps in %s", u->text.data());
        }
        if (s->loop_steps_left > 0) --s->loop_steps_left;
        s->stack[index_slot] = static_cast<double>(i);
        double v = start;
        if (l->running_term) s->stack[term_slot] = current;
        // With a running term the first step takes the start value without evaluating the body.
        // For term(t=1)term(t*i) with i from 1 to 4 the steps give 1, 2, 6 and 24.
        if (!l->running_term || i != first) {
            if (unit_run(s, e, &v) != 1) return -1;
        }
        // The next step finds this value in the term's slot.
        current = v;
        switch (l->operation) {
        case loop_max:
        case loop_maxi:
            // The strict comparison keeps the first of equal values: 4, 7, 7 for i from 1 to 3
            // gives index 2.
            if (v > accumulator) accumulator = v, best_index = static_cast<double>(i);
            break;
        case loop_min:
        case loop_mini:
            if (v < accumulator) accumulator = v, best_index = static_cast<double>(i);
            break;
        case loop_sum:
            accumulator += v;
            break;
        case loop_product:
            accumulator *= v;
            break;
        default:
            accumulator = v;
            break;
        }
    }
    // Takes off exactly what was pushed above, one slot for the index and one for a running term.
    s->stack_count = static_cast<int16_t>(s->stack_count - (l->running_term ? 2 : 1));
    *result = l->operation == loop_maxi || l->operation == loop_mini ? best_index : accumulator;
    return 1;
}

} // namespace

int loop_run(transform_state* s, const expression_unit* u, double* result) {
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return -1;
    // The substituted body lies in this memory, so it is released only after the last step has
    // run.
    const memory_arena_mark mark = memory_arena_mark_take(&cache->scratch);
    const int r = loop_steps_run(s, u, result);
    memory_arena_release_to(&cache->scratch, mark);
    return r;
}
