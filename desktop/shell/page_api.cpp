#include "page_api.h"

#include <algorithm>
#include <array>

namespace glimmerly {

namespace {

using enum ArgumentType;

constexpr PageArgument kAgent[] = {{"agent", string}};
constexpr PageArgument kFollow[] = {{"follow", boolean}};
constexpr PageArgument kSkipped[] = {{"skipped", boolean}};
constexpr PageArgument kDismiss[] = {{"agent", string}, {"sessionId", string}, {"force", boolean, true}};
constexpr PageArgument kState[] = {{"state", string}};
constexpr PageArgument kConfig[] = {{"config", object}};
constexpr PageArgument kDeviceId[] = {{"deviceId", string}};
constexpr PageArgument kAccept[] = {{"accept", boolean}};
constexpr PageArgument kFollows[] = {{"follows", boolean}};
constexpr PageArgument kNotifications[] = {{"waiting", boolean}, {"error", boolean}, {"completed", boolean}};
constexpr PageArgument kLightId[] = {{"lightId", string}};
constexpr PageArgument kLightEnabled[] = {{"lightId", string}, {"enabled", boolean}};
constexpr PageArgument kLightColours[] = {{"lightId", string}, {"colours", object}};
constexpr PageArgument kMqtt[] = {{"mqtt", object}};

using R = PageResult;

// In the order the README lists them.
constexpr std::array kCommands = std::to_array<PageCommand>({
    {"get_status", {}, R::status, false},
    {"set_active_agent", kAgent, R::status, true},
    {"set_follow_all_agents", kFollow, R::status, true},
    {"dismiss_session", kDismiss, R::status, true},
    {"clear_finished_sessions", {}, R::status, true},
    {"set_guide_skipped", kSkipped, R::status, true},
    {"set_manual_state", kState, R::status, true},
    {"save_animation_config", kConfig, R::status, true},
    {"reset_animation_config", {}, R::status, true},
    {"list_usb_devices", {}, R::usb_devices, false},
    {"set_active_device_id", kDeviceId, R::status, true},
    {"save_serial_devices_config", kConfig, R::status, true},
    {"set_accept_container_host", kAccept, R::status, true},
    {"set_tray_icon_follows_light", kFollows, R::status, true},
    {"set_notifications", kNotifications, R::status, true},
    {"list_usb_lights", {}, R::usb_lights, false},
    {"set_usb_light_enabled", kLightEnabled, R::status, true},
    {"set_usb_light_colours", kLightColours, R::status, true},
    {"flash_usb_light", kLightId, R::null, false},
    {"get_runtime_integrations", {}, R::integrations, false},
    {"set_mqtt", kMqtt, R::status, true},
    {"updater.check", {}, R::release_or_null, false, "updater.check"},
    {"updater.download_and_install", {}, R::null, true, "updater.downloadAndInstall", true},
    {"process.relaunch", {}, R::null, true, "process.relaunch"},
});

}  // namespace

std::span<const PageCommand> page_commands() { return kCommands; }

const PageCommand* find_page_command(std::string_view name) {
    auto it = std::ranges::find(kCommands, name, &PageCommand::name);
    return it == kCommands.end() ? nullptr : &*it;
}

std::string_view to_string(ArgumentType type) {
    switch (type) {
    case ArgumentType::string: return "string";
    case ArgumentType::boolean: return "boolean";
    case ArgumentType::object: return "object";
    }
    return "";
}

std::string_view to_string(PageResult result) {
    switch (result) {
    case PageResult::status: return "status";
    case PageResult::usb_devices: return "usb_devices";
    case PageResult::usb_lights: return "usb_lights";
    case PageResult::integrations: return "integrations";
    case PageResult::release_or_null: return "release_or_null";
    case PageResult::null: return "null";
    }
    return "";
}

nlohmann::ordered_json page_api_json() {
    auto commands = nlohmann::ordered_json::array();
    for (const auto& command : kCommands) {
        auto arguments = nlohmann::ordered_json::array();
        for (const auto& argument : command.arguments) {
            arguments.push_back({{"name", argument.name}, {"type", to_string(argument.type)}, {"optional", argument.optional}});
        }
        commands.push_back({{"name", command.name},
                            {"arguments", std::move(arguments)},
                            {"result", to_string(command.result)},
                            {"changesState", command.changes_state},
                            {"binding", command.binding},
                            {"events", command.events}});
    }
    return {{"commands", std::move(commands)}};
}

}  // namespace glimmerly
