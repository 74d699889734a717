// The basicstat program: the STAT command.
#include "kit/frame/host_link.h"
#include "modules/basicstat/basicstat.h"

namespace {
basicstat_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (argc < 2) return 0;
    host_link_build_set(host_build_full);
    host_link_bind(argv[1]);
    return basicstat_run(&state);
}
