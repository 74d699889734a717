// Failure hooks for tests, as SQLite's test allocator has them: an operation with a hook can be
// made to fail after a countdown, once or from then on, so that every failure path of its
// callers runs. A hook that is not set (countdown -1) never fails anything.
#pragma once
#include <cstdint>

// One hook: after countdown more calls succeed the next fails, and with persistent every call
// after it fails as well. calls counts the calls since the hook was set, failures those failed.
struct fault_countdown {
    int64_t countdown = -1;
    int persistent = 0;
    int64_t calls = 0;
    int64_t failures = 0;
};

// Counts one call of the hooked operation. Returns true when this call is to fail.
inline bool fault_countdown_fails(fault_countdown* f) {
    ++f->calls;
    if (f->countdown < 0) return false;
    if (f->countdown > 0) {
        --f->countdown;
        return false;
    }
    ++f->failures;
    if (!f->persistent) f->countdown = -1;
    return true;
}

// Sets the hook (countdown -1: none) and clears its counts.
inline void fault_countdown_set(fault_countdown* f, int64_t countdown, int persistent) {
    *f = fault_countdown{};
    f->countdown = countdown;
    f->persistent = persistent;
}
