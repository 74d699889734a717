// Conditions and strings: if(left relation right)then(a)else(b) with numeric and text
// relations, the function pos(field,[start,]pattern), and the string assignment
// VAR str(field[,start[,length]])=parts TO data.
//
// Relations: "<", "=", ">", "<>", "<=", ">=". A condition whose left side begins with "str("
// compares texts: each side is a literal in double quotes or a substring reference
// str(field[,start[,length]]) of a string field, passed through the code conversion table
// when FILTER names one, and compared byte by byte.
#pragma once
#include "modules/transform/transform.h"

// Relation codes.
constexpr char relation_less = '<';
constexpr char relation_equal = '=';
constexpr char relation_greater = '>';
constexpr char relation_unequal = 'E';
constexpr char relation_less_equal = 'P';
constexpr char relation_greater_equal = 'S';

// Compares two texts byte by byte as unsigned characters (after the code conversion, when a
// table was loaded) by the relation code. Returns 1 (true), 0 (false), or -1 when the code
// conversion file cannot be read (after its message).
int text_compare(transform_state* s, const char* left, char relation, const char* right);

// Writes the text built from the single form's expression into the string target for
// observation j. Returns 1, or -1 after its message: "\n%s is not a string variable!",
// "\nError in %s" for a part that is not a literal, str(...), comma, space or sp, "\n& or \"
// missing in %s" for parts not joined by "&", "\nCannot save data values!" for a data set that
// cannot take texts, or the messages of the field lookup and the evaluation.
int string_assign(transform_state* s, int32_t j);

// The field a string target's description "(field,...)" names, quietly; -1 when none.
int string_target_field(transform_state* s);
