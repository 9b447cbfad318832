#pragma once

// One copy of the program per user: a second start hands over to the copy
// that runs (which shows, restores and focuses its window) and ends. Copies
// with another home folder or another service port are other users' (tests,
// development copies) and run side by side.

#include <functional>

#include "startup.h"

namespace glimmerly::platform {

// True when a copy of this user's program already runs and was asked to show
// its window: the caller ends with 0. Otherwise this process is the copy from
// now on, and `show_requested` runs on the main thread whenever a later start
// asks for the window. Where the platform offers no way to tell (no session
// bus), every start runs.
bool hand_over_to_running_copy(const ProgramContext& program, std::function<void()> show_requested);

}  // namespace glimmerly::platform
