// Fuzzes VAR's expression evaluator: random text against a random name table (the
// specification lines of the input), on a small data file. Checks that every evaluation ends
// with a result of 1 or -1 that agrees with the error flag, leaves the editorial stack as it
// found it when it succeeds, and unwinds its nesting.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/transform_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    transform_fuzz_run(transform_fuzz_split(data, size));
    return 0;
}
