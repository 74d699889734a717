// The VAR run a fuzz target evaluates its input in: a data file D.SVO in a scratch directory
// (A, B, N1 and the string field NAME, four observations), an in-memory host whose edit field
// holds the command line and the input's specification lines, and a stand-in for the external
// function programs. Loops are bounded so that no input runs for long.
//
// Input: byte 0 chooses the observation (bits 0-1, plus 1), the form (bit 2: the single form
// "VAR A=1 TO D", else the list form "VAR A TO D") and whether each block of the compiled texts
// is a chunk of its own (bit 3); then the expression text up to the first newline; then the
// specification lines, one per newline (at most 40 of them, each cut at 100 characters). In lines
// naming INDATA or FILTER, "/" and "\" are dropped, so that no input opens files outside the
// scratch directory.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/host_image.h"
#include "kit/frame/host_link.h"
#include "kit/frame/specs.h"
#include "modules/transform/expression.h"
#include "modules/transform/transform_command.h"
#include "platform/host_memory.h"
#include "tests/support/data_files.h"

constexpr int transform_fuzz_lines = 40;
constexpr int transform_fuzz_line_length = 101;

// Stops the run when a rule was broken.
inline void transform_fuzz_require(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "VAR evaluation: %s\n", what);
    abort();
}

// The stand-in for function programs: FN gives the sum of its arguments, others fail.
inline int transform_fuzz_external(transform_state* s, const char* name, const double* x, int k,
                                   double* result) {
    if (strcmp(name, "FN") != 0) {
        s->error = 1;
        return -1;
    }
    double sum = 0;
    for (int i = 0; i < k; ++i)
        sum += x[i];
    *result = sum;
    return 1;
}

inline std::string transform_fuzz_directory;

inline void transform_fuzz_cleanup() {
    if (transform_fuzz_directory.empty()) return;
    unlink((transform_fuzz_directory + "D.SVO").c_str());
    rmdir(transform_fuzz_directory.c_str());
}

// The host image, made at the first call with the scratch directory and its data file.
inline host_image* transform_fuzz_image() {
    static host_image image;
    static bool made = false;
    if (!made) {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/velmo-fuzz-var-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        transform_fuzz_directory = pattern + "/";
        atexit(transform_fuzz_cleanup);
        file_bytes_write(
            transform_fuzz_directory + "D.SVO",
            data_file_bytes({{"A", "8A  "}, {"B", "8A  "}, {"N1", "2A  "}, {"NAME", "SA  ", 6}},
                            {{1.5, 2.0, 3, "ABC DE"},
                             {-2, 4.0, 5, "X,Y"},
                             {3, 0.0, 7, "HELLOS"},
                             {MISSING_VALUE, 8.0, 9, "abc"}},
                            {8, 4, 4, 16}));
        host_settings s;
        s.line_length = transform_fuzz_line_length;
        s.line_count = transform_fuzz_lines + 1;
        s.data_directory = transform_fuzz_directory;
        s.system_directory = transform_fuzz_directory;
        s.keys_scripted = 1;
        s.interrupt_check = 0;
        if (host_image_create(s, 0, &image) != 1) abort();
        made = true;
    }
    host_memory_use(&image.memory);
    reinterpret_cast<host_block_header*>(image.memory.base)->echo = 0;
    return &image;
}

// Splits an input into the flags, the expression and the specification lines.
struct transform_fuzz_input {
    int observation = 1;
    int single = 0;
    // Every block of the compiled texts a chunk of its own, so that the sanitizer sees a block
    // overrun (within a chunk it would not); the values are the same either way.
    int block_chunks = 0;
    std::string text;
    std::vector<std::string> lines;
};

inline transform_fuzz_input transform_fuzz_split(const uint8_t* data, size_t size) {
    transform_fuzz_input in;
    if (size == 0) return in;
    in.observation = (data[0] & 3) + 1;
    in.single = (data[0] >> 2) & 1;
    in.block_chunks = (data[0] >> 3) & 1;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    rest.resize(strnlen(rest.c_str(), rest.size()));
    size_t at = rest.find('\n');
    in.text = rest.substr(0, at);
    while (at != std::string::npos && in.lines.size() < transform_fuzz_lines) {
        size_t next = rest.find('\n', at + 1);
        std::string line = rest.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        line.resize(std::min<size_t>(line.size(), transform_fuzz_line_length - 1));
        if (line.find("INDATA") != std::string::npos || line.find("FILTER") != std::string::npos)
            for (char& c : line)
                if (c == '/' || c == '\\') c = '_';
        in.lines.push_back(" " + line);
        at = next;
    }
    return in;
}

// Lays the input (and the extra lines, when given) out as the edit field, prepares the run and
// evaluates the text and every specification, checking what every evaluation must keep to.
inline void transform_fuzz_run(const transform_fuzz_input& in,
                               const std::vector<std::string>& extra = {}) {
    host_image* image = transform_fuzz_image();
    std::vector<std::string> field = {in.single ? " VAR A=1 TO D" : " VAR A TO D"};
    field.insert(field.end(), extra.begin(), extra.end());
    field.insert(field.end(), in.lines.begin(), in.lines.end());
    for (int j = 1; j <= transform_fuzz_lines + 1; ++j) {
        char* line = host_image_line(image, j);
        memset(line, ' ', transform_fuzz_line_length);
        if (static_cast<size_t>(j) <= field.size())
            memcpy(line, field[static_cast<size_t>(j - 1)].data(),
                   std::min<size_t>(field[static_cast<size_t>(j - 1)].size(),
                                    transform_fuzz_line_length));
    }
    host_image_current_set(image, 1);
    char message[256];
    if (host_link_bind_checked(host_image_argument(image).c_str(), message, sizeof message) != 1)
        abort();

    static transform_state s;
    s.external = transform_fuzz_external;
    s.loop_steps_left = 20000;
    if (transform_prepare(&s) == 1) {
        s.arena_chunk_size = in.block_chunks ? 1 : 0;
        name_table_observation(&s, in.observation);
        double x = 0;
        const int result = expression_evaluate(&s, in.text.c_str(), &x);
        transform_fuzz_require(result == 1 || result == -1, "result");
        transform_fuzz_require((result == -1) == (s.error != 0), "error flag");
        if (result == 1) transform_fuzz_require(s.stack_count == 0, "stack left as found");
        transform_fuzz_require(s.nesting == 0, "nesting unwound");
        // Every specification, each from a fresh state of the observation.
        for (int e = 0; e < specs.spec_count; ++e) {
            s.error = 0;
            s.ending = 0;
            s.stack_count = 0;
            name_table_observation(&s, in.observation);
            if (specs.spec_values[e] == nullptr) continue;
            const int r = entry_evaluate(&s, e, &x);
            transform_fuzz_require(r == 1 || r == -1, "entry result");
            transform_fuzz_require(s.nesting == 0, "entry nesting unwound");
        }
    }
    transform_state_release(&s);
    spec_release();
    s.~transform_state();
    new (&s) transform_state();
}

// The input of a case of the unit tests' tables: the flags byte, the text, the lines.
inline std::string transform_fuzz_encode(int observation, const std::string& text,
                                         const std::vector<std::string>& lines = {}) {
    std::string out(1, static_cast<char>((observation - 1) & 3));
    out += text;
    for (const std::string& line : lines)
        out += "\n" + line.substr(line.empty() || line[0] != ' ' ? 0 : 1);
    return out;
}
