// The options of the velmo subcommands: each subcommand describes its options in a table, and
// one parser walks the command line against it.
#pragma once
#include <span>
#include <string>
#include <string_view>

// What an option takes.
enum command_option_kind {
    command_option_flag,   // nothing: --help
    command_option_text,   // a value: --out FILE or --out=FILE
    command_option_number, // a decimal number in low..high
};

// One option: its name ("--out"), the caller's id for it (below 32), what it takes, and the
// range of a number.
struct command_option {
    std::string_view name;
    int id;
    command_option_kind kind;
    long low = 0;
    long high = 0;
};

// How a subcommand words the parser's refusals, and whether "--" ends its options.
//   "unknown option " unknown_quote NAME unknown_quote " " help
//   "option NAME " value_missing
//   "option NAME takes no value"
//   "option NAME wants a number from LOW to HIGH, not " number_quote VALUE number_quote
struct command_option_texts {
    std::string_view help;
    std::string_view unknown_quote;
    std::string_view value_missing;
    std::string_view number_quote;
    bool dash_dash_ends_options = false;
};

// Takes one word of the command line: an option of the table with its value (nullptr for a
// flag) and, for a number, the number; or, with option nullptr, a word that is no option.
// Returns 1, or -1 with *message set to stop the parse.
using command_option_take = int (*)(void* context, const command_option* option, const char* value,
                                    long number, std::string* message);

// Walks argc words of argv in order, handing each to take. A word beginning with "--" is an
// option, its value either after "=" or the next word; only the options of the table whose id
// bit is set in allowed are known. Returns 1, or -1 with *message set when an option is unknown,
// lacks its value, has one it does not take, or has a number out of its range, or when take
// refused a word.
int command_options_parse(int argc, char** argv, std::span<const command_option> options,
                          unsigned allowed, const command_option_texts& texts,
                          command_option_take take, void* context, std::string* message);

// Parses a whole decimal number in low..high. Returns 1 with *value set, or -1.
int command_number_parse(const char* text, long low, long high, long* value);

// The bit of an option id in the allowed set of command_options_parse.
constexpr unsigned command_option_bit(int id) {
    return 1u << id;
}

// Every option of a table allowed.
constexpr unsigned command_options_all = ~0u;
