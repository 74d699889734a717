// The plot program: the PLOT command.
#include "kit/frame/host_link.h"
#include "modules/plot/plot.h"

namespace {
plot_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (argc < 2) return 0;
    host_link_build_set(host_build_full);
    host_link_bind(argv[1]);
    return plot_run(&state);
}
