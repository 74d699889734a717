// The compiled form of expression texts. A text is scanned once, left to right, into a list of
// steps over the 14 operand slots of one evaluation, in the order in which reading the text
// meets them: token values, parenthesised parts and arguments (each a compiled text of its
// own), lag brackets, function calls, combinations of two slots, and the failures the text
// holds at the point where reading meets them. Running the steps is then the evaluation, with
// every value, message and side effect in the same order as reading the text each time.
//
// Only the modules/transform sources use this header.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

struct name_code {
    std::string name;
    uint8_t kind = name_plain;
    int slot = -1;           // name_slot: the slot, -1 when the number is not a slot
    int indata = 0;          // name_indata: k as written
    int indata_field = -1;   // name_indata: the field in set k, -1 when absent
    std::string indata_name; // name_indata: the field name after ":"
    int field = -1;          // the field of the data set by that name (quiet lookup), or -1
    int entry = -1;          // the first name table entry of exactly this name, or -1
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
    std::string name;              // as written, without a leading "-"
    int8_t builtin = builtin_none; // for the number of arguments at the call
    int user_entry = -1;           // the user-defined function's entry, -1 when none
};

struct expression_unit;

// A substring reference str(field[,start[,length]]).
struct substring_code {
    std::string field_name;
    int field = -1;                          // quiet lookup, -1 when absent
    std::unique_ptr<expression_unit> start;  // null: 1
    std::unique_ptr<expression_unit> length; // null: to the end of the field
    int failure = 0; // 1: the argument list is malformed ("\nsyntax error in %s")
};

// pos(field,pattern) or pos(field,start,pattern).
struct pos_code {
    substring_code field; // only field_name, field and start are used
    std::string pattern;
};

// if(left relation right)then(a)else(b).
struct condition_code {
    int failure = 0; // 0, or 1 relation missing, 2 syntax error (shown with the whole text)
    char relation = '=';
    int textual = 0; // the left side begins with "str(": the comparison is textual
    std::unique_ptr<expression_unit> left, right;
    int left_literal = 0, right_literal = 0;
    std::string left_text, right_text; // literals
    substring_code left_reference, right_reference;
    std::unique_ptr<expression_unit> then_part, else_part;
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
    std::string index_name;
    std::unique_ptr<expression_unit> start, end;
    int running_term = 0;
    std::string term_name;
    std::unique_ptr<expression_unit> term_start; // null: 0
    int8_t operation = loop_bad;
    std::string body; // e as written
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
    std::string text;
    substring_code reference;
};

// The single form's str(field[,start[,length]])=parts: the target and the parts in order (the
// parts end at the first that is not understood).
struct string_assignment_code {
    substring_code target;
    std::vector<string_part> parts;
};

enum unit_kind : uint8_t { unit_scan, unit_condition, unit_loop };

// One compiled text.
struct expression_unit {
    uint8_t kind = unit_scan;
    std::string text;
    std::vector<expression_step> steps;
    std::vector<std::unique_ptr<expression_unit>> parts;
    std::vector<name_code> names;
    std::vector<function_code> functions;
    std::vector<std::unique_ptr<pos_code>> positions;
    std::unique_ptr<condition_code> condition;
    std::unique_ptr<loop_code> loop;
};

// Compiled texts kept for the run: one per name table entry, and those built at run time
// (user-defined function bodies and loop bodies after substitution) by their text.
struct expression_cache {
    std::vector<std::unique_ptr<expression_unit>> entries;
    std::unordered_map<std::string, std::unique_ptr<expression_unit>> texts;
    std::unique_ptr<string_assignment_code> assignment;
    std::unique_ptr<expression_unit> command; // the single form's expression
};

constexpr size_t expression_cache_texts_max = 4096;

// The run's cache, made at its first use in a block of the bounded allocation. Returns it, or
// nullptr after "\nNot enough memory!" with the error flag set.
expression_cache* expression_cache_get(transform_state* s);

// Releases the cache, if there is one.
void expression_cache_release(transform_state* s);

// Compiles text (of any length: a longer one than expression_text_max compiles to its
// failure).
std::unique_ptr<expression_unit> unit_compile(transform_state* s, std::string_view text);

// Runs a compiled text for the current observation. Returns 1 with *result, or -1 with the
// error flag set.
int unit_run(transform_state* s, const expression_unit* u, double* result);

// Evaluates a text built at run time through the cache of texts. Returns as unit_run.
int text_run(transform_state* s, const std::string& text, double* result);

// Splits an argument list (the text from its "(" on) at the commas outside inner parentheses,
// up to the ")" that closes it. Returns the position of that ")" in the text, or -1 when there
// is none.
int argument_list_split(std::string_view text, std::vector<std::string_view>* arguments);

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
