// Collection cases shared by the tests of specifications and the fuzzer's seed corpus.
#pragma once
#include <string>
#include <vector>

#include "fuzz/specs/specs_fuzz_input.h"
#include "host/host_image.h"
#include "kit/frame/specs.h"

// Holds small fields as rows of data, with the result and the entries that collecting them must
// give, so that one row serves two routes. For the tests, specs_case_settings turns a row into
// host settings, and specs_collected reads the global table once a collection has run. For the
// fuzz target, specs_case_fuzz_input packs the capacities, the command line's number and the lines
// into one byte string. The line length comes from the fuzzer's header.
struct specs_case {
    const char* label;
    std::vector<std::string> lines; // control column first; the field has this many lines
    // Counted from 1: in a field of three lines, 3 makes the last line the command line.
    int command = 1;
    int specmax = 400;
    int speclist = 20000;
    // The number of entries, or its negative when room ran out: -2 means two entries were made
    // before the overflow. With none made this is 0, the same as for an empty collection.
    int result = 0;
    std::vector<std::string> expected = {}; // "name|value", or "name" for a null value
    std::vector<const char*> names = {};    // field names of VAR's collection
};

// A field of 40-byte lines, one per case line, that never waits for keys.
inline host_settings specs_case_settings(const specs_case& c) {
    host_settings s;
    s.line_length = specs_fuzz_line_length;
    s.line_count = static_cast<int16_t>(c.lines.size());
    s.specmax = static_cast<int16_t>(c.specmax);
    s.speclist = static_cast<int16_t>(c.speclist);
    s.keys_scripted = 1;
    s.interrupt_check = 0;
    return s;
}

// The collection in table order.
inline std::vector<std::string> specs_collected() {
    std::vector<std::string> out;
    for (int i = 0; i < specs.spec_count; ++i) {
        std::string item = specs.spec_names[i];
        // Keeps a null value apart from an empty one: the first gives "w", the second "w|".
        if (specs.spec_values[i] != nullptr) item += std::string("|") + specs.spec_values[i];
        out.push_back(item);
    }
    return out;
}

inline const std::vector<specs_case>& specs_collect_cases() {
    // The speclist rows follow from the bytes stored. A|1 takes 4, counting a NUL after name and
    // value, and one byte must stay free: two entries need 9, so 8 stops after the first. A top
    // section without *GLOBAL* needs its room before it is dropped, so G=1 raises the need to 13.
    // A continued value A|123 needs 6 + 1 = 7 bytes; the second pass over the line then finds no
    // room, hence -1 with the value complete.
    static const std::vector<specs_case> cases = {
        {.label = "command line wins over the block",
         .lines = {" top A=1", "*..........", " B=2", " CORR X CASES=X", " CASES=Y C=3",
                   "*..........", " D=4"},
         .command = 4,
         .result = 5,
         .expected = {"CASES|X", "B|2", "CASES|X", "CASES|Y", "C|3"}},
        {.label = "global section comes last",
         .lines = {" *GLOBAL* G=1", " H=2", "*..........", " CMD K=3"},
         .command = 4,
         .result = 4,
         .expected = {"K|3", "K|3", "G|1", "H|2"}},
        {.label = "*GLOBAL* on the separator line",
         .lines = {" G=1", "*.......... *GLOBAL*", " CMD K=3"},
         .command = 3,
         .result = 3,
         .expected = {"K|3", "K|3", "G|1"}},
        {.label = "*GLOBAL* in the control column is not global",
         .lines = {"*GLOBAL* G=1", "*..........", " CMD K=3"},
         .command = 3,
         .result = 2,
         .expected = {"K|3", "K|3"}},
        {.label = "section without *GLOBAL* is dropped",
         .lines = {" G=1", "*..........", " CMD K=3"},
         .command = 3,
         .result = 2,
         .expected = {"K|3", "K|3"}},
        {.label = "command in the top section reads no global section",
         .lines = {" *GLOBAL* G=1", " CMD K=3", "*..........", " L=5"},
         .command = 2,
         .result = 3,
         .expected = {"K|3", "G|1", "K|3"}},
        {.label = "separator anywhere in a line, nine dots are none",
         .lines = {" G=1 *GLOBAL*", "x text *.......... B=9", " CMD K=3", "  *......... M=1",
                   "*..........", " N=2"},
         .command = 3,
         .result = 4,
         .expected = {"K|3", "K|3", "M|1", "G|1"}},
        {.label = "P=Q=R gives two",
         .lines = {" CMD P=Q=R"},
         .result = 4,
         .expected = {"P|Q=R", "P=Q|R", "P|Q=R", "P=Q|R"}},
        {.label = "empty names and values",
         .lines = {" CMD =v w= x"},
         .result = 4,
         .expected = {"|v", "w|", "|v", "w|"}},
        {.label = "the label in the control column is no part of a name",
         .lines = {"AX=1"},
         .result = 2,
         .expected = {"X|1", "X|1"}},
        {.label = "continuation appends first words",
         .lines = {" CMD X=ab&", "   cd& more", " ef rest"},
         .result = 2,
         .expected = {"X|abcdef", "X|abcdef"}},
        {.label = "a separate & does not continue",
         .lines = {" CMD V=X &", " Y"},
         .result = 2,
         .expected = {"V|X", "V|X"}},
        {.label = "continuation lines are collected again",
         .lines = {" CMD A=1&", " B=2"},
         .result = 3,
         .expected = {"A|1B=2", "A|1B=2", "B|2"}},
        {.label = "continuation over a blank line and past the last line",
         .lines = {" CMD A=x&", "", " B=y&"},
         .result = 3,
         .expected = {"A|x", "A|x", "B|y"}},
        {.label = "continuation word runs to the end of its line",
         .lines = {" CMD A=&", "  " + std::string(38, 'w')},
         .result = 2,
         .expected = {"A|" + std::string(38, 'w'), "A|" + std::string(38, 'w')}},
        {.label = "specmax 10: the command line's ten are entered twice",
         .lines = {" A=1 B=2 C=3 D=4 E=5 F=6 G=7 H=8 I=9 J=0"},
         .specmax = 10,
         .result = -10,
         .expected = {"A|1", "B|2", "C|3", "D|4", "E|5", "F|6", "G|7", "H|8", "I|9", "J|0"}},
        {.label = "overflow before the first entry is no failure",
         .lines = {" CMD A=1"},
         .specmax = 0,
         .result = 0},
        {.label = "store keeps one byte free: fits",
         .lines = {" CMD A=1"},
         .speclist = 9,
         .result = 2,
         .expected = {"A|1", "A|1"}},
        {.label = "store keeps one byte free: overflows",
         .lines = {" CMD A=1"},
         .speclist = 8,
         .result = -1,
         .expected = {"A|1"}},
        {.label = "dropped global section fits the store",
         .lines = {" G=1", "*..........", " CMD A=1"},
         .command = 3,
         .speclist = 13,
         .result = 2,
         .expected = {"A|1", "A|1"}},
        {.label = "dropped global section overflows the store",
         .lines = {" G=1", "*..........", " CMD A=1"},
         .command = 3,
         .speclist = 12,
         .result = -2,
         .expected = {"A|1", "A|1"}},
        {.label = "continuation word without room",
         .lines = {" CMD A=1&", " 23"},
         .speclist = 6,
         .result = -1,
         .expected = {"A|1"}},
        {.label = "continuation word with room",
         .lines = {" CMD A=1&", " 23"},
         .speclist = 7,
         .result = -1,
         .expected = {"A|123"}},
    };
    return cases;
}

// Field names go in first, then what follows a slash between blanks, once for the command line and
// again with its block. The first row thus gives three names, P|1 twice and Q|2, 6 in all; Z=X+Y
// before the slash is not taken for a specification.
inline const std::vector<specs_case>& specs_var_cases() {
    // In the overflow row two names raise speclist from 0 to 18 bytes. A name of eight letters
    // takes 9 with its NUL and one byte must stay free, so the second does not fit.
    static const std::vector<specs_case> cases = {
        {.label = "fields first, command line after \" / \"",
         .lines = {" VAR Z=X+Y TO D / P=1", " Q=2"},
         .result = 6,
         .expected = {"X", "LONGNAME", "Y", "P|1", "P|1", "Q|2"},
         .names = {"X       ", "LONGNAME", "Y"}},
        {.label = "command line without \" / \" gives none",
         .lines = {" VAR Z=X+Y TO D", " Q=2"},
         .result = 2,
         .expected = {"A", "Q|2"},
         .names = {"A"}},
        {.label = "a slash glued to a word is no mark", .lines = {" VAR Z=1 /P=1"}, .result = 0},
        {.label = "field names overflow the store",
         .lines = {" VAR Z TO D"},
         .speclist = 0,
         .result = -1,
         .expected = {"ABCDEFGH"},
         .names = {"ABCDEFGH", "IJKLMNOP"}},
    };
    return cases;
}

// The fuzzer input of a case.
inline std::string specs_case_fuzz_input(const specs_case& c) {
    specs_fuzz_head head;
    head.specmax = static_cast<int16_t>(c.specmax);
    head.speclist = static_cast<uint16_t>(c.speclist);
    head.command = static_cast<uint8_t>(c.command);
    // Just the number of names is passed on; the names themselves and the expected results are not
    // part of the input.
    head.var_names = static_cast<uint8_t>(c.names.size());
    return specs_fuzz_encode(head, c.lines);
}
