#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace glimmerly {

// Every failure to read a manifest carries this text; the page recognises it.
inline constexpr std::string_view kInvalidManifestText = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kInvalidManifestCode = "update_manifest_invalid";

// One platform's release, as the manifest announces it.
struct ReleaseManifest {
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::string url;        // the package
    std::string signature;  // Base64 of the minisign signature file
};

// Reads {"version","notes","pub_date","platforms":{<platform>:{"url","signature"}}}.
// "version", "platforms" and the platform's "url" and "signature" are
// required; "notes" and "pub_date" may be missing or null.
Result<ReleaseManifest> parse_release_manifest(std::string_view body, std::string_view platform);

// The trusted comment of a release's signature: "glimmerly-light <version>
// <platform>". It binds the signed package to one version and platform, so an
// old package cannot be offered as a new one.
std::string release_trusted_comment(std::string_view version, std::string_view platform);

// An Error whose text says the manifest is unusable, with the reason.
Error invalid_manifest(std::string_view reason);

}  // namespace glimmerly
