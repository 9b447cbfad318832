#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimmerly {

// A semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]). Build metadata
// is kept for display but plays no part in the order.
struct SemVer {
    unsigned long long major = 0;
    unsigned long long minor = 0;
    unsigned long long patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers
    std::string build;
};

// Nothing when the text is not a semantic version. A leading "v" is accepted,
// as release tags often carry one.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order: 0.1.11 < 0.1.12 < 0.2.0, and a pre-release before its release.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace glimmerly
