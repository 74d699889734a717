// The compare program: COMPARE, handed over to PAIRX or PAIRY.
#include "kit/frame/host_link.h"
#include "modules/compare/compare.h"

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (argc < 2) return 0;
    host_link_build_set(host_build_entry54);
    host_link_bind(argv[1]);
    return compare_run(argv[1]);
}
