// The plot program: the PLOT command.
#include "kit/frame/host_link.h"
#include "modules/plot/plot.h"

namespace {
plot_state state;
}

#if defined(__SANITIZE_ADDRESS__)
// The leak checker of a sanitizer build passes over what the libraries behind PLplot's drivers
// keep until the program ends: fontconfig's caches and the loaded drivers' handles.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libltdl.so\n";
}
#endif

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_full) != 1) return 0;
    return plot_run(&state);
}
