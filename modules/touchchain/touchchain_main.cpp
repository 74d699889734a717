// The touchchain program: TCHSAVE and TCHLOAD.
#include "kit/frame/host_link.h"
#include "modules/touchchain/touch_chain_command.h"

namespace {
touchchain_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_entry50) != 1) return 0;
    return touchchain_run(&state);
}
