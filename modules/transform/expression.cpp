// The expression language: the scan of a text into its compiled steps, running them, name
// lookup and the functions.
#include "modules/transform/expression.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/frame/host_link.h"
#include "kit/frame/memory_block.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/transform/editorial.h"
#include "kit/data/observation_pass.h"
#include "modules/transform/expression_code.h"
#include "platform/files.h"

namespace {

// Marks of the token buffer while a text is scanned.
enum token_mark { mark_empty, mark_token, mark_value };

constexpr const char* failure_texts[] = {
    "\nsyntax error in ", "\nArguments missing in ",
    "\n) is missing in ", "\nToo many arguments in ",
    "\n( missing in ",    "\nExpression longer than 255 characters: ",
};

bool operator_is(char c) {
    return c == '+' || c == '-' || c == '*' || c == '/' || c == '^';
}

// Priority of an operator: + - 1, * / 2, ^ 3.
int operator_priority(char c) {
    return c == '^' ? 3 : c == '*' || c == '/' ? 2 : 1;
}

bool digit_is(char c) {
    return c >= '0' && c <= '9';
}

// The value of a number token: the decimal number at its start (a sign, digits, a point and
// digits, an exponent), converted as text; characters after it are ignored and a token
// without digits is 0.
double number_value(std::string_view t) {
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
    int digits = 0;
    while (i < n && digit_is(t[i]))
        ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && digit_is(t[i]))
            ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < n && (t[i] == 'E' || t[i] == 'e')) {
        size_t k = i + 1;
        if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
        if (k < n && digit_is(t[k])) {
            while (k < n && digit_is(t[k]))
                ++k;
            i = k;
        }
    }
    char text[expression_text_max + 1];
    size_t length = i < sizeof text - 1 ? i : sizeof text - 1;
    memcpy(text, t.data(), length);
    text[length] = '\0';
    return strtod(text, nullptr);
}

// One-argument built-ins by upper-cased name (any name beginning with SQR is the root).
struct builtin_name {
    const char* name;
    builtin_function function;
};
constexpr builtin_name builtins_one[] = {
    {"LOG", builtin_log},       {"EXP", builtin_exp},       {"SIN", builtin_sin},
    {"COS", builtin_cos},       {"TAN", builtin_tan},       {"ARCTAN", builtin_arctan},
    {"ARCSIN", builtin_arcsin}, {"ARCCOS", builtin_arccos}, {"ABS", builtin_abs},
    {"INT", builtin_int},       {"SGN", builtin_sgn},       {"IND", builtin_ind},
    {"PROBIT", builtin_probit}, {"RND", builtin_rnd},
};

// The built-in a function name stands for with k arguments.
builtin_function builtin_find(std::string_view name, int k) {
    char upper[32];
    size_t n = name.size() < 31 ? name.size() : 31;
    for (size_t i = 0; i < n; ++i)
        upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    upper[n] = '\0';
    if (k == 1) {
        if (n >= 3 && memcmp(upper, "SQR", 3) == 0) return builtin_sqr;
        for (const builtin_name& b : builtins_one)
            if (strcmp(upper, b.name) == 0) return b.function;
        return builtin_none;
    }
    if (strcmp(upper, "MAX") == 0) return builtin_max;
    if (strcmp(upper, "MIN") == 0) return builtin_min;
    if (name == "C") return builtin_binomial;
    return builtin_none;
}

// The entry of the user-defined function called name: the first entry whose name ends with
// ":" and begins with name and "(".
int user_function_find(std::string_view name) {
    for (int e = 0; e < specs.spec_count; ++e) {
        const char* entry = specs.spec_names[e];
        size_t length = strlen(entry);
        if (length == 0 || entry[length - 1] != ':') continue;
        if (length > name.size() && strncmp(entry, name.data(), name.size()) == 0 &&
            entry[name.size()] == '(')
            return e;
    }
    return -1;
}

// How a name token is looked up, as far as the text and the run's tables settle it. The code
// views name, which must have a zero byte after it and live as long as the code.
name_code name_compile(transform_state* s, std::string_view name) {
    name_code n;
    n.name = name;
    if (!name.empty() && name[0] == slot_reference_mark) {
        n.kind = name_slot;
        size_t i = 1;
        long slot = 0;
        while (i < name.size() && digit_is(name[i]) && slot < editorial_slots)
            slot = slot * 10 + (name[i++] - '0');
        n.slot = i > 1 && slot < editorial_slots ? static_cast<int>(slot) : -1;
        return n;
    }
    size_t colon = name.size() > 2 && name[2] == ':'   ? 2
                   : name.size() > 3 && name[3] == ':' ? 3
                                                       : 0;
    if (!name.empty() && name[0] == 'D' && colon != 0) {
        n.kind = name_indata;
        n.indata = atoi(name.data() + 1);
        n.indata_name = name.substr(colon + 1);
        if (n.indata >= 1 && n.indata <= s->indata_count && s->indata[n.indata - 1].names)
            n.indata_field = field_find_quiet(&s->indata[n.indata - 1], n.indata_name.data());
        return n;
    }
    if (s->data.names != nullptr) n.field = field_find_quiet(&s->data, name.data());
    for (int e = 0; e < specs.spec_count && n.entry < 0; ++e)
        if (name == specs.spec_names[e]) n.entry = e;
    return n;
}

// The scan of one text into steps. A token is never longer than the text.
struct scan {
    transform_state* s;
    expression_unit* u;
    char token[expression_text_max + 1] = {};
    size_t token_size = 0;
    int mark = mark_empty;
    int depth = 0;
    char opers[expression_slots + 1] = {};
    int priorities[expression_slots + 1] = {};
    bool done = false;
};

std::string_view token_view(const scan* c) {
    return {c->token, c->token_size};
}

void token_set(scan* c, std::string_view text) {
    memcpy(c->token, text.data(), text.size());
    c->token_size = text.size();
}

void token_append(scan* c, char ch) {
    if (c->token_size < sizeof c->token) c->token[c->token_size++] = ch;
}

// Adds a step; when memory has run out the scan ends (the run ends with it).
void step_push(scan* c, const expression_step& step) {
    if (code_list_add(c->s, &c->u->steps, step) != 1) c->done = true;
}

void step_add(scan* c, uint8_t code, int slot, int32_t index = 0) {
    expression_step step;
    step.code = code;
    step.slot = static_cast<uint8_t>(slot);
    step.index = index;
    step_push(c, step);
}

void fail_add(scan* c, scan_failure failure) {
    step_add(c, step_fail, 0, failure);
    c->done = true;
}

int32_t part_add(scan* c, std::string_view text) {
    if (code_list_add(c->s, &c->u->parts, unit_compile(c->s, text)) != 1) c->done = true;
    return c->u->parts.count - 1;
}

// Combines slots while the operator below is of the same or a higher priority.
void reduce(scan* c) {
    while (c->depth > 1 && c->priorities[c->depth - 2] >= c->priorities[c->depth - 1]) {
        expression_step step;
        step.code = step_combine;
        step.slot = static_cast<uint8_t>(c->depth - 2);
        step.oper = c->opers[c->depth - 2];
        step_push(c, step);
        c->opers[c->depth - 2] = c->opers[c->depth - 1];
        c->priorities[c->depth - 2] = c->priorities[c->depth - 1];
        --c->depth;
    }
}

// The value of the token in the buffer into the slot at the current depth: a number when it
// (after one leading "-") begins with a digit or "." or is just "-", else a name.
void token_add(scan* c) {
    const std::string_view t = token_view(c);
    size_t k = t[0] == '-' ? 1 : 0;
    expression_step step;
    step.slot = static_cast<uint8_t>(c->depth);
    if (t == "-" || (k < t.size() && (digit_is(t[k]) || t[k] == '.'))) {
        step.code = step_number;
        step.number = number_value(t);
    } else {
        step.code = step_name;
        step.negate = static_cast<uint8_t>(k);
        const std::string_view name = code_text(c->s, t.substr(k));
        if (code_list_add(c->s, &c->u->names, name_compile(c->s, name)) != 1) {
            c->done = true;
            return;
        }
        step.index = c->u->names.count - 1;
    }
    step_push(c, step);
}

// A function call on the token with k arguments whose values stand from the current depth.
void call_add(scan* c, int k) {
    size_t minus = c->token[0] == '-' ? 1 : 0;
    function_code f;
    f.name = code_text(c->s, token_view(c).substr(minus));
    f.builtin = builtin_find(f.name, k);
    if (f.builtin == builtin_none) f.user_entry = user_function_find(f.name);
    if (code_list_add(c->s, &c->u->functions, f) != 1) {
        c->done = true;
        return;
    }
    expression_step step;
    step.code = k == 1 ? step_one : step_many;
    step.slot = static_cast<uint8_t>(c->depth);
    step.count = static_cast<uint8_t>(k);
    step.negate = static_cast<uint8_t>(minus);
    step.index = c->u->functions.count - 1;
    step_push(c, step);
}

// pos(...) at position open of the text. Returns the position of its closing ")", or -1
// after adding the failure.
long pos_add(scan* c, size_t open) {
    std::string_view text = c->u->text;
    std::string_view arguments[3];
    int count = 0;
    int close = argument_list_split(text.substr(open), arguments, 3, &count);
    if (close < 0) {
        fail_add(c, failure_close_missing);
        return -1;
    }
    // The last argument is the pattern; with one argument the field's name is also the
    // pattern.
    if (count > 3) {
        fail_add(c, failure_syntax);
        return -1;
    }
    pos_code* p = code_new<pos_code>(c->s);
    if (p == nullptr || code_list_add(c->s, &c->u->positions, p) != 1) {
        c->done = true;
        return -1;
    }
    p->field.field_name = code_text(c->s, arguments[0]);
    if (c->s->data.names != nullptr)
        p->field.field = field_find_quiet(&c->s->data, p->field.field_name.data());
    if (count == 3) p->field.start = unit_compile(c->s, arguments[1]);
    p->pattern = code_text(c->s, arguments[count - 1]);
    step_add(c, step_pos, c->depth, c->u->positions.count - 1);
    return c->done ? -1 : static_cast<long>(open) + close;
}

// A "(" at position open: pos, a parenthesised part or a function call. Returns the position
// of the matching ")", or -1 after adding the failure.
long parenthesis_add(scan* c, size_t open) {
    const std::string_view text = c->u->text;
    size_t n = text.size();
    if (c->mark == mark_token && token_view(c).substr(0, 3) == "pos") {
        long close = pos_add(c, open);
        c->token_size = 0;
        c->mark = mark_value;
        return close;
    }
    if (c->mark == mark_value) {
        fail_add(c, failure_syntax);
        return -1;
    }
    if (open + 1 < n && text[open + 1] == ')') {
        fail_add(c, failure_arguments_missing);
        return -1;
    }
    int level = 1, k = 0;
    size_t start = open + 1, j = open + 1;
    for (; j < n; ++j) {
        char cj = text[j];
        if (cj == '(') {
            ++level;
        } else if (cj == ')') {
            if (--level == 0) break;
        } else if (cj == ',' && level == 1) {
            step_add(c, step_part, c->depth, part_add(c, text.substr(start, j - start)));
            ++c->depth;
            ++k;
            start = j + 1;
            if (c->depth == expression_slots) {
                fail_add(c, failure_arguments_many);
                return -1;
            }
        }
    }
    if (j >= n) {
        fail_add(c, failure_close_missing);
        return -1;
    }
    char after = j + 1 < n ? text[j + 1] : '\0';
    if (after != '\0' && !operator_is(after) && after != ')') {
        fail_add(c, failure_syntax);
        return -1;
    }
    step_add(c, step_part, c->depth, part_add(c, text.substr(start, j - start)));
    ++k;
    if (c->mark == mark_empty) {
        // A parenthesised part holds one expression; a list belongs to a function.
        if (k > 1) {
            fail_add(c, failure_syntax);
            return -1;
        }
    } else {
        c->depth -= k - 1;
        call_add(c, k);
        c->token_size = 0;
    }
    c->mark = mark_value;
    return static_cast<long>(j);
}

// Scans the unit's text into its steps.
void scan_compile(transform_state* s, expression_unit* u) {
    scan c;
    c.s = s;
    c.u = u;
    const std::string_view text = u->text;
    const size_t n = text.size();
    for (size_t i = 0; i < n && !c.done; ++i) {
        const char ch = text[i];
        if (operator_is(ch)) {
            if (c.mark == mark_empty) {
                if (ch == '-') {
                    token_set(&c, "-");
                    c.mark = mark_token;
                } else if (ch != '+') {
                    fail_add(&c, failure_syntax);
                }
                continue;
            }
            if (c.mark == mark_token) token_add(&c);
            c.opers[c.depth] = ch;
            c.priorities[c.depth] = operator_priority(ch);
            c.token_size = 0;
            c.mark = mark_empty;
            ++c.depth;
            reduce(&c);
            continue;
        }
        if ((ch == 'E' || ch == 'e') && c.mark == mark_token &&
            (digit_is(c.token[0]) || c.token[0] == '.' || c.token[0] == '+' || c.token[0] == '-')) {
            token_append(&c, ch);
            if (i + 1 < n && (text[i + 1] == '+' || text[i + 1] == '-'))
                token_append(&c, text[++i]);
            continue;
        }
        if (ch == '[') {
            size_t close = text.find(']', i + 1);
            if (c.mark != mark_token || close == std::string_view::npos) {
                fail_add(&c, failure_syntax);
                continue;
            }
            step_add(&c, step_lag, 0, part_add(&c, text.substr(i + 1, close - i - 1)));
            i = close;
            continue;
        }
        if (ch == '(') {
            long close = parenthesis_add(&c, i);
            if (close >= 0) i = static_cast<size_t>(close);
            continue;
        }
        if (ch == ')') {
            fail_add(&c, failure_open_missing);
            continue;
        }
        // Anything else belongs to the token; after a value only an operator, ")" or the end
        // may follow.
        if (c.mark == mark_value) {
            fail_add(&c, failure_syntax);
            continue;
        }
        token_append(&c, ch);
        c.mark = mark_token;
    }
    if (c.done) return;
    // The end: an empty text, or one ending with an operator, has no value to give.
    if (c.mark == mark_empty) {
        fail_add(&c, failure_syntax);
        return;
    }
    if (c.mark == mark_token) token_add(&c);
    c.priorities[c.depth] = 0;
    ++c.depth;
    reduce(&c);
}

// A result that is not a number is missing: NaN is never a value.
double defined(double x) {
    return std::isnan(x) ? MISSING_VALUE : x;
}

// The negated value; a missing value stays missing.
double negative(double x) {
    return x == MISSING_VALUE ? x : -x;
}

// The value of x op y as the arithmetic gives it; a division by zero sets the error flag and
// gives 0.
double combine_defined(transform_state* s, char op, double x, double y) {
    switch (op) {
    case '+':
        return x + y;
    case '-':
        return x - y;
    case '*':
        return x * y;
    case '/':
        if (y == 0) {
            s->error = 1;
            return 0;
        }
        return x / y;
    default:
        if (y >= 0 && y < 10 && y == std::floor(y)) {
            double p = 1;
            for (int k = static_cast<int>(y); k > 0; --k)
                p *= x;
            return p;
        }
        return std::pow(x, y);
    }
}

// The value of x op y; a division by zero sets the error flag and gives 0.
double combine(transform_state* s, char op, double x, double y) {
    if (x == MISSING_VALUE || y == MISSING_VALUE) return MISSING_VALUE;
    return defined(combine_defined(s, op, x, y));
}

// Loads a value of a data set; a line of a labelled table that cannot be read (the kit has shown
// why), or a data or matrix file whose read failed or found it cut short (after the kit's
// message), fails the evaluation. A table's load may show a message: the observation numbers held
// go first (an INDATA table while the pass collects the numbers of a data file).
int value_load(transform_state* s, data_set* d, int32_t j, int i, double* x) {
    // A data file's value from the stream's window: bytes that a read gave. Only the other
    // loads can give the zeros of a read that failed. Other kinds have no open file, whose
    // quick path declines at once.
    double quick;
    if (__builtin_expect(data_file_value_buffered(&d->file, j, i, &quick) == 1, 1)) {
        *x = quick;
        return 1;
    }
    int loaded = 1;
    if (d->kind == dataset_kind_table) {
        evaluation_echo_flush(s);
        loaded = data_value_load(d, j, i, x);
    } else {
        data_value_load_kind(d, j, i, x);
    }
    if (loaded == 1) {
        // A value that a failed read made up is not computed with.
        if (!dataset_read_failed(d)) return 1;
        evaluation_echo_flush(s);
        dataset_read_check(d);
        if (s->ending == 0) s->ending = ending_unread;
    }
    s->error = 1;
    return -1;
}

// "\nValue of %s not found!": the run ends once the evaluation has unwound.
int name_unresolved(transform_state* s, std::string_view name) {
    s->ending = ending_unresolved;
    return evaluation_refuse(s, "\nValue of %s not found!", name.data());
}

int indata_value(transform_state* s, const name_code& n, double* x) {
    if (n.indata < 1 || n.indata > s->indata_count)
        return evaluation_refuse(s, "\nIndata D%d: not defined!", n.indata);
    const int32_t lag = s->lag;
    s->lag = 0;
    data_set* d = &s->indata[n.indata - 1];
    const int64_t j = static_cast<int64_t>(s->observation) + lag;
    *x = MISSING_VALUE;
    if (j < 1 || j > d->n) return 1;
    if (n.indata_field < 0)
        return evaluation_refuse(s, "\nField %s not found in data %s!", n.indata_name.data(),
                                 s->indata_names[n.indata - 1]);
    return value_load(s, d, static_cast<int32_t>(j), n.indata_field, x);
    return 1;
}

int lagged_value(transform_state* s, const name_code& n, double* x) {
    const int64_t j = static_cast<int64_t>(s->observation) + s->lag;
    s->lag = 0;
    *x = MISSING_VALUE;
    if (j < 1 || j > s->data.n) return 1;
    int field = n.field;
    if (field < 0) {
        // Shows the lookup's own message.
        evaluation_echo_flush(s);
        field = s->data.names != nullptr ? field_find(&s->data, n.name.data()) : -1;
        if (field < 0) {
            s->error = 1;
            return -1;
        }
    }
    return value_load(s, &s->data, static_cast<int32_t>(j), field, x);
    return 1;
}

// The value of a name token.
int name_code_value(transform_state* s, const name_code& n, double* x) {
    if (n.kind == name_plain && s->lag == 0) {
        // The name's first entry; while its expression runs in the list form the name stands
        // for the field (a specification collected twice, as the command line's are, is still
        // one).
        if (n.entry >= 0 && !s->hidden[n.entry]) return entry_evaluate(s, n.entry, x);
        if (n.field >= 0) {
            *x = MISSING_VALUE;
            return value_load(s, &s->data, s->observation, n.field, x);
            return 1;
        }
        return name_unresolved(s, n.name);
    }
    if (n.kind == name_slot) {
        if (n.slot < 0) return name_unresolved(s, n.name);
        *x = s->stack[n.slot];
        return 1;
    }
    if (n.kind == name_indata) return indata_value(s, n, x);
    return lagged_value(s, n, x);
}

// PROBIT: the rational approximation of the inverse normal distribution function (Abramowitz
// and Stegun 26.2.23), for 0 < p < 1; missing outside. t is the square root of ln(1/q^2),
// formed as -2 ln q, which does not underflow for a tiny q.
double probit(double p) {
    if (!(p > 0 && p < 1)) return MISSING_VALUE;
    double q = p > 0.5 ? 1 - p : p;
    double t = std::sqrt(-2 * std::log(q));
    double z = t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                       (1 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
    return p > 0.5 ? z : -z;
}

// The run's pseudo-random integers 0 .. 32767 (a linear congruential generator).
void random_seed(transform_state* s, uint32_t seed) {
    s->random_next = seed;
}
int random_draw(transform_state* s) {
    s->random_next = s->random_next * 1103515245u + 12345u;
    return static_cast<int>((s->random_next >> 16) & 0x7fff);
}

// RND(x): x = 0 reseeds from the host's seed word and the clock at every call and stores a
// new seed word; the first call with another x seeds with it (1 keeps the default start).
double random_value(transform_state* s, double x) {
    if (x == 0) {
        uint32_t word = host_link.random_seed != nullptr ? *host_link.random_seed : 0;
        uint32_t seconds = static_cast<uint32_t>(clock_seconds()) & 0xffffu;
        random_seed(s, (word + seconds) & 0xffffu);
        random_draw(s);
        int next = random_draw(s);
        if (host_link.random_seed != nullptr)
            *host_link.random_seed = static_cast<uint16_t>(next + 17);
    } else if (!s->random_started) {
        s->random_started = 1;
        if (x != 1) {
            random_seed(s, static_cast<uint32_t>(value_truncate(x, INT32_MIN, INT32_MAX)));
            random_draw(s);
        }
    }
    return random_draw(s) / 32768.0 + 0.000001;
}

// The value of a one-argument built-in; missing where the function is not defined (the root
// and the logarithm of a negative number, the logarithm of 0, the inverse sine and cosine
// beyond 1).
double builtin_one_value(transform_state* s, int f, double x) {
    switch (f) {
    case builtin_sqr:
        return x < 0 ? MISSING_VALUE : std::sqrt(x);
    case builtin_log:
        return x > 0 ? std::log(x) : MISSING_VALUE;
    case builtin_exp:
        return std::exp(x);
    case builtin_sin:
        return std::sin(x);
    case builtin_cos:
        return std::cos(x);
    case builtin_tan:
        return std::tan(x);
    case builtin_arctan:
        return std::atan(x);
    case builtin_arcsin:
        return x >= -1 && x <= 1 ? std::asin(x) : MISSING_VALUE;
    case builtin_arccos:
        return x >= -1 && x <= 1 ? std::acos(x) : MISSING_VALUE;
    case builtin_abs:
        return std::fabs(x);
    case builtin_int:
        return std::floor(x);
    case builtin_sgn:
        return x > 0 ? 1 : x < 0 ? -1 : 0;
    case builtin_ind:
        return x > 0 ? 1 : 0;
    case builtin_probit:
        return probit(x);
    default:
        return random_value(s, x);
    }
}

// C(n, r): the binomial coefficient by the product of n / r, (n - 1) / (r - 1), ... Once the
// product is no longer finite it stays so, and the product ends. With whole numbers the
// factors go the other way, v := v * (n - r + k) / k for k = 1 .. r, so that every partial
// result is the whole number C(n - r + k, k), exact while it stays below 2^53.
double binomial(double n, double r) {
    if (r > n / 2) r = n - r;
    if (r < 0 || n < 0) return 0;
    if (r == 0) return 1;
    double v = 1;
    if (n == std::floor(n) && r == std::floor(r) && n < 0x1p53) {
        for (double k = 1; k <= r && std::isfinite(v); k += 1)
            v = v * (n - r + k) / k;
        return v;
    }
    while (r > 0) {
        v *= n / r;
        if (!std::isfinite(v)) break;
        n -= 1;
        r -= 1;
    }
    return v;
}

// A function that is not built in: the user-defined one, else an external program.
double function_other(transform_state* s, const function_code& f, const double* x, int k) {
    double result = MISSING_VALUE;
    if (f.user_entry >= 0) {
        return user_function(s, f.user_entry, f.name.data(), x, k, &result) == 1 ? result
                                                                                 : MISSING_VALUE;
    }
    if (s->external != nullptr && s->external(s, f.name.data(), x, k, &result) == 1) return result;
    s->error = 1;
    return MISSING_VALUE;
}

double function_one_code(transform_state* s, const function_code& f, double x) {
    if (f.name.empty()) return x;
    if (x == MISSING_VALUE) return MISSING_VALUE;
    if (f.builtin != builtin_none) return defined(builtin_one_value(s, f.builtin, x));
    return function_other(s, f, &x, 1);
}

double function_many_code(transform_state* s, const function_code& f, const double* x, int k) {
    switch (f.builtin) {
    case builtin_max: {
        double v = x[0];
        for (int i = 1; i < k; ++i)
            if (x[i] > v) v = x[i];
        return v;
    }
    case builtin_min: {
        double v = x[0];
        for (int i = 1; i < k; ++i)
            if (x[i] < v) v = x[i];
        return v;
    }
    case builtin_binomial:
        if (k != 2) {
            evaluation_message(s, "\n%s: Error in arguments", f.name.data());
            return MISSING_VALUE;
        }
        return binomial(x[0], x[1]);
    default:
        return function_other(s, f, x, k);
    }
}

void failure_show(transform_state* s, int failure, std::string_view text) {
    evaluation_message(s, "%s%s", failure_texts[failure], text.data());
}

int steps_run(transform_state* s, const expression_unit* u, double* result) {
    // The steps write a slot before they read it; the zeros only keep that visible.
    double slot[expression_slots + 1] = {};
    const expression_step* const steps = u->steps.items;
    const expression_step* const end = steps + u->steps.count;
    for (const expression_step* at = steps; at != end; ++at) {
        const expression_step& step = *at;
        if (s->error) return -1;
        double& x = slot[step.slot];
        switch (step.code) {
        case step_number:
            x = step.number;
            break;
        case step_name:
            if (name_code_value(s, u->names.items[step.index], &x) != 1) return -1;
            if (step.negate) x = negative(x);
            break;
        case step_part:
            if (unit_run(s, u->parts.items[step.index], &x) != 1) return -1;
            break;
        case step_lag: {
            double k = 0;
            if (unit_run(s, u->parts.items[step.index], &k) != 1) return -1;
            s->lag = static_cast<int16_t>(value_truncate(k, INT16_MIN, INT16_MAX));
            break;
        }
        case step_one:
            x = function_one_code(s, u->functions.items[step.index], x);
            if (step.negate) x = negative(x);
            break;
        case step_many:
            x = function_many_code(s, u->functions.items[step.index], &x, step.count);
            if (step.negate) x = negative(x);
            break;
        case step_pos:
            if (pos_run(s, u->positions.items[step.index], &x) != 1) return -1;
            break;
        case step_combine:
            x = combine(s, step.oper, x, slot[step.slot + 1]);
            break;
        default:
            failure_show(s, step.index, u->text);
            return -1;
        }
    }
    if (s->error) return -1;
    *result = slot[0];
    return 1;
}

} // namespace

void evaluation_echo_flush(transform_state* s) {
    if (s->echo != nullptr) observation_echo_flush(s->echo);
}

int evaluation_message(transform_state* s, const char* format, ...) {
    char message[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    evaluation_echo_flush(s);
    s->error = 1;
    screen_print(message);
    return -1;
}

int evaluation_refuse(transform_state* s, const char* format, ...) {
    char message[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    evaluation_echo_flush(s);
    s->error = 1;
    return screen_refuse("%s", message);
}

int32_t value_truncate(double x, int32_t low, int32_t high) {
    if (!(x == x)) return 0;
    if (x <= low) return low;
    if (x >= high) return high;
    return static_cast<int32_t>(x);
}

expression_unit* unit_compile(transform_state* s, std::string_view text) {
    expression_unit* u = code_new<expression_unit>(s);
    if (u == nullptr) return nullptr;
    u->text = code_text(s, text);
    if (s->memory_out) return u;
    if (text.size() > static_cast<size_t>(expression_text_max)) {
        expression_step step;
        step.code = step_fail;
        step.index = failure_too_long;
        code_list_add(s, &u->steps, step);
        return u;
    }
    if (text.compare(0, 3, "if(") == 0) {
        u->kind = unit_condition;
        condition_compile(s, u);
    } else if (text.compare(0, 4, "for(") == 0) {
        u->kind = unit_loop;
        loop_compile(s, u);
    } else {
        scan_compile(s, u);
    }
    return u;
}

int unit_run(transform_state* s, const expression_unit* u, double* result) {
    s->lag = 0;
    if (s->error) return -1;
    if (s->nesting >= expression_nesting_max) {
        return evaluation_message(s, "\nExpressions nested too deeply in %s", u->text.data());
    }
    ++s->nesting;
    int r;
    switch (u->kind) {
    case unit_condition:
        r = condition_run(s, u, result);
        break;
    case unit_loop:
        r = loop_run(s, u, result);
        break;
    default:
        r = steps_run(s, u, result);
        break;
    }
    --s->nesting;
    return s->error ? -1 : r;
}

expression_cache* expression_cache_get(transform_state* s) {
    if (s->cache != nullptr) return s->cache;
    void* block = memory_block_allocate(sizeof(expression_cache));
    if (block == nullptr) {
        evaluation_refuse(s, "\nNot enough memory!");
        return nullptr;
    }
    s->cache = new (block) expression_cache;
    // The texts of one evaluation are few and short.
    s->cache->scratch.chunk_size = 4096;
    return s->cache;
}

void expression_cache_release(transform_state* s) {
    if (s->cache == nullptr) return;
    memory_arena_release(&s->cache->code);
    memory_arena_release(&s->cache->scratch);
    memory_block_release(s->cache->entries);
    memory_block_release(s->cache);
    s->cache = nullptr;
}

int expression_memory_out(transform_state* s) {
    if (!s->memory_out) {
        s->memory_out = 1;
        host_link.message_shadow = '1';
        evaluation_refuse(s, "\nNot enough memory!");
        host_link.message_shadow = ' ';
    }
    s->error = 1;
    if (s->ending == 0) s->ending = ending_memory;
    return -1;
}

namespace {

// The cache could not be made (expression_cache_get has said so): memory is out as if an arena
// had run out. Returns nullptr.
void* cache_missing(transform_state* s) {
    s->memory_out = 1;
    if (s->ending == 0) s->ending = ending_memory;
    return nullptr;
}

} // namespace

void* code_allocate(transform_state* s, size_t size) {
    if (s->memory_out) return nullptr;
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return cache_missing(s);
    memory_arena* arena = cache->target != nullptr ? cache->target : &cache->code;
    if (s->arena_chunk_size != 0) arena->chunk_size = s->arena_chunk_size;
    void* block = memory_arena_allocate(arena, size);
    if (block == nullptr) expression_memory_out(s);
    return block;
}

std::string_view code_text(transform_state* s, std::string_view text) {
    if (text.empty()) return "";
    auto* copy = static_cast<char*>(code_allocate(s, text.size() + 1));
    if (copy == nullptr) return "";
    memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
}

void* scratch_allocate(transform_state* s, size_t size) {
    if (s->memory_out) return nullptr;
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return cache_missing(s);
    if (s->arena_chunk_size != 0) cache->scratch.chunk_size = s->arena_chunk_size;
    void* block = memory_arena_allocate(&cache->scratch, size);
    if (block == nullptr) expression_memory_out(s);
    return block;
}

namespace {

// FNV-1a of a text, for the cache of texts.
uint32_t text_hash(std::string_view text) {
    uint32_t h = 2166136261u;
    for (char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

} // namespace

const expression_unit* text_unit(transform_state* s, std::string_view text, int* kept) {
    if (kept != nullptr) *kept = 0;
    if (memory_out_check(s) != 1) return nullptr;
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return nullptr;
    expression_unit** bucket = &cache->texts[text_hash(text) & (expression_cache_buckets - 1)];
    for (const expression_unit* u = *bucket; u != nullptr; u = u->next_text)
        if (u->text == text) {
            if (kept != nullptr) *kept = 1;
            return u;
        }
    if (cache->text_count < expression_cache_texts_max) {
        expression_unit* u = unit_compile(s, text);
        if (u == nullptr || s->memory_out) return nullptr;
        u->next_text = *bucket;
        *bucket = u;
        ++cache->text_count;
        if (kept != nullptr) *kept = 1;
        return u;
    }
    // The cache is full: the text is compiled for this evaluation only.
    memory_arena* target = cache->target;
    cache->target = &cache->scratch;
    const expression_unit* u = unit_compile(s, text);
    cache->target = target;
    return s->memory_out ? nullptr : u;
}

int text_run(transform_state* s, std::string_view text, double* result) {
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return -1;
    const memory_arena_mark mark = memory_arena_mark_take(&cache->scratch);
    const expression_unit* u = text_unit(s, text);
    const int r = u != nullptr ? unit_run(s, u, result) : -1;
    memory_arena_release_to(&cache->scratch, mark);
    return r;
}

int name_table_prepare(transform_state* s) {
    const int count = specs.spec_count;
    memory_block_release(s->hidden);
    memory_block_release(s->evaluating);
    s->hidden = static_cast<unsigned char*>(memory_block_allocate(static_cast<size_t>(count) + 1));
    s->evaluating =
        static_cast<unsigned char*>(memory_block_allocate(static_cast<size_t>(count) + 1));
    s->entries = count;
    if (s->hidden == nullptr || s->evaluating == nullptr)
        return screen_refuse("\nNot enough memory!");
    if (expression_cache_get(s) == nullptr) return -1;
    memory_block_release(s->cache->entries);
    s->cache->entry_count = 0;
    s->cache->entries = static_cast<entry_code*>(
        memory_block_allocate_array(static_cast<size_t>(count) + 1, sizeof(entry_code)));
    if (s->cache->entries == nullptr) return screen_refuse("\nNot enough memory!");
    for (int e = 0; e <= count; ++e)
        new (&s->cache->entries[e]) entry_code();
    s->cache->entry_count = count;
    if (specs.spec_saved != nullptr)
        memcpy(specs.spec_saved, specs.spec_values, sizeof(char*) * static_cast<size_t>(count));
    // A field entry has no text: of many fields only the few texts need putting back.
    s->first_text = count;
    s->end_text = 0;
    for (int e = 0; e < count; ++e)
        if (specs.spec_values[e] != nullptr) {
            if (e < s->first_text) s->first_text = e;
            s->end_text = e + 1;
        }
    return 1;
}

int name_table_observation(transform_state* s, int32_t j) {
    s->observation = j;
    s->stored = 0;
    if (specs.spec_saved != nullptr && s->first_text < s->end_text)
        memcpy(specs.spec_values + s->first_text, specs.spec_saved + s->first_text,
               sizeof(char*) * static_cast<size_t>(s->end_text - s->first_text));
    for (int e = 0; e < s->field_entries && !s->fields_on_demand; ++e) {
        double x = MISSING_VALUE;
        if (value_load(s, &s->data, j, s->entry_field[e], &x) != 1) return -1;
        specs.spec_numbers[e] = x;
    }
    if (s->order_entry >= 0) specs.spec_numbers[s->order_entry] = j;
    return 1;
}

int expression_evaluate(transform_state* s, const char* text, double* result) {
    return text_run(s, text, result);
}

int entry_evaluate(transform_state* s, int e, double* result) {
    const char* text = specs.spec_values[e];
    if (text == nullptr) {
        if (e < s->field_entries && s->fields_on_demand && s->entry_loaded[e] != s->observation) {
            double x = MISSING_VALUE;
            if (value_load(s, &s->data, s->observation, s->entry_field[e], &x) != 1) return -1;
            specs.spec_numbers[e] = x;
            s->entry_loaded[e] = s->observation;
        }
        *result = specs.spec_numbers[e];
        return 1;
    }
    if (s->evaluating[e]) {
        return evaluation_message(s, "\nSpecification %s refers to itself!", specs.spec_names[e]);
    }
    if (memory_out_check(s) != 1) return -1;
    expression_unit*& u = s->cache->entries[e].unit;
    if (u == nullptr) u = unit_compile(s, text);
    s->evaluating[e] = 1;
    if (s->list_form) s->hidden[e] = 1;
    double x = MISSING_VALUE;
    int r = u != nullptr ? unit_run(s, u, &x) : -1;
    s->evaluating[e] = 0;
    s->hidden[e] = 0;
    specs.spec_values[e] = nullptr;
    specs.spec_numbers[e] = x;
    *result = x;
    return r;
}

int name_value(transform_state* s, const char* name, double* result) {
    if (s->error) return -1;
    name_code n = name_compile(s, name);
    return name_code_value(s, n, result);
}

int name_entry_find(const transform_state* s, const char* name) {
    for (int e = 0; e < specs.spec_count; ++e)
        if (strcmp(specs.spec_names[e], name) == 0) return e < s->entries && s->hidden[e] ? -1 : e;
    return -1;
}

double function_one(transform_state* s, const char* name, double x) {
    function_code f;
    f.name = name;
    f.builtin = builtin_find(f.name, 1);
    if (f.builtin == builtin_none) f.user_entry = user_function_find(f.name);
    return function_one_code(s, f, x);
}

double function_many(transform_state* s, const char* name, const double* x, int k) {
    function_code f;
    f.name = name;
    f.builtin = builtin_find(f.name, k);
    if (f.builtin == builtin_none) f.user_entry = user_function_find(f.name);
    return function_many_code(s, f, x, k);
}
