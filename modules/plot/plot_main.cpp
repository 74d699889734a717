// The plot program: the PLOT command.
#include "kit/frame/host_link.h"
#include "modules/plot/plot.h"

namespace {
plot_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_full) != 1) return 0;
    return plot_run(&state);
}
