#include "config_syntax.h"

#include <nlohmann/json.hpp>

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace glimmerly {

ConfigFormat config_format(const std::filesystem::path& path) {
    return path.extension() == ".toml" ? ConfigFormat::toml : ConfigFormat::json;
}

std::optional<std::string> config_syntax_error(std::string_view text, ConfigFormat format) {
    if (format == ConfigFormat::json) {
        try {
            const auto parsed =
                nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
            (void)parsed;
            return std::nullopt;
        } catch (const nlohmann::json::parse_error& e) {
            return std::string(e.what());
        }
    }
    try {
        const auto parsed = toml::parse(text);
        (void)parsed;
        return std::nullopt;
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return std::string(e.description()) + " (line " + std::to_string(where.line) + ", column " +
               std::to_string(where.column) + ")";
    }
}

}  // namespace glimmerly
