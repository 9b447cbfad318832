#pragma once

#include <memory>

#include "main_thread_queue.h"

namespace glimmerly::platform {

// A queue drained by the main loop of the platform's toolkit (the GLib
// default main context on Linux).
std::shared_ptr<MainThreadQueue> make_main_thread_queue();

}  // namespace glimmerly::platform
