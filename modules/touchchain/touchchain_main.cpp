// The touchchain program: TCHSAVE and TCHLOAD.
#include "kit/frame/host_link.h"
#include "modules/touchchain/touch_chain_command.h"

namespace {
touchchain_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (argc < 2) return 0;
    host_link_build_set(host_build_entry50);
    host_link_bind(argv[1]);
    return touchchain_run(&state);
}
