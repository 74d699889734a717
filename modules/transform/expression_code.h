// The compiled form of expression texts. A text is scanned once, left to right, into a list of
// steps over the 14 operand slots of one evaluation, in the order in which reading the text
// meets them: token values, parenthesised parts and arguments (each a compiled text of its
// own), lag brackets, function calls, combinations of two slots, and the failures the text
// holds at the point where reading meets them. Running the steps is then the evaluation, with
// every value, message and side effect in the same order as reading the text each time.
//
// The compiled texts live in the run's arena (kit/frame/memory_arena.h), taken from the kit's
// allocation, and are released with it at the end of the run; the texts built while the pass
// runs (user-defined function bodies and loop bodies after substitution, and the compiled form
// of those the cache does not keep) go to a second arena that each evaluation gives back as it
// ends. When either runs out the evaluation fails as at any other error, after "\nNot enough
// memory!", and the run ends (memory_out in the state stays set, see memory_out_check). Every text
// in an arena has a zero byte after it, so that its data() is a C text.
//
// Only the modules/transform sources use this header.
#pragma once
#include <cstdint>
#include <new>
#include <string_view>

#include "kit/frame/memory_arena.h"
#include "modules/transform/transform.h"

constexpr int expression_slots = 14;         // operand slots of one evaluation
constexpr int expression_text_max = 255;     // characters of a text that can be evaluated
constexpr int expression_nesting_max = 1200; // evaluations one inside the other
constexpr char slot_reference_mark = '\376'; // the byte 254 that starts an editorial reference

// Failures found while scanning a text; each has its message, shown with the text.
enum scan_failure : int32_t {
    failure_syntax,            // "\nsyntax error in %s"
    failure_arguments_missing, // "\nArguments missing in %s"
    failure_close_missing,     // "\n) is missing in %s"
    failure_arguments_many,    // "\nToo many arguments in %s"
    failure_open_missing,      // "\n( missing in %s"
    failure_too_long,          // "\nExpression longer than 255 characters: %s"
};

enum step_code : uint8_t {
    step_number,  // slot := number
    step_name,    // slot := value of names[index], negated when negate
    step_part,    // slot := value of parts[index]
    step_lag,     // pending lag := value of parts[index], truncated toward zero to 16 bits
    step_one,     // slot := functions[index] of slot, negated when negate
    step_many,    // slot := functions[index] of slots slot .. slot + count - 1, negated
    step_pos,     // slot := the pos function positions[index]
    step_combine, // slot := slot oper slot + 1
    step_fail,    // the failure index: message, error flag, end
};

struct expression_step {
    uint8_t code = 0;
    uint8_t slot = 0;
    uint8_t count = 0;
    uint8_t negate = 0;
    char oper = 0;
    int32_t index = 0;
    double number = 0;
};

// How a name token is looked up. The rules that do not depend on the observation are settled
// when the text is compiled.
enum name_kind : uint8_t {
    name_plain,  // specifications and fields (a pending lag makes it a lagged field)
    name_slot,   // byte 254 and a slot number: an editorial stack value
    name_indata, // Dk:FIELD: a field of an INDATA set
};

// A list of compiled pieces in an arena: count of capacity items in use.
template <typename T> struct code_list {
    T* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

struct name_code {
    std::string_view name = "";
    uint8_t kind = name_plain;
    int slot = -1;                     // name_slot: the slot, -1 when the number is not a slot
    int indata = 0;                    // name_indata: k as written
    int indata_field = -1;             // name_indata: the field in set k, -1 when absent
    std::string_view indata_name = ""; // name_indata: the field name after ":"
    int field = -1; // the field of the data set by that name (quiet lookup), or -1
    int entry = -1; // the first name table entry of exactly this name, or -1
};

// Built-in functions.
enum builtin_function : int8_t {
    builtin_none = -1,
    builtin_sqr,
    builtin_log,
    builtin_exp,
    builtin_sin,
    builtin_cos,
    builtin_tan,
    builtin_arctan,
    builtin_arcsin,
    builtin_arccos,
    builtin_abs,
    builtin_int,
    builtin_sgn,
    builtin_ind,
    builtin_probit,
    builtin_rnd,
    builtin_max,
    builtin_min,
    builtin_binomial,
};

struct function_code {
    std::string_view name = "";    // as written, without a leading "-"
    int8_t builtin = builtin_none; // for the number of arguments at the call
    int user_entry = -1;           // the user-defined function's entry, -1 when none
};

struct expression_unit;

// A substring reference str(field[,start[,length]]).
struct substring_code {
    std::string_view field_name = "";
    int field = -1;                    // quiet lookup, -1 when absent
    expression_unit* start = nullptr;  // null: 1
    expression_unit* length = nullptr; // null: to the end of the field
    int failure = 0;                   // 1: the argument list is malformed ("\nsyntax error in %s")
};

// pos(field,pattern) or pos(field,start,pattern).
struct pos_code {
    substring_code field; // only field_name, field and start are used
    std::string_view pattern = "";
};

// if(left relation right)then(a)else(b).
struct condition_code {
    int failure = 0; // 0, or 1 relation missing, 2 syntax error (shown with the whole text)
    char relation = '=';
    int textual = 0; // the left side begins with "str(": the comparison is textual
    expression_unit* left = nullptr;
    expression_unit* right = nullptr;
    int left_literal = 0, right_literal = 0;
    std::string_view left_text = "", right_text = ""; // literals
    substring_code left_reference, right_reference;
    expression_unit* then_part = nullptr;
    expression_unit* else_part = nullptr;
};

// The operations of a repeated operation.
enum loop_operation : int8_t {
    loop_bad,
    loop_max,
    loop_maxi,
    loop_min,
    loop_mini,
    loop_sum,
    loop_product,
    loop_term,
};

// for(i=a)to(b)[term(t=s)]operation(e).
struct loop_code {
    int failure = 0; // 1: syntax error found before anything is evaluated
    std::string_view index_name = "";
    expression_unit* start = nullptr;
    expression_unit* end = nullptr;
    int running_term = 0;
    std::string_view term_name = "";
    expression_unit* term_start = nullptr; // null: 0
    int8_t operation = loop_bad;
    std::string_view body = ""; // e as written
};

// One part of a string assignment's expression.
enum string_part_kind : uint8_t {
    part_literal,   // a literal, "comma", "space" or "sp": text
    part_reference, // str(...)
    part_unknown,   // not one of these: "\nError in %s"
    part_unjoined,  // not followed by "&" or the end: "\n& or \" missing in %s"
};

struct string_part {
    uint8_t kind = part_literal;
    std::string_view text = "";
    substring_code reference;
};

// The single form's str(field[,start[,length]])=parts: the target and the parts in order (the
// parts end at the first that is not understood).
struct string_assignment_code {
    substring_code target;
    code_list<string_part> parts;
};

enum unit_kind : uint8_t { unit_scan, unit_condition, unit_loop };

// One compiled text.
struct expression_unit {
    uint8_t kind = unit_scan;
    std::string_view text = "";
    code_list<expression_step> steps;
    code_list<expression_unit*> parts;
    code_list<name_code> names;
    code_list<function_code> functions;
    code_list<pos_code*> positions;
    condition_code* condition = nullptr;
    loop_code* loop = nullptr;
    expression_unit* next_text = nullptr; // the cache of texts: the next unit of its bucket
};

constexpr int expression_cache_texts_max = 4096;
constexpr int expression_cache_buckets = 1024; // of the cache of texts (a power of two)

// The compiled text of a name table entry, and for a user-defined function's entry the
// compiled form of its body as the last call found it: the body with its parameters replaced
// by the references of the slots from call_depth on, which the same call at the same depth of
// the editorial stack (a loop's every step) finds again without building the text.
struct entry_code {
    expression_unit* unit = nullptr;
    const expression_unit* call = nullptr; // kept in the cache of texts, or nullptr
    int call_depth = -1;                   // the stack's count the call found
    int call_count = 0;                    // its number of arguments
};

// Compiled texts kept for the run: one per name table entry, and those built at run time
// (user-defined function bodies and loop bodies after substitution) by their text.
struct expression_cache {
    memory_arena code;              // the compiled texts kept for the run
    memory_arena scratch;           // texts of one evaluation, given back as it ends
    memory_arena* target = nullptr; // where unit_compile puts what it makes (code: nullptr)
    entry_code* entries = nullptr;  // per name table entry (a block of its own)
    int entry_count = 0;
    expression_unit* texts[expression_cache_buckets] = {}; // by their text's hash
    int text_count = 0;
    string_assignment_code* assignment = nullptr;
    expression_unit* command = nullptr; // the single form's expression
};

// The run's cache, made at its first use in a block of the bounded allocation. Returns it, or
// nullptr after "\nNot enough memory!" with the error flag set.
expression_cache* expression_cache_get(transform_state* s);

// Releases the cache, if there is one.
void expression_cache_release(transform_state* s);

// Takes size zero-filled bytes from the arena compiled texts go to now. Returns them, or
// nullptr after "\nNot enough memory!" (expression_memory_out).
void* code_allocate(transform_state* s, size_t size);

// Copies a text into that arena, with a zero byte after it. Returns the copy (empty when text
// is), or an empty text after "\nNot enough memory!".
std::string_view code_text(transform_state* s, std::string_view text);

// Makes a record of type T (its members' initial values) in that arena. Returns it, or nullptr
// after "\nNot enough memory!". The records of the compiled texts need no destruction.
template <typename T> T* code_new(transform_state* s) {
    void* block = code_allocate(s, sizeof(T));
    return block != nullptr ? new (block) T() : nullptr;
}

// Adds item at the end of a list in that arena. Returns 1, or -1 after "\nNot enough
// memory!".
template <typename T> int code_list_add(transform_state* s, code_list<T>* list, const T& item) {
    if (list->count == list->capacity) {
        const int32_t capacity = list->capacity == 0 ? 4 : 2 * list->capacity;
        auto* items = static_cast<T*>(code_allocate(s, sizeof(T) * static_cast<size_t>(capacity)));
        if (items == nullptr) return -1;
        for (int32_t i = 0; i < list->count; ++i)
            items[i] = list->items[i];
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = item;
    return 1;
}

// Takes size zero-filled bytes of the evaluation's scratch arena (given back by the mark its
// caller took). Returns them, or nullptr after "\nNot enough memory!".
void* scratch_allocate(transform_state* s, size_t size);

// Memory has run out for compiled or built texts: shows "\nNot enough memory!" (in the
// shadow "1", with a key wait) the first time, sets the error flag and memory_out, and makes
// the run end once the evaluation has unwound. Returns -1.
int expression_memory_out(transform_state* s);

// Whether the compiled texts can be run: a unit that memory did not suffice for is never
// run, so each evaluation looks at memory_out before it takes its compiled text (and nested
// units are reached only from there). Returns 1, or -1 with the error flag set when memory has
// run out in this run.
inline int memory_out_check(transform_state* s) {
    if (!s->memory_out) return 1;
    s->error = 1;
    return -1;
}

// Compiles text (of any length: a longer one than expression_text_max compiles to its
// failure). Returns the unit, or nullptr after "\nNot enough memory!".
expression_unit* unit_compile(transform_state* s, std::string_view text);

// Runs a compiled text for the current observation. Returns 1 with *result, or -1 with the
// error flag set.
int unit_run(transform_state* s, const expression_unit* u, double* result);

// The compiled form of a text built at run time: the cache's, or compiled now and kept in the
// cache while it has room, else compiled into the evaluation's scratch arena (valid until the
// caller's mark of it is released to). Returns it, or nullptr after "\nNot enough memory!".
// *kept (when given) tells whether the unit is the cache's, for the rest of the run.
const expression_unit* text_unit(transform_state* s, std::string_view text, int* kept = nullptr);

// Evaluates a text built at run time through the cache of texts. Returns as unit_run.
int text_run(transform_state* s, std::string_view text, double* result);

// Splits an argument list (the text from its "(" on) at the commas outside inner parentheses,
// up to the ")" that closes it, into at most capacity arguments (*count counts them all, also
// those beyond). Returns the position of that ")" in the text, or -1 when there is none.
int argument_list_split(std::string_view text, std::string_view* arguments, int capacity,
                        int* count);

// Fills a substring reference from its argument list text (from the "(").
void substring_compile(transform_state* s, std::string_view list, substring_code* out);

// Compiles a condition (text beginning with "if(") and a repeated operation ("for(").
void condition_compile(transform_state* s, expression_unit* u);
void loop_compile(transform_state* s, expression_unit* u);

// Runs them.
int condition_run(transform_state* s, const expression_unit* u, double* result);
int loop_run(transform_state* s, const expression_unit* u, double* result);
int pos_run(transform_state* s, const pos_code* p, double* result);

// Truncates toward zero into [low, high]; NaN gives 0.
int32_t value_truncate(double x, int32_t low, int32_t high);
