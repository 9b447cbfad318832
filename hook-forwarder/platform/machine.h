#pragma once

// What the forwarder reads of the machine it runs on: a few environment
// variables, files and system calls, no child processes (it runs on every
// agent event and must stay fast).

#include "forwarder.h"

namespace glimmerly::hook::platform {

MachinePlace machine_place();

}  // namespace glimmerly::hook::platform
