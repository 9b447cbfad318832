#pragma once

// Which WSL homes exist on this machine. Asks wsl.exe, so it runs only when
// the page asks for the integration check, never on the service's path.

#include <chrono>
#include <vector>

#include "integrations/wsl_integrations.h"

namespace glimmerly::platform {

// The user homes of the default distribution: wsl.exe -l -q (given at most
// `limit`) tells which distributions exist, the registry which one is the
// default. Empty on systems without WSL and when wsl.exe fails or is slow.
std::vector<WslHome> default_wsl_homes(std::chrono::milliseconds limit);

}  // namespace glimmerly::platform
