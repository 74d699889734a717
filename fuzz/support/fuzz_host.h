// The in-memory host a fuzz target binds the kit to: keys never block (scripted, none given)
// and messages are not echoed, so a target runs any input without waiting or printing.
#pragma once
#include <cstdlib>

#include "host/host_image.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"

// Lays out image with settings (its key and interrupt settings overridden as above) and binds
// the kit to it; aborts when that fails.
inline void fuzz_host_open(host_settings settings, host_image* image) {
    settings.interrupt_check = 0;
    settings.keys_scripted = 1;
    if (host_image_create(settings, 0, image) != 1) abort();
    host_memory_use(&image->memory);
    reinterpret_cast<host_block_header*>(image->memory.base)->echo = 0;
    char message[256];
    if (host_link_bind_checked(host_image_argument(image).c_str(), message, sizeof message) != 1)
        abort();
}
