#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glimmerly {

// Where the updater looks for releases and which key their packages must be
// signed with. The build fixes the publisher's values; the environment may
// override them for development and tests:
//   GLIMMERLY_UPDATE_BASE_URL  the update host, e.g. https://updates.example.com
//   GLIMMERLY_UPDATE_PUBKEY    the minisign public key (152 Base64 characters)
//   GLIMMERLY_UPDATE_CA_FILE   extra trust: a PEM file of certificate authorities
struct UpdateSettings {
    std::string base_url;
    std::string public_key;
    std::optional<std::filesystem::path> ca_file;
};

UpdateSettings update_settings_from_environment();

// The manifest's name for this build's platform ("linux-x86_64", "windows-x86_64").
std::string_view update_platform_key();

// <base>/glimmerly-light/updates/stable/<platform>.json
std::string manifest_url(std::string_view base_url, std::string_view platform);

// The version of the running program.
std::string_view program_version();

}  // namespace glimmerly
