#include "core/platform/secret_seal.h"

namespace glimmerly::platform {

// Stand-in, the text as it is, until the DPAPI seal takes its place.
std::string seal_secret(std::string_view secret) { return std::string(secret); }

Result<std::string> unseal_secret(std::string_view stored) { return std::string(stored); }

}  // namespace glimmerly::platform
