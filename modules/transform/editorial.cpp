// Editorial functions: the stack, textual substitution, user-defined functions and repeated
// operations.
#include "modules/transform/editorial.h"

#include <cstdio>
#include <cstring>

#include "kit/frame/edit_field.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/transform/expression.h"
#include "modules/transform/expression_code.h"
#include "platform/console.h"

namespace {

// Shows a message of the editorial functions, then "\n\nPress any key!\n", waits for a key and
// sets the error flag.
int editorial_fail(transform_state* s, const char* message) {
    // The result is -1 in each case, so a caller can report and leave in one return statement.
    evaluation_echo_flush(s);
    screen_print(message);
    screen_print("\n\nPress any key!\n");
    key_read();
    s->error = 1;
    return -1;
}

// "\nSyntax error in %s" for a repeated operation, with a key wait.
int loop_syntax_fail(transform_state* s, const std::string& text) {
    return evaluation_refuse(s, "\nSyntax error in %s", text.c_str());
}

// The parameter names of a function entry named fname(p1,p2,...): (at most
// function_parameters_max + 1 of them, so that one too many shows).
int parameters_split(const char* entry, size_t name_length, std::string* names) {
    char list[256];
    // Skips the name and its "(". The list is a local copy, so the words are stored as strings of
    // their own before it goes out of scope.
    snprintf(list, sizeof list, "%s", entry + name_length + 1);
    char* words[function_parameters_max + 1];
    int count = split_words(list, words, function_parameters_max + 1);
    for (int i = 0; i < count; ++i)
        names[i] = words[i];
    if (count > 0) {
        // The last word ends in the closing ")" and the final ":".
        std::string& last = names[count - 1];
        // For the entry "f(x,y):" the last word is "y):", and removing two characters leaves "y".
        // A word shorter than two characters becomes empty.
        last.erase(last.size() >= 2 ? last.size() - 2 : 0);
    }
    return count;
}

} // namespace

// Slots are given out upwards, and the caller takes them back by lowering stack_count once the
// evaluation has succeeded. For slot 12 the reference is the mark byte followed by "12".
int stack_push(transform_state* s, double x, std::string* reference) {
    if (s->stack_count >= editorial_slots)
        return editorial_fail(s, "\nStack overflow in editorial functions!");
    int slot = s->stack_count++;
    s->stack[slot] = x;
    char text[8];
    snprintf(text, sizeof text, "%c%d", slot_reference_mark, slot);
    *reference = text;
    return slot;
}

// The search goes on behind each match in the old text, so an inserted reference is not searched
// again. With the name "x", "x*x+1" gets the reference twice. An empty name must leave at once,
// since it would match without moving forward.
void name_replace(std::string* text, std::string_view name, std::string_view reference) {
    if (name.empty()) return;
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text->find(name, at)) != std::string::npos;
         at = found + name.size()) {
        out.append(*text, at, found - at);
        out.append(reference);
    }
    // Since the name is not empty, a match moves the position beyond 0. A value of 0 thus means
    // nothing was found and the text can stay.
    if (at == 0) return;
    out.append(*text, at, std::string::npos);
    *text = std::move(out);
}

// Calls by value: each argument goes into a stack slot, its parameter name in a copy of the body
// is replaced by the slot's reference, and text_run evaluates the result.
int user_function(transform_state* s, int e, const char* name, const double* x, int k,
                  double* result) {
    std::string parameters[function_parameters_max + 1];
    int count = parameters_split(specs.spec_names[e], strlen(name), parameters);
    // The array has one place more than the permitted maximum, so a function with eleven
    // parameters is noticed here even when it is called with eleven arguments.
    if (count != k || count > function_parameters_max) {
        char message[300];
        snprintf(message, sizeof message, "\nArgument error in function %s", name);
        return editorial_fail(s, message);
    }
    const char* body = specs.spec_saved != nullptr ? specs.spec_saved[e] : specs.spec_values[e];
    std::string text = body != nullptr ? body : "";
    for (int i = 0; i < k; ++i) {
        std::string reference;
        if (stack_push(s, x[i], &reference) < 0) return -1;
        name_replace(&text, parameters[i], reference);
    }
    if (text_run(s, text, result) != 1) return -1;
    // The slots are released only after the evaluation, because the text refers to them until
    // then.
    s->stack_count = static_cast<int16_t>(s->stack_count - k);
    return 1;
}

// Cuts the text into up to four pieces of the form word(contents). "for(i=1)to(3)sum(i*i)" gives
// for with "i=1", to with "3" and sum with "i*i". Errors only set failure, which loop_run reports.
void loop_compile(transform_state* s, expression_unit* u) {
    auto l = std::make_unique<loop_code>();
    const std::string& text = u->text;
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
        size_t open = text.find('(', at);
        // A ")" before the next "(" belongs to no open part. The search gives npos when there is
        // none, which is not less than open.
        if (open == std::string::npos || text.find(')', at) < open) {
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
        parts[count].word = std::string_view(text).substr(at, open - at);
        parts[count].contents = std::string_view(text).substr(open + 1, close - open - 1);
        ++count;
        at = close + 1;
    }
    // Index, end and operation are the least a loop needs.
    if (l->failure == 0 && count < 3) l->failure = 1;
    size_t equals = l->failure == 0 ? parts[0].contents.find('=') : std::string_view::npos;
    if (equals == std::string_view::npos) l->failure = 1;
    if (l->failure == 0) {
        l->index_name = std::string(parts[0].contents.substr(0, equals));
        l->start = unit_compile(s, parts[0].contents.substr(equals + 1));
        l->end = unit_compile(s, parts[1].contents);
        int operation = 2;
        if (parts[2].word == "term") {
            l->running_term = 1;
            std::string_view term = parts[2].contents;
            size_t sign = term.find('=');
            // Without "=" the whole contents are the name and term_start stays unset; loop_run
            // then starts the term at 0.
            l->term_name = std::string(term.substr(0, sign));
            if (sign != std::string_view::npos)
                l->term_start = unit_compile(s, term.substr(sign + 1));
            operation = 3;
        }
        // A running term without a fourth part has no operation: like an unknown one, it fails
        // once the bounds and the term's start have been evaluated.
        if (operation < count) {
            std::string_view word = parts[operation].word;
            // Only the first three letters are compared, and an "i" as the fourth selects the
            // variant that returns the index of the extreme value instead of the value.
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
            // Kept as text because the names in it must first be replaced by slot references, and
            // the slot numbers are known only when the loop runs.
            l->body = std::string(parts[operation].contents);
        }
    }
    u->loop = std::move(l);
}

int loop_run(transform_state* s, const expression_unit* u, double* result) {
    const loop_code* l = u->loop.get();
    if (l->failure) return loop_syntax_fail(s, u->text);
    // The bounds and the term's start are evaluated once, before the index gets its slot, so they
    // cannot depend on this loop's own index.
    double a = 0, b = 0, start = 0;
    if (unit_run(s, l->start.get(), &a) != 1) return -1;
    if (unit_run(s, l->end.get(), &b) != 1) return -1;
    if (l->running_term && l->term_start != nullptr &&
        unit_run(s, l->term_start.get(), &start) != 1)
        return -1;
    const int32_t first = value_truncate(a, INT32_MIN, INT32_MAX);
    const int32_t last = value_truncate(b, INT32_MIN, INT32_MAX);
    std::string body = l->body, reference;
    int index_slot = stack_push(s, first, &reference);
    if (index_slot < 0) return -1;
    name_replace(&body, l->index_name, reference);
    int term_slot = -1;
    if (l->running_term) {
        term_slot = stack_push(s, start, &reference);
        if (term_slot < 0) return -1;
        name_replace(&body, l->term_name, reference);
    }
    if (l->operation == loop_bad) return loop_syntax_fail(s, u->text);

    // The substituted body, compiled once for all steps.
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return -1;
    std::unique_ptr<expression_unit> own;
    const expression_unit* e = nullptr;
    // The body is looked up with its slot references in it. A later run that gets the same slots
    // finds the same text and needs no new compilation, since only the slot values differ.
    auto found = cache->texts.find(body);
    if (found != cache->texts.end()) {
        e = found->second.get();
    } else {
        own = unit_compile(s, body);
        // The pointer is taken before the unit may move into the cache; the move changes the
        // owner, not the address. With a full cache own keeps the unit until the function returns.
        e = own.get();
        if (cache->texts.size() < expression_cache_texts_max)
            cache->texts.emplace(body, std::move(own));
    }

    // These values are also the result when first is greater than last: 0 for a sum, 1 for a
    // product, the start for a term, and the missing value for maxi and mini.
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
    // The counter is wider than the bounds, so with last at INT32_MAX it can still pass it and end
    // the loop.
    for (int64_t i = first; i <= last; ++i) {
        // At 0 the steps are used up. A negative value means no limit, as only a positive one is
        // counted down.
        if (s->loop_steps_left == 0) {
            return evaluation_message(s, "\nToo many steps in %s", u->text.c_str());
        }
        if (s->loop_steps_left > 0) --s->loop_steps_left;
        s->stack[index_slot] = static_cast<double>(i);
        double v = start;
        if (l->running_term) s->stack[term_slot] = current;
        // With a running term the first step takes the start value without evaluating the body.
        // For "for(i=1)to(4)term(t=1)sum(t*i)" the values are 1, 2, 6 and 24, and the sum is 33.
        if (!l->running_term || i != first) {
            if (unit_run(s, e, &v) != 1) return -1;
        }
        current = v;
        switch (l->operation) {
        case loop_max:
        case loop_maxi:
            // The comparison is strict, so among equal values the first index is kept.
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
    s->stack_count = static_cast<int16_t>(s->stack_count - (l->running_term ? 2 : 1));
    *result = l->operation == loop_maxi || l->operation == loop_mini ? best_index : accumulator;
    return 1;
}
