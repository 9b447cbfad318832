#include <cstdio>
#include <cstdlib>

#include "main_window.h"

namespace glimmerly {

void quit_application(int code) {
    // Background threads end with the process and the light keeps its last
    // state; leaving without static destructors keeps them from pulling
    // objects away under threads that are still running.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace glimmerly
