// The correlate program: the CORR command.
#include "kit/frame/host_link.h"
#include "modules/correlate/correlate.h"

namespace {
correlate_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (argc < 2) return 0;
    host_link_build_set(host_build_entry51);
    host_link_bind(argv[1]);
    return correlate_run(&state);
}
