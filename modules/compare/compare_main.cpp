// The compare program: COMPARE, handed over to PAIRX or PAIRY.
#include "kit/frame/host_link.h"
#include "modules/compare/compare.h"

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_entry54) != 1) return 0;
    return compare_run(argv[1]);
}
