#pragma once

// The configuration page, compiled into the program by the build (see
// embed_page_assets.cmake): nothing is read from disk or fetched at run time.

#include <cstddef>
#include <span>
#include <string_view>

namespace glimmerly {

struct PageAsset {
    std::string_view path;        // relative to page/, with forward slashes: "ide-icons/codex.svg"
    std::string_view media_type;  // "text/html; charset=utf-8"
    std::span<const unsigned char> bytes;
};

std::span<const PageAsset> page_assets();

// The asset a request path names ("/index.html", "ide-icons/codex.svg");
// the root gives "index.html". Nothing for anything else.
const PageAsset* find_page_asset(std::string_view request_path);

inline constexpr std::string_view kPageEntry = "index.html";

}  // namespace glimmerly
