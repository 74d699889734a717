// The correlate program: the CORR command.
#include "kit/frame/host_link.h"
#include "modules/correlate/correlate.h"

namespace {
correlate_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_entry51) != 1) return 0;
    return correlate_run(&state);
}
