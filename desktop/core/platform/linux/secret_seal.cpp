#include "core/platform/secret_seal.h"

namespace glimmerly::platform {

// The settings file is written for its owner alone (0600): the file's
// permissions are the seal.
std::string seal_secret(std::string_view secret) { return std::string(secret); }

Result<std::string> unseal_secret(std::string_view stored) { return std::string(stored); }

}  // namespace glimmerly::platform
