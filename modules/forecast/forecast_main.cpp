// The forecast program: the FORECAST command.
#include "kit/frame/host_link.h"
#include "modules/forecast/forecast.h"

namespace {
forecast_state state;
}

int main(int argc, char** argv) {
    // Started without the host's argument: nothing to do.
    if (module_start(argc, argv, host_build_entry56) != 1) return 0;
    return forecast_run(&state);
}
