// Symbolic derivatives by text rewriting: the DER command's core. Nothing here touches the
// host; every operation works on texts only.
//
// Inside the rewriting the variable is the marker "@". Texts are bounded: an expression or a
// variable name has at most derivative_text_max characters, and a combination whose two operand
// texts together reach derivative_overflow_limit characters becomes "OVERFLOW(@)", so no
// rewritten text is longer than derivative_result_max characters.
//
// The rewritten texts are kept on a text stack, a block the caller gives: each text is put on its
// top, and each step of the rewriting keeps its result where its work began and drops the rest.
// derivative_stack_size bytes hold the work on any expression, so nothing is taken from the
// allocator; on a smaller stack that has no room for the work the whole derivative is
// "OVERFLOW(@)", never a cut text.
#pragma once
#include <cstddef>
#include <string_view>

constexpr int derivative_text_max = 511;
constexpr int derivative_overflow_limit = 493;
constexpr int derivative_result_max = 497;
constexpr char derivative_marker = '@';
constexpr std::string_view derivative_overflow_text = "OVERFLOW(@)";
constexpr std::string_view derivative_open_missing_text = "*** ( missing! ***";
constexpr std::string_view derivative_close_missing_text = "*** ) missing! ***";

// The deepest recursion of the rewriting: each text it differentiates further is shorter than
// the one it was given, or as long and beginning with the "0" put before a leading sign, whose
// own parts are then shorter: two levels for each character.
constexpr size_t derivative_depth_max = 2 * static_cast<size_t>(derivative_text_max) + 2;

// A stack that holds the work on any expression of derivative_text_max characters: the marked
// expression; on each level of the recursion a text with a "0" put before its sign and the
// derivative of its first part, kept while the second part's is found; and on the deepest level
// the second part's derivative and the texts of its rule (at most eight, each at most an operand
// and a few characters).
constexpr size_t derivative_stack_size =
    static_cast<size_t>(derivative_text_max) +
    derivative_depth_max * (derivative_text_max + 1 + derivative_result_max) +
    derivative_result_max + 8 * (derivative_text_max + 8);

// A stack of texts in a block of the caller's. Texts on it stay where they are until the stack is
// set back below them.
struct text_stack {
    char* bytes = nullptr; // the block
    size_t size = 0;       // its size in bytes
    size_t top = 0;        // bytes in use, from the start of the block
    int full = 0;          // set when a text found no room
};

// What operator_main_find returns when there is no operator position to give.
constexpr int operator_none = -1;
constexpr int operator_open_missing = -2;  // a "(" is missing (depth ends below 0)
constexpr int operator_close_missing = -3; // a ")" is missing (depth ends above 0)

// Returns the precedence level of a text: 1 when a + or - stands at depth 0 (a leading sign
// included), else 2 when a * or / stands at depth 0 or below, else 3 for a ^, else 4.
int text_level(std::string_view text);

// Returns the position of the main operator of a text: the rightmost + or - at depth 0 or
// below that is not the first character, else the rightmost * or /, else the rightmost ^.
// Returns operator_open_missing or operator_close_missing when the parentheses do not balance,
// operator_none when there is no such operator.
int operator_main_find(std::string_view text);

// Returns the text without its enclosing parentheses: while the first "(" is closed only by the
// last ")", both are dropped.
std::string_view parentheses_strip(std::string_view text);

// Writes the text with every whole-operand occurrence of name replaced: one that starts the
// text or follows one of "+-*/^(", and ends the text or is followed by one of "+-*/^)". An
// empty name replaces nothing. Writes at most out_size - 1 characters of it into out and a NUL
// after them (nothing when out_size is 0). Returns the length of the whole replaced text, so that
// a result of out_size or more tells that out holds only its start.
size_t token_replace(std::string_view text, std::string_view name, std::string_view replacement,
                     char* out, size_t out_size);

// The operations below that make a text put it on the stack and return it (or return one of
// their operands, or a constant text). A text that finds no room there is "OVERFLOW(@)", and the
// stack's full is set.

// Returns "(" text ")" when the text's level is level or lower, else the text itself.
std::string_view text_parenthesise(text_stack* stack, std::string_view text, int level);

// The simplifying combinations a+b, a-b, a*b, a/b, a^b and a^2. Each returns
// "OVERFLOW(@)" when its operand texts together have derivative_overflow_limit characters or
// more (text_square counts its one operand).
std::string_view text_add(text_stack* stack, std::string_view a, std::string_view b);
std::string_view text_subtract(text_stack* stack, std::string_view a, std::string_view b);
std::string_view text_multiply(text_stack* stack, std::string_view a, std::string_view b);
std::string_view text_divide(text_stack* stack, std::string_view a, std::string_view b);
std::string_view text_power(text_stack* stack, std::string_view a, std::string_view b);
std::string_view text_square(text_stack* stack, std::string_view a);

// Returns 1 when the text is an integer (an optional sign, then one or more digits), else 0.
int integer_text_is(std::string_view text);

// Returns the decimal text of n - 1 for an integer text n, of any number of digits.
std::string_view integer_text_decrement(text_stack* stack, std::string_view n);

// Returns the derivative, with respect to the marker "@", of a marked text of at most
// derivative_text_max characters (a longer one gives "OVERFLOW(@)", as does a stack without room
// for the work). The result has at most derivative_result_max characters; it lies on the stack
// from the top the stack had, or is a constant text or a part of text. Whatever else the work
// put on the stack is dropped.
std::string_view marked_differentiate(text_stack* stack, std::string_view text);

// Returns the number of bytes a result buffer needs for any expression differentiated with
// respect to a variable of the given length (the terminating NUL included).
size_t derivative_result_size(size_t variable_length);

// Differentiates the expression with respect to the variable: the variable's whole-operand
// occurrences become "@", the marked text is differentiated, and "@" in the result becomes the
// variable again (an "@" written in the expression therefore counts as the variable, and one
// inside a name, as in a@b, as a constant). Writes the NUL-terminated result into out (out_size
// bytes). Returns 1; -1 when the expression or the variable is longer than derivative_text_max
// characters or the variable is empty (out then holds an empty text), or when the result does not
// fit in out (out then holds its start). The work is done on a stack of derivative_stack_size
// bytes of its own, in static storage: one call at a time.
int derivative_expression(const char* expression, const char* variable, char* out, size_t out_size);
