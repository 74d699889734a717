// A fuzz target with one planted fault: an input beginning with "UB" overflows a signed integer,
// which UndefinedBehaviorSanitizer reports. Every other input is fine.
#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    volatile int total = INT_MAX;
    if (size >= 2 && data[0] == 'U' && data[1] == 'B') total = total + static_cast<int>(size);
    return total == 0 ? 1 : 0;
}
