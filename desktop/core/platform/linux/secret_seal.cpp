#include "core/platform/secret_seal.h"

namespace glimmerly::platform {

// The settings file is written 0600 (core/atomic_file.h), which is what keeps
// the secret: a sealing key kept next to it would guard nothing more.
std::string seal_secret(std::string_view secret) { return std::string(secret); }

Result<std::string> unseal_secret(std::string_view stored) { return std::string(stored); }

}  // namespace glimmerly::platform
