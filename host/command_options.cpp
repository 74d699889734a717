// One parser for the options of the velmo subcommands.
#include "host/command_options.h"

#include <cerrno>
#include <cstdlib>

// Walks a subcommand's command line against its option table and passes options and plain words to
// the caller's take function in order. command_options_parse separates names from values and
// checks kinds; command_number_parse checks number values. Words go to take as they are reached,
// so those before a refused one have already been taken.
int command_number_parse(const char* text, long low, long high, long* value) {
    if (*text == '\0') return -1;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return -1;
    *value = v;
    return 1;
}

int command_options_parse(int argc, char** argv, std::span<const command_option> options,
                          unsigned allowed, const command_option_texts& texts,
                          command_option_take take, void* context, std::string* message) {
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view word = argv[i];
        // Only the first "--" is swallowed; a later one reaches take as a plain word.
        if (texts.dash_dash_ends_options && !options_end && word == "--") {
            options_end = true;
            continue;
        }
        if (options_end || word.size() < 2 || word.substr(0, 2) != "--") {
            if (take(context, nullptr, argv[i], 0, message) != 1) return -1;
            continue;
        }
        std::string_view name = word;
        const char* value = nullptr;
        size_t equals = word.find('=');
        // Splits at the first "=", so "--out=a=b" gives the value "a=b", and "--out=" gives an
        // empty value, which still counts as given.
        if (equals != std::string_view::npos) {
            name = word.substr(0, equals);
            value = argv[i] + equals + 1;
        }
        const command_option* option = nullptr;
        // An option outside the allowed set is reported as unknown, just like one missing from the
        // table. If a name occurs twice, the last allowed entry wins.
        for (const command_option& o : options)
            if (o.name == name && (allowed & command_option_bit(o.id)) != 0) option = &o;
        const std::string named(name);
        if (option == nullptr) {
            *message = "unknown option " + std::string(texts.unknown_quote) + named +
                       std::string(texts.unknown_quote) + " " + std::string(texts.help);
            return -1;
        }
        if (option->kind != command_option_flag && value == nullptr) {
            if (i + 1 >= argc) {
                *message = "option " + named + " " + std::string(texts.value_missing);
                return -1;
            }
            // The next word is consumed whatever it looks like, so in "--out --help" the value is
            // "--help".
            value = argv[++i];
        } else if (option->kind == command_option_flag && value != nullptr) {
            *message = "option " + named + " takes no value";
            return -1;
        }
        // Stays 0 for flags and text options, which take receives without a number.
        long number = 0;
        if (option->kind == command_option_number &&
            command_number_parse(value, option->low, option->high, &number) != 1) {
            *message = "option " + named + " wants a number from " + std::to_string(option->low) +
                       " to " + std::to_string(option->high) + ", not " +
                       std::string(texts.number_quote) + value + std::string(texts.number_quote);
            return -1;
        }
        if (take(context, option, value, number, message) != 1) return -1;
    }
    return 1;
}
