// The regression program: the LINREG command.
#include "kit/frame/host_link.h"
#include "modules/regression/regression.h"

namespace {
regression_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_entry54) != 1) return 0;
    return regression_run(&state);
}
