// The regression program: the LINREG command.
#include "kit/frame/host_link.h"
#include "modules/regression/regression.h"

namespace {
regression_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (argc < 2) return 0;
    host_link_build_set(host_build_entry54);
    host_link_bind(argv[1]);
    return regression_run(&state);
}
