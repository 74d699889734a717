// The transform program: the VAR command.
#include "kit/frame/host_link.h"
#include "modules/transform/transform_command.h"

namespace {
transform_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_entry56) != 1) return 0;
    return transform_run(&state, argv[1]);
}
