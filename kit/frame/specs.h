// Specifications: the name=value items of a command's block and of the global section,
// collected into one table and looked up by name.
#pragma once
#include <climits>
#include <cstdint>

// VAR's collection: bounds of its enlarged capacities, and the room kept beyond them for the
// names VAR adds after collecting ("MISSING", "ORDER", "N").
constexpr int spec_var_entries_max = 8192;
constexpr int spec_var_store_max = 65535;
constexpr int spec_reserve_entries = 3;
constexpr int spec_reserve_bytes = 15;

// Specification tables of the run. Entry i of the tables points into the text store: its
// name, its value (null for the field names of VAR's collection) and its shadow characters
// (null when its line has no shadow line). The tables live from spec_collect to the end.
struct spec_tables {
    int16_t spec_count = 0;
    char** spec_names = nullptr;
    char** spec_values = nullptr;
    char** spec_shadows = nullptr;
    double* spec_numbers = nullptr; // at the module's disposal; the kit does not fill it
    char** spec_saved = nullptr;    // VAR's own table of pointers (VAR's collection only)
    char* spec_store = nullptr;     // the text store, NUL-terminated texts one after the other
    int specmax = 0;                // entry limit of this collection
    int speclist = 0;               // byte limit of the text store
    int store_used = 0;             // bytes of the store in use
    int entries_room = 0;           // entries allocated (the limit, plus the reserve for VAR)
    int store_room = 0;             // bytes allocated (the limit, plus the reserve for VAR)
};

extern spec_tables specs;

// Tells the next collections where the command's results begin (its output line; 0: nowhere).
// When that line lies below the command line, the scan of the command's block ends with it:
// the lines down to the output line are the user's and count (a specification written on the
// output line itself is read before the results replace it), while the lines after it hold
// what the same command wrote there before (a report full of "=") and do not. A module calls
// it before collecting.
void spec_results_line_set(int line);

// Collects the specifications of the command on line c: line c, the lines of its block
// between the nearest separator lines ("*.........."), then the global section when the
// block has a separator above it and the section holds "*GLOBAL*"; the block's scan ends with
// the results line (spec_results_line_set) when it lies below line c. Returns spec_count; a
// negative count when the entries (specmax) or the text store (speclist) overflowed, 0 when
// that happened before the first one was stored; spec_collect_no_memory after "\nNot enough
// memory for specifications!" and a key.
int spec_collect(int c);

// spec_collect's result when the tables could not be had (the message is shown already).
constexpr int spec_collect_no_memory = INT_MIN;

// As spec_collect; an overflow also shows "\nTo many specifications!" and waits for a key.
int spec_collect_reported(int c);

// VAR's collection: the limits grow by the n field names (specmax + n up to 8192, speclist +
// 9n up to 65535, also in host_link), the names (at most 8 characters each, trailing blanks
// removed) are entered first with null values, and on line c only the text after the first
// " / " is searched. Results as spec_collect.
int spec_collect_var(int c, const char* const* names, int n);

// As spec_collect_var; an overflow also shows "\nToo many active variables +
// specifications (specmax=%d)", "\nor too much text in specifications (speclist=%d)" and waits
// for a key.
int spec_collect_var_reported(int c, const char* const* names, int n);

// Adds a name with a null value after the collection, into the room kept beyond the limits.
// Returns its index, or -1 when the tables or the store are full.
int spec_name_add(const char* name);

// Returns the index of the first specification named exactly name, or -1.
int spec_find(const char* name);

// Returns the value of the first specification named exactly name that has a value (VAR's
// field names have none), or nullptr.
const char* spec_value_find(const char* name);

// Returns the index of the first specification whose name begins with text, or -1.
int spec_find_prefix(const char* text);

// Releases the tables and the store and empties the collection.
void spec_release();
