// The transform program: the VAR command.
#include "kit/frame/host_link.h"
#include "modules/transform/transform_command.h"

namespace {
transform_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (argc < 2) return 0;
    host_link_build_set(host_build_entry56);
    host_link_bind(argv[1]);
    return transform_run(&state, argv[1]);
}
