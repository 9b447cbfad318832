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

}  // namespace glimmerly
