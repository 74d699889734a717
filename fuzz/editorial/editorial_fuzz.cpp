// Fuzzes VAR's editorial functions: the input's text (a repeated operation, a call of a
// user-defined function, or anything) evaluated with the unit tests' function definitions and
// the input's own specification lines; and the textual substitution, whose result must hold
// every occurrence of the name replaced, left to right.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/transform_fuzz.h"
#include "modules/transform/editorial.h"
#include "tests/transform/editorial_cases.h"

namespace {

// Counts the occurrences of name in text found left to right without overlap.
size_t occurrences(const std::string& text, const std::string& name) {
    size_t count = 0;
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + name.size()))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    transform_fuzz_input in = transform_fuzz_split(data, size);
    transform_fuzz_run(in, editorial_definitions);

    // The substitution of the first line's text (or "i") in the text.
    std::string name = in.lines.empty() ? "i" : in.lines[0].substr(1, 8);
    const std::string reference = "\37612";
    std::string text(name_replace(in.text, name, reference, nullptr, 0), '\0');
    name_replace(in.text, name, reference, text.data(), text.size() + 1);
    if (!name.empty()) {
        const size_t k = occurrences(in.text, name);
        transform_fuzz_require(text.size() + k * name.size() ==
                                   in.text.size() + k * reference.size(),
                               "substituted length");
        if (reference.find(name) == std::string::npos)
            transform_fuzz_require(occurrences(text, reference) >= k, "references");
    } else {
        transform_fuzz_require(text == in.text, "empty name replaces nothing");
    }
    return 0;
}
