#include "page_assets.h"

namespace glimmerly {

// Written by the build from the files under page/.
extern const PageAsset kPageAssets[];
extern const std::size_t kPageAssetCount;

std::span<const PageAsset> page_assets() { return {kPageAssets, kPageAssetCount}; }

const PageAsset* find_page_asset(std::string_view request_path) {
    while (request_path.starts_with('/')) {
        request_path.remove_prefix(1);
    }
    if (request_path.empty()) {
        request_path = kPageEntry;
    }
    for (const auto& asset : page_assets()) {
        if (asset.path == request_path) {
            return &asset;
        }
    }
    return nullptr;
}

std::optional<std::string_view> page_request_path(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(origin.size());
    // "https://glimmerly.localhost.evil.example/" shares the prefix, not the origin.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
        return std::nullopt;
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string_view("/") : rest;
}

}  // namespace glimmerly
