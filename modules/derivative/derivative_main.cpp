// The derivative program: the DER command.
#include "kit/frame/host_link.h"
#include "modules/derivative/derivative_command.h"

namespace {
derivative_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_entry50) != 1) return 0;
    return derivative_run(&state);
}
