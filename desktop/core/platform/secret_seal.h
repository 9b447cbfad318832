#pragma once

// What the settings file keeps for a secret (the MQTT password), and back.

#include <string>
#include <string_view>

#include "core/error.h"

namespace glimmerly::platform {

// Linux: the text itself, in a file only its owner may read.
// Windows: "dpapi:" and the base64 of the text sealed for the current user.
std::string seal_secret(std::string_view secret);

// The reverse of seal_secret; fails when the text cannot be unsealed here
// (sealed by another user or on another machine).
Result<std::string> unseal_secret(std::string_view stored);

}  // namespace glimmerly::platform
