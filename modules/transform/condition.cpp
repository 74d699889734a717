// Conditions, text comparisons, pos and the string assignment.
#include "modules/transform/condition.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kit/data/data_save.h"
#include "kit/frame/screen.h"
#include "modules/transform/expression.h"
#include "modules/transform/expression_code.h"
#include "modules/transform/external.h"
#include "platform/text.h"

namespace {

constexpr size_t text_size = 256; // a field's text as compared: 255 characters

// Finds the ")" that closes the "(" just before position from (nested parentheses counted).
// Returns its position, or npos.
size_t close_find(std::string_view text, size_t from) {
    // The count starts at 1 because the opening parenthesis lies before from. In "(a(b)c)" with
    // from 1 it rises to 2 at the inner "(", falls to 1 at the inner ")" and reaches 0 at position
    // 6.
    int level = 1;
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '(') ++level;
        if (text[i] == ')' && --level == 0) return i;
    }
    return std::string_view::npos;
}

// The size is tested first because a view may end in the middle of a longer text, and strncasecmp
// would go on past its end. Letter case is ignored.
bool prefix_is(std::string_view text, const char* prefix) {
    size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

// Shows "\n%s is not a string variable!" with a key wait.
int not_string_fail(transform_state* s, const char* name) {
    return evaluation_refuse(s, "\n%s is not a string variable!", name);
}

// The field of a reference, looked up with the messages when the quiet lookup found none, and
// checked to be a string field. Returns the field, or -1 after the message.
int reference_field(transform_state* s, const substring_code* r) {
    // The field number comes from the compile step. Only a negative one leads to the second
    // lookup, and a number found that way serves this call without being stored in r.
    int field = r->field;
    if (field < 0) {
        evaluation_echo_flush(s);
        if (s->data.names != nullptr) field = field_find(&s->data, r->field_name.data());
        if (field < 0) {
            s->error = 1;
            return -1;
        }
    }
    if (s->data.types[field][0] != 'S') return not_string_fail(s, r->field_name.data());
    return field;
}

// The text of a substring reference in the current observation into out (text_size bytes).
// Returns 1, or -1 after the message.
int substring_text(transform_state* s, const substring_code* r, std::string_view whole, char* out) {
    out[0] = '\0';
    // A list that could not be split was only marked when it was compiled; the message appears
    // here, when the reference is evaluated.
    if (r->failure) {
        return evaluation_message(s, "\nsyntax error in %s", whole.data());
    }
    int field = reference_field(s, r);
    if (field < 0) return -1;
    double start = 1, length = 0;
    if (r->start != nullptr && unit_run(s, r->start, &start) != 1) return -1;
    if (r->length != nullptr && unit_run(s, r->length, &length) != 1) return -1;
    char text[text_size];
    if (data_alpha_load(&s->data, s->observation, field, text, sizeof text) != 1) {
        s->error = 1;
        return -1;
    }
    const int size = static_cast<int>(strlen(text));
    // first may be one past the end, which gives an empty text and no error. With 5 characters,
    // start 4 and length 3 give count 3, cut to 2, so characters 4 and 5 are copied; start 9 gives
    // first 6 and count 0.
    int first = value_truncate(start, 1, size + 1);
    int count = r->length != nullptr ? value_truncate(length, 0, size) : size - first + 1;
    if (count > size - first + 1) count = size - first + 1;
    if (count < 0) count = 0;
    memcpy(out, text + first - 1, static_cast<size_t>(count));
    out[count] = '\0';
    return 1;
}

// Serves both kinds of condition: condition_run passes two numbers, text_compare passes the result
// of strcmp and 0. Numbers are compared exactly, without a tolerance. The default branch stands
// for relation_greater_equal, so a new relation code needs a case of its own.
bool numbers_relate(double l, char relation, double r) {
    switch (relation) {
    case relation_less:
        return l < r;
    case relation_equal:
        return l == r;
    case relation_greater:
        return l > r;
    case relation_unequal:
        return l != r;
    case relation_less_equal:
        return l <= r;
    default:
        return l >= r;
    }
}

// One side of a text comparison: a literal (from a double quote to the next, or to the end) or
// a reference ("str" and its argument list; the first three characters are not checked).
void side_compile(transform_state* s, std::string_view side, int* literal, std::string_view* text,
                  substring_code* reference) {
    if (!side.empty() && side[0] == '"') {
        *literal = 1;
        // For "ab" in its quotes close is 3, and substr(1, 2) takes the two characters between.
        // Without a closing quote npos becomes the length, which takes the rest of the side.
        size_t close = side.find('"', 1);
        *text = code_text(s, side.substr(1, close == std::string_view::npos ? close : close - 1));
        return;
    }
    // Cutting three characters leaves a list that begins with "(", as argument_list_split
    // requires. A shorter side becomes an empty list, which substring_compile marks as a failure.
    substring_compile(s, side.substr(side.size() < 3 ? side.size() : 3), reference);
}

// Brings both kinds of side into the same form, a text in a buffer of text_size bytes, so that the
// comparison need not know which side was a literal. whole is used only for the message about a
// faulty reference.
int side_text(transform_state* s, int literal, std::string_view text,
              const substring_code* reference, std::string_view whole, char* out) {
    if (literal) {
        text_copy(out, text_size, text.data());
        return 1;
    }
    return substring_text(s, reference, whole, out);
}

// Replaces a NUL byte within the first length bytes by a blank: a field never written holds
// zero bytes, which would end its text.
void zero_bytes_blank(char* text, int length) {
    // text needs room for length + 1 bytes, as the end mark goes to text[length].
    for (int i = 0; i < length; ++i)
        if (text[i] == '\0') text[i] = ' ';
    text[length] = '\0';
}

// Parses the single form's target description and expression into their compiled form.
string_assignment_code* assignment_compile(transform_state* s) {
    // A fault in the expression is not reported here. It is stored as the last part, of kind
    // part_unknown or part_unjoined, and string_assign shows the message when it reaches that
    // part.
    string_assignment_code* a = code_new<string_assignment_code>(s);
    if (a == nullptr) return nullptr;
    substring_compile(s, s->target_description, &a->target);
    std::string_view e = s->expression;
    size_t at = 0;
    while (at < e.size() && !s->memory_out) {
        string_part part;
        std::string_view rest = e.substr(at);
        if (rest[0] == '"') {
            size_t close = rest.find('"', 1);
            part.text =
                code_text(s, rest.substr(1, close == std::string_view::npos ? close : close - 1));
            at = close == std::string_view::npos ? e.size() : at + close + 1;
        } else if (prefix_is(rest, "str(")) {
            part.kind = part_reference;
            substring_compile(s, rest.substr(3), &part.reference);
            std::string_view arguments[3];
            int count = 0;
            int close = argument_list_split(rest.substr(3), arguments, 3, &count);
            if (close < 0) {
                part.kind = part_unknown;
                code_list_add(s, &a->parts, part);
                break;
            }
            // close counts from the "(", so the three letters before it and the ")" itself are
            // added: for str(ab) close is 3 and at moves by 7.
            at += 3 + static_cast<size_t>(close) + 1;
        } else if (prefix_is(rest, "comma")) {
            part.text = ",";
            at += 5;
        } else if (prefix_is(rest, "space")) {
            // The longer word must be tested before "sp". In the other order "space" would match
            // "sp", at would move by 2, and the remaining "ace" would be taken for a missing "&".
            part.text = " ";
            at += 5;
        } else if (prefix_is(rest, "sp")) {
            part.text = " ";
            at += 2;
        } else {
            part.kind = part_unknown;
            code_list_add(s, &a->parts, part);
            break;
        }
        if (code_list_add(s, &a->parts, part) != 1) break;
        // After a part the expression either ends or goes on with "&". The "&" is skipped without
        // asking for another part, so one at the very end is accepted.
        if (at < e.size()) {
            if (e[at] != '&') {
                string_part unjoined;
                unjoined.kind = part_unjoined;
                code_list_add(s, &a->parts, unjoined);
                break;
            }
            ++at;
        }
    }
    return a;
}

} // namespace

int argument_list_split(std::string_view text, std::string_view* arguments, int capacity,
                        int* count) {
    *count = 0;
    // Only commas outside nested parentheses separate arguments: "(name,2,f(1,3))" gives name, 2
    // and f(1,3) with count 3, and returns 14, the position of the last ")". The list "()" counts
    // as one empty argument.
    if (text.empty() || text[0] != '(') return -1;
    int level = 0;
    size_t start = 1;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(') {
            ++level;
        } else if (c == ')') {
            if (level-- == 0) {
                // count keeps rising after capacity is reached, while further arguments are not
                // stored. This lets substring_compile tell a list of four arguments from one of
                // three.
                if (*count < capacity) arguments[*count] = text.substr(start, i - start);
                ++*count;
                return static_cast<int>(i);
            }
        } else if (c == ',' && level == 0) {
            if (*count < capacity) arguments[*count] = text.substr(start, i - start);
            ++*count;
            start = i + 1;
        }
    }
    return -1;
}

void substring_compile(transform_state* s, std::string_view list, substring_code* out) {
    std::string_view arguments[3];
    int count = 0;
    if (argument_list_split(list, arguments, 3, &count) < 0 || count > 3) {
        out->failure = 1;
        return;
    }
    out->field_name = code_text(s, arguments[0]);
    // The quiet lookup leaves an unknown name to reference_field, which looks again with messages
    // when the reference is used. The name passed is the text from code_text, because arguments[0]
    // is followed by a comma or parenthesis and not by an end mark.
    if (s->data.names != nullptr) out->field = field_find_quiet(&s->data, out->field_name.data());
    if (count >= 2) out->start = unit_compile(s, arguments[1]);
    if (count == 3) out->length = unit_compile(s, arguments[2]);
}

void condition_compile(transform_state* s, expression_unit* u) {
    condition_code* c = code_new<condition_code>(s);
    if (c == nullptr) return;
    u->condition = c;
    std::string_view text = u->text;
    int level = 0;
    size_t relation = std::string_view::npos;
    // The scan starts after the three characters "if(". A ")" that takes the level below 0 closes
    // the condition itself, so a relation sign in the then or else part is not taken for a missing
    // one.
    for (size_t i = 3; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '(') ++level;
        if (ch == ')' && --level < 0) break;
        if (ch == '<' || ch == '=' || ch == '>') {
            relation = i;
            break;
        }
    }
    if (relation == std::string_view::npos) {
        c->failure = 1;
        return;
    }
    size_t length = 1;
    char next = relation + 1 < text.size() ? text[relation + 1] : '\0';
    // A single sign is its own relation code. The two-character signs replace it and set length to
    // 2, so that the right side starts after both characters.
    c->relation = text[relation];
    if (text[relation] == '<' && next == '=') c->relation = relation_less_equal, length = 2;
    if (text[relation] == '<' && next == '>') c->relation = relation_unequal, length = 2;
    if (text[relation] == '>' && next == '=') c->relation = relation_greater_equal, length = 2;
    std::string_view left = text.substr(3, relation - 3);
    size_t right_start = relation + length;
    // In if(x<=3)then(1)else(2) the relation is at 4 and the right side starts at 6. then_at is 7,
    // the then part starts 6 further at 13 and closes at 14, and the else part runs from 20 to its
    // ")" at 21.
    size_t then_at = text.find(")then(", right_start);
    size_t then_close = then_at == std::string_view::npos ? then_at : close_find(text, then_at + 6);
    size_t else_close = std::string_view::npos;
    if (then_close != std::string_view::npos && text.compare(then_close + 1, 5, "else(") == 0)
        else_close = close_find(text, then_close + 6);
    if (else_close == std::string_view::npos) {
        c->failure = 2;
        return;
    }
    std::string_view right = text.substr(right_start, then_at - right_start);
    // The left side alone decides the kind of comparison. After "str(" on the left, the right side
    // is read as a text too; otherwise both sides are compiled as numeric expressions.
    if (left.compare(0, 4, "str(") == 0) {
        c->textual = 1;
        side_compile(s, left, &c->left_literal, &c->left_text, &c->left_reference);
        side_compile(s, right, &c->right_literal, &c->right_text, &c->right_reference);
    } else {
        c->left = unit_compile(s, left);
        c->right = unit_compile(s, right);
    }
    c->then_part = unit_compile(s, text.substr(then_at + 6, then_close - then_at - 6));
    c->else_part = unit_compile(s, text.substr(then_close + 6, else_close - then_close - 6));
}

int condition_run(transform_state* s, const expression_unit* u, double* result) {
    const condition_code* c = u->condition;
    // Failure 1 means that no relation was found, failure 2 that the then or else part is missing
    // or not closed. Sides and parts are compiled only without a failure, so both returns must
    // come before any use of them.
    if (c->failure == 1)
        return evaluation_refuse(s, "\nrelation symbol =<> missing! in %s", u->text.data());
    if (c->failure) return evaluation_refuse(s, "\nSyntax error in %s", u->text.data());
    bool holds;
    if (c->textual) {
        // The conversion is prepared before the sides are read, so that a failure ends the
        // condition before a field is loaded.
        if (conversion_prepare(s) != 1) {
            s->error = 1;
            return -1;
        }
        char left[text_size], right[text_size];
        if (side_text(s, c->left_literal, c->left_text, &c->left_reference, u->text, left) != 1 ||
            side_text(s, c->right_literal, c->right_text, &c->right_reference, u->text, right) != 1)
            return -1;
        int compared = text_compare(s, left, c->relation, right);
        if (compared < 0) {
            s->error = 1;
            return -1;
        }
        holds = compared == 1;
    } else {
        double l = 0, r = 0;
        if (unit_run(s, c->left, &l) != 1 || unit_run(s, c->right, &r) != 1) return -1;
        holds = numbers_relate(l, c->relation, r);
    }
    // Only the chosen part is evaluated, so an error that the other part would raise does not
    // appear.
    return unit_run(s, holds ? c->then_part : c->else_part, result);
}

int text_compare(transform_state* s, const char* left, char relation, const char* right) {
    if (conversion_prepare(s) != 1) return -1;
    int c;
    // The conversion works in place, so it is given copies and the caller's texts stay unchanged.
    // A copy holds at most 255 characters.
    if (s->conversion_state == conversion_loaded) {
        char l[text_size], r[text_size];
        text_copy(l, sizeof l, left);
        text_copy(r, sizeof r, right);
        conversion_apply(s, l);
        conversion_apply(s, r);
        c = strcmp(l, r);
    } else {
        c = strcmp(left, right);
    }
    // Comparing the sign of strcmp's result with 0 carries the relation over: "AB" against "AC" is
    // negative, so relation_less gives 1 and relation_equal gives 0.
    return numbers_relate(c, relation, 0) ? 1 : 0;
}

int pos_run(transform_state* s, const pos_code* p, double* result) {
    int field = reference_field(s, &p->field);
    if (field < 0) return -1;
    char text[text_size + 2];
    if (data_alpha_load(&s->data, s->observation, field, text, text_size) != 1) {
        s->error = 1;
        return -1;
    }
    // The load is limited to text_size bytes, and the buffer is two bytes larger to leave room for
    // this blank. It lets a search for a blank succeed behind the last character: "AB" with the
    // pattern sp gives 3.
    strcat(text, " ");
    double start = 1;
    if (p->field.start != nullptr && unit_run(s, p->field.start, &start) != 1) return -1;
    const char* pattern = p->pattern.data();
    if (strcasecmp(pattern, "sp") == 0 || strcasecmp(pattern, "space") == 0) pattern = " ";
    if (strcasecmp(pattern, "comma") == 0) pattern = ",";
    const int size = static_cast<int>(strlen(text));
    const int first = value_truncate(start, 1, size + 1);
    // The search begins at first, but the result counts from the beginning of the field: in
    // "ABAB", start 2 and pattern "AB" give 3. A start behind the appended blank gives 0, as does
    // a pattern that is not found.
    const char* found = first <= size ? strstr(text + first - 1, pattern) : nullptr;
    *result = found != nullptr ? static_cast<double>(found - text + 1) : 0;
    return 1;
}

int string_target_field(transform_state* s) {
    std::string_view arguments[3];
    int count = 0;
    if (argument_list_split(s->target_description, arguments, 3, &count) < 0 || count > 3 ||
        s->data.names == nullptr)
        return -1;
    char name[text_size];
    // The argument is a view without an end mark, so the lookup gets a terminated copy, cut to 255
    // characters if necessary.
    snprintf(name, sizeof name, "%.*s", static_cast<int>(arguments[0].size()), arguments[0].data());
    return field_find_quiet(&s->data, name);
}

int string_assign(transform_state* s, int32_t j) {
    expression_cache* cache = expression_cache_get(s);
    if (cache == nullptr) return -1;
    // The target and the parts are compiled on the first call and kept in the cache. Calls for
    // further observations only evaluate them.
    if (cache->assignment == nullptr) cache->assignment = assignment_compile(s);
    const string_assignment_code* a = cache->assignment;
    // This must be set before the parts are evaluated, because substring_text loads its fields
    // from s->observation.
    s->observation = j;
    // The check must come before a is used: when memory runs out, assignment_compile can return
    // null or a list that was cut short.
    if (memory_out_check(s) != 1) return -1;
    const std::string_view whole = s->expression;
    if (a->target.failure) {
        return evaluation_message(s, "\nsyntax error in %s", s->target_description);
    }
    const int field = reference_field(s, &a->target);
    if (field < 0) return -1;
    double start = 1, length = 0;
    if (a->target.start != nullptr && unit_run(s, a->target.start, &start) != 1) return -1;
    if (a->target.length != nullptr && unit_run(s, a->target.length, &length) != 1) return -1;

    // The text built; no more of it than a field can hold is kept (a field is never longer
    // than a record).
    static char built[32768];
    // The text is completed before the target is changed, so a part may refer to the target field
    // and still sees its old text. The buffers are static and shared by all calls, so one call
    // must end before another begins.
    size_t built_size = 0;
    auto built_add = [&](std::string_view piece) {
        const size_t n = std::min(piece.size(), sizeof built - built_size);
        memcpy(built + built_size, piece.data(), n);
        built_size += n;
    };
    for (int32_t k = 0; k < a->parts.count; ++k) {
        const string_part& part = a->parts.items[k];
        switch (part.kind) {
        case part_literal:
            built_add(part.text);
            break;
        case part_reference: {
            char text[text_size];
            if (substring_text(s, &part.reference, whole, text) != 1) return -1;
            built_add(text);
            break;
        }
        case part_unknown:
            return evaluation_refuse(s, "\nError in %s", whole.data());
        default:
            return evaluation_refuse(s, "\n& or \" missing in %s", whole.data());
        }
    }

    data_set* d = &s->data;
    const bool file = d->kind == dataset_kind_file;
    const bool table = d->kind == dataset_kind_table && d->positions != nullptr;
    if (!file && !table) return evaluation_refuse(s, "\nCannot save data values!");
    // A protected field keeps its text, as it keeps its numbers.
    if (file && d->types[field][2] == 'P') {
        char message[data_message_size];
        snprintf(message, sizeof message, "Field %.8s is protected!", d->names[field]);
        evaluation_echo_flush(s);
        data_failure_report(4, "DATA SAVE", message);
        s->error = 1;
        return -1;
    }
    // A field is never longer than a record or an edit-field line (at most 32767 bytes).
    static char text[32768];
    const int size = d->lengths[field] < static_cast<int>(sizeof text) - 1
                         ? d->lengths[field]
                         : static_cast<int>(sizeof text) - 1;
    // The blanks matter if the load ends a short text with a zero byte. For "AB" in a field of 5
    // the zero byte is then turned into a blank, the blanks behind it remain, and the text has its
    // full length.
    memset(text, ' ', static_cast<size_t>(size) + 1);
    if (file)
        data_file_text_load(&d->file, j, field, text, static_cast<size_t>(size) + 1);
    else if (data_alpha_load(d, j, field, text, static_cast<size_t>(size) + 1) != 1)
        return s->error = 1, -1;
    zero_bytes_blank(text, size);
    const int first = value_truncate(start, 1, size + 1);
    int count = a->target.length != nullptr ? value_truncate(length, 0, size) : size - first + 1;
    if (count > static_cast<int>(built_size)) count = static_cast<int>(built_size);
    // Only as many characters as were built are replaced, and none beyond the field. In "ABCDE",
    // start 2, length 3 and the built text "xy" give "AxyDE"; start 5 and "xyz" give "ABCDx".
    for (int k = 0; k < count && first - 1 + k < size; ++k)
        text[first - 1 + k] = built[static_cast<size_t>(k)];
    // The whole field is written back, not just the changed characters, which is why its old text
    // had to be loaded first.
    if (file)
        data_file_text_save(&d->file, j, field, text);
    else if (evaluation_echo_flush(s), data_alpha_save(d, j, field, text) != 1)
        return s->error = 1, -1;
    return 1;
}
