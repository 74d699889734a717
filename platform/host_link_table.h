// The host link table as both sides see it: what the values of its entries mean.
#pragma once
#include <cstdint>

// Entry 14, the run mode: an unattended run reports failures as error-report lines in the
// report buffer and waits for no key; any other value is an interactive run.
constexpr int16_t run_mode_interactive = 1;
constexpr int16_t run_mode_unattended = 2;
