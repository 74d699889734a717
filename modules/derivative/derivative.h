// Symbolic derivatives by text rewriting: the DER command's core. Nothing here touches the
// host; every operation works on texts only.
//
// Inside the rewriting the variable is the marker "@". Texts are bounded: an expression or a
// variable name has at most derivative_text_max characters, and a combination whose two operand
// texts together reach derivative_overflow_limit characters becomes "OVERFLOW(@)", so no
// rewritten text is longer than derivative_result_max characters.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

constexpr int derivative_text_max = 511;
constexpr int derivative_overflow_limit = 493;
constexpr int derivative_result_max = 497;
constexpr char derivative_marker = '@';
constexpr std::string_view derivative_overflow_text = "OVERFLOW(@)";
constexpr std::string_view derivative_open_missing_text = "*** ( missing! ***";
constexpr std::string_view derivative_close_missing_text = "*** ) missing! ***";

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

// Returns the text with every whole-operand occurrence of name replaced: one that starts the
// text or follows one of "+-*/^(", and ends the text or is followed by one of "+-*/^)". An
// empty name replaces nothing.
std::string token_replace(std::string_view text, std::string_view name,
                          std::string_view replacement);

// Returns "(" text ")" when the text's level is level or lower, else the text itself.
std::string text_parenthesise(std::string_view text, int level);

// The simplifying combinations a+b, a-b, a*b, a/b, a^b and a^2. Each returns
// "OVERFLOW(@)" when its operand texts together have derivative_overflow_limit characters or
// more (text_square counts its one operand).
std::string text_add(std::string_view a, std::string_view b);
std::string text_subtract(std::string_view a, std::string_view b);
std::string text_multiply(std::string_view a, std::string_view b);
std::string text_divide(std::string_view a, std::string_view b);
std::string text_power(std::string_view a, std::string_view b);
std::string text_square(std::string_view a);

// Returns 1 when the text is an integer (an optional sign, then one or more digits), else 0.
int integer_text_is(std::string_view text);

// Returns the decimal text of n - 1 for an integer text n, of any number of digits.
std::string integer_text_decrement(std::string_view n);

// Returns the derivative, with respect to the marker "@", of a marked text of at most
// derivative_text_max characters (a longer one gives "OVERFLOW(@)"). The result has at most
// derivative_result_max characters.
std::string marked_differentiate(std::string_view text);

// Returns the number of bytes a result buffer needs for any expression differentiated with
// respect to a variable of the given length (the terminating NUL included).
size_t derivative_result_size(size_t variable_length);

// Differentiates the expression with respect to the variable: the variable's whole-operand
// occurrences become "@", the marked text is differentiated, and "@" in the result becomes the
// variable again (an "@" written in the expression therefore counts as the variable, and one
// inside a name, as in a@b, as a constant). Writes the NUL-terminated result into out (out_size
// bytes). Returns 1; -1 when the expression or the variable is longer than derivative_text_max
// characters or the variable is empty (out then holds an empty text), or when the result does not
// fit in out (out then holds its start).
int derivative_expression(const char* expression, const char* variable, char* out, size_t out_size);
