/*
 * Locates config.json under the home folder, turns a ServiceConfig into the file's text and back,
 * and loads or writes the file. The MQTT password is stored as platform::seal_secret's output and
 * read back through unseal_secret. load_settings falls back to the defaults on any failure, and
 * write_config replaces the file whole, readable by its owner alone.
 */
#include "settings_file.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "atomic_file.h"
#include "platform/secret_seal.h"

namespace glimmerly {

namespace fs = std::filesystem;

fs::path settings_folder(const std::optional<fs::path>& home) {
    // No home gives an empty base, so the folder is the relative path .glimmerly-light.
    fs::path base = home.value_or(fs::path());
    return base / ".glimmerly-light";
}

fs::path settings_path(const std::optional<fs::path>& home) { return settings_folder(home) / "config.json"; }

Result<std::string> settings_text(const ServiceConfig& config) {
    try {
        // ordered_json keeps the members in the order to_json inserts them, which gives the fixed
        // order.
        nlohmann::ordered_json j = config;
        if (config.mqtt) {
            // Overwrites the plain password that to_json wrote; only when mqtt is set, because
            // only then does the member exist.
            j["mqtt"]["password"] = platform::seal_secret(config.mqtt->password);
        }
        return j.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

Result<ServiceConfig> parse_settings(std::string_view text) {
    // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        return fail("settings file is not valid JSON");
    }
    ServiceConfig config = GLIMMERLY_TRY(parse_record<ServiceConfig>(j));
    if (config.mqtt) {
        // A password that cannot be unsealed here (another user's, another
        // machine's) is asked for again rather than costing every setting.
        config.mqtt->password = platform::unseal_secret(config.mqtt->password).value_or(std::string());
        config.mqtt->password_set.reset();
    }
    GLIMMERLY_TRY(validate_animation_config(config.device_animation_config));
    return config;
}

ServiceConfig load_settings(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return ServiceConfig{};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ServiceConfig{};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return ServiceConfig{};
    }
    auto config = parse_settings(text);
    // A parse or validation failure also gives the defaults, without touching the file.
    return config ? *config : ServiceConfig{};
}

Done write_config(const fs::path& path, const ServiceConfig& config) {
    // The file may hold the MQTT password: for its owner alone.
    return write_file_atomic(path, GLIMMERLY_TRY(settings_text(config)),
                             fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace glimmerly
