#include "commands.h"

#include "core/mqtt_settings.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

#include "core/agent.h"
#include "core/json_read.h"
#include "core/mqtt_settings.h"
#include "device/usb_light_driver.h"
#include "integrations/integration_status.h"
#include "integrations/platform/wsl_distributions.h"

namespace glimmerly {

namespace {

// wsl.exe answers in well under a second once WSL runs; a first start of its
// service takes longer, and the check then shows this machine's rows only.
constexpr std::chrono::milliseconds kWslListLimit{2000};

// Wraps a reply so that only its first answer counts.
CommandReply reply_once(CommandReply reply) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [reply = std::move(reply), answered](Result<CommandJson> result) {
        if (!answered->exchange(true) && reply) {
            reply(std::move(result));
        }
    };
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(detail);
}

// Reads one argument with the same rules as the record it names; refusals
// name the command and the argument.
template <class T>
Result<T> argument(std::string_view command, const CommandJson& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) {
        return fail_coded("invalid_args", invalid_args(command, key, std::string("missing required key ") + key));
    }
    try {
        T value{};
        if constexpr (std::is_same_v<T, std::string>) {
            value = read_string(*it, key);
        } else if constexpr (std::is_same_v<T, bool>) {
            value = read_bool(*it, key);
        } else {
            from_json(*it, value);
        }
        return value;
    } catch (const JsonReadError& e) {
        return fail_coded("invalid_args", invalid_args(command, key, e.what()));
    } catch (const nlohmann::json::exception& e) {
        return fail_coded("invalid_args", invalid_args(command, key, e.what()));
    }
}

std::string_view expected_type(ArgumentType type) {
    switch (type) {
    case ArgumentType::string: return "a string";
    case ArgumentType::boolean: return "a boolean";
    case ArgumentType::object: return "an object";
    }
    return "";
}

bool has_type(const CommandJson& value, ArgumentType type) {
    switch (type) {
    case ArgumentType::string: return value.is_string();
    case ArgumentType::boolean: return value.is_boolean();
    case ArgumentType::object: return value.is_object();
    }
    return false;
}

// The declared arguments' presence and JSON types, in the words the readers
// of the records use; what a value means is left to the handler.
Result<void> check_arguments(const PageCommand& command, const CommandJson& args) {
    for (const auto& declared : command.arguments) {
        const std::string key(declared.name);
        auto it = args.find(key);
        if (it == args.end()) {
            if (declared.optional) {
                continue;
            }
            return fail_coded("invalid_args", invalid_args(command.name, key, "missing required key " + key));
        }
        if (!has_type(*it, declared.type)) {
            // Records read as objects name no member in their refusal.
            const std::string what = declared.type == ArgumentType::object ? "" : " for `" + key + "`";
            return fail_coded("invalid_args", invalid_args(command.name, key,
                                                           std::string("invalid type: ") + it->type_name() + what +
                                                               ", expected " + std::string(expected_type(declared.type))));
        }
    }
    return {};
}

CommandJson status_json(const AppStatus& status) {
    CommandJson j = status;
    return j;
}

// The common ending of the commands that change state: push the new status,
// answer it; a failure answers its text and pushes nothing.
Result<CommandJson> changed(EventSink& app, Result<AppStatus> status) {
    if (!status) {
        // The display text and the code; the cause stays behind.
        return fail_coded(status.error().code, status.error().message);
    }
    emit_status(app, *status);
    return status_json(*status);
}

template <class Arg, class Body>
SyncCommand with_argument(std::string name, const char* key, Body body) {
    return [name = std::move(name), key, body = std::move(body)](const CommandJson& args) -> Result<CommandJson> {
        return body(GLIMMERLY_TRY(argument<Arg>(name, args, key)));
    };
}

// Hands `work` to the context's runner; a runner with a full queue answers
// `busy_text` at once.
void run_apart(const CommandContext& context, std::function<void()> work, const CommandReply& reply,
               const char* busy_text) {
    if (!context.run_blocking) {
        work();
    } else if (!context.run_blocking(std::move(work))) {
        reply(fail(busy_text));
    }
}

void list_usb_devices(const CommandContext& context, CommandCall call) {
    // The snapshot on the calling thread, the probing on a worker.
    AppStatus status = context.runtime->snapshot();
    auto list = context.list_devices;
    auto work = [list = std::move(list), status = std::move(status), reply = call.reply]() mutable {
        try {
            auto devices = list ? list(status) : list_usb_devices_for_status(status);
            if (!devices) {
                reply(std::unexpected(Error(devices.error().message)));
                return;
            }
            CommandJson out = CommandJson::array();
            for (const auto& device : *devices) {
                out.push_back(device);
            }
            reply(std::move(out));
        } catch (const std::exception& e) {
            reply(fail(std::string("device scan failed: ") + e.what()));
        } catch (...) {
            reply(fail("device scan failed"));
        }
    };
    run_apart(context, std::move(work), call.reply, "device scan failed: busy");
}

// wsl.exe may take a while to answer: the check runs off the calling thread.
void runtime_integrations(const CommandContext& context, CommandCall call) {
    auto work = [home = context.home, resources = context.resource_folder, wsl_homes = context.wsl_homes,
                 reply = call.reply]() {
        try {
            CommandJson out = CommandJson::array();
            const auto add = [&](const RuntimeIntegrationStatus& record) {
                CommandJson item;
                to_json(item, record);
                out.push_back(std::move(item));
            };
            for (const auto& record : get_runtime_integrations(home, resources)) {
                add(record);
            }
            const std::string hook = installed_hook_path(resources);
            for (const auto& wsl_home : wsl_homes ? wsl_homes() : platform::default_wsl_homes(kWslListLimit)) {
                for (const auto& record : wsl_integrations(wsl_home, hook)) {
                    add(record);
                }
            }
            reply(std::move(out));
        } catch (const std::exception& e) {
            reply(fail(std::string("integration check failed: ") + e.what()));
        } catch (...) {
            reply(fail("integration check failed"));
        }
    };
    run_apart(context, std::move(work), call.reply, "integration check failed: busy");
}

CommandHandler not_available(std::string name) {
    return [name = std::move(name)](CommandCall call) {
        call.reply(fail(name + " is not available: this build has no updater"));
    };
}

// The USB lights found now, each with the user's choices for it.
CommandJson usb_lights_json(const AppRuntime& runtime) {
    const auto settings = runtime.snapshot().config->usb_lights;
    CommandJson out = CommandJson::array();
    for (const auto& light : runtime.found_usb_lights()) {
        CommandJson item;
        to_json(item, light);
        auto it = settings.find(light.id);
        const UsbLightSettings chosen = it != settings.end() ? it->second : UsbLightSettings{};
        item["enabled"] = chosen.enabled;
        item["colours"] = chosen.colours;
        out.push_back(std::move(item));
    }
    return out;
}

UsbLightSettings usb_light_settings(const AppRuntime& runtime, const std::string& id) {
    const auto settings = runtime.snapshot().config->usb_lights;
    auto it = settings.find(id);
    return it != settings.end() ? it->second : UsbLightSettings{};
}

void add_usb_light_commands(CommandTable& table, const std::shared_ptr<const CommandContext>& ctx) {
    table.add_sync("list_usb_lights",
                   [ctx](const CommandJson&) -> Result<CommandJson> { return usb_lights_json(*ctx->runtime); });

    table.add_sync("set_usb_light_enabled", [ctx](const CommandJson& args) -> Result<CommandJson> {
        const auto id = GLIMMERLY_TRY(argument<std::string>("set_usb_light_enabled", args, "lightId"));
        const bool enabled = GLIMMERLY_TRY(argument<bool>("set_usb_light_enabled", args, "enabled"));
        UsbLightSettings settings = usb_light_settings(*ctx->runtime, id);
        settings.enabled = enabled;
        return changed(*ctx->app, ctx->runtime->set_usb_light_settings(id, std::move(settings)));
    });

    table.add_sync("set_usb_light_colours", [ctx](const CommandJson& args) -> Result<CommandJson> {
        const auto id = GLIMMERLY_TRY(argument<std::string>("set_usb_light_colours", args, "lightId"));
        auto colours = GLIMMERLY_TRY(argument<LampColours>("set_usb_light_colours", args, "colours"));
        UsbLightSettings settings = usb_light_settings(*ctx->runtime, id);
        settings.colours = std::move(colours);
        return changed(*ctx->app, ctx->runtime->set_usb_light_settings(id, std::move(settings)));
    });

    table.add_sync("flash_usb_light",
                   with_argument<std::string>("flash_usb_light", "lightId", [ctx](std::string id) -> Result<CommandJson> {
                       if (auto flashed = ctx->runtime->flash_usb_light(id, kUsbLightFlashLength); !flashed) {
                           return fail_coded(flashed.error().code, flashed.error().message);
                       }
                       return CommandJson(nullptr);
                   }));
}

}  // namespace

void CommandTable::add(std::string name, CommandHandler handler) {
    const PageCommand* declared = find_page_command(name);
    if (declared == nullptr) {
        undeclared_.push_back(std::move(name));
        return;
    }
    handlers_[std::move(name)] = Entry{declared, std::move(handler)};
}

void CommandTable::add_sync(std::string name, SyncCommand body) {
    add(std::move(name), [body = std::move(body)](CommandCall call) { call.reply(body(call.args)); });
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

Result<void> CommandTable::check() const {
    std::string problems;
    const auto note = [&](std::string text) { problems += (problems.empty() ? "" : "; ") + text; };
    for (const auto& command : page_commands()) {
        if (!contains(command.name)) {
            note("no handler for `" + std::string(command.name) + "`");
        }
    }
    for (const auto& name : undeclared_) {
        note("a handler for `" + name + "`, which the page API does not declare");
    }
    if (!problems.empty()) {
        return fail(problems);
    }
    return {};
}

void CommandTable::invoke(std::string_view name, CommandJson args, CommandReply reply, CommandEvent event) const {
    reply = reply_once(std::move(reply));
    auto it = handlers_.find(name);
    if (it == handlers_.end()) {
        reply(fail_coded("unknown_command", "unknown command `" + std::string(name) + "`"));
        return;
    }
    if (args.is_null()) {
        args = CommandJson::object();
    }
    if (!args.is_object()) {
        reply(fail_coded("invalid_args", "invalid args for command `" + std::string(name) +
                                             "`: expected an object, got " + args.type_name()));
        return;
    }
    if (auto checked = check_arguments(*it->second.declared, args); !checked) {
        reply(std::unexpected(checked.error()));
        return;
    }
    try {
        it->second.handler(CommandCall{std::move(args), reply, event ? std::move(event) : [](CommandJson) {}});
    } catch (const std::exception& e) {
        reply(fail("command `" + std::string(name) + "` failed: " + e.what()));
    } catch (...) {
        reply(fail("command `" + std::string(name) + "` failed"));
    }
}

CommandTable desktop_commands(CommandContext context) {
    auto ctx = std::make_shared<const CommandContext>(std::move(context));
    CommandTable table;

    table.add_sync("get_status", [ctx](const CommandJson&) -> Result<CommandJson> {
        return status_json(ctx->runtime->snapshot());
    });

    table.add_sync("set_active_agent", with_argument<AgentId>("set_active_agent", "agent", [ctx](AgentId agent) {
                       return changed(*ctx->app, ctx->runtime->set_active_agent(agent));
                   }));

    table.add_sync("set_follow_all_agents",
                   with_argument<bool>("set_follow_all_agents", "follow", [ctx](bool follow) {
                       return changed(*ctx->app, ctx->runtime->set_follow_all_agents(follow));
                   }));

    table.add_sync("set_guide_skipped", with_argument<bool>("set_guide_skipped", "skipped", [ctx](bool skipped) {
                       return changed(*ctx->app, ctx->runtime->set_guide_skipped(skipped));
                   }));

    // "force": true clears a working or waiting session too, after the page asked.
    table.add_sync("dismiss_session", [ctx](const CommandJson& args) -> Result<CommandJson> {
        const AgentId agent = GLIMMERLY_TRY(argument<AgentId>("dismiss_session", args, "agent"));
        auto id = GLIMMERLY_TRY(argument<std::string>("dismiss_session", args, "sessionId"));
        bool force = false;
        if (args.contains("force")) {
            force = GLIMMERLY_TRY(argument<bool>("dismiss_session", args, "force"));
        }
        auto result = ctx->runtime->dismiss_session(SessionKey{agent, std::move(id)}, force);
        if (!result) {
            return fail_coded(result.error().code, result.error().message);
        }
        if (result->changed) {
            emit_status(*ctx->app, result->status);
        }
        return status_json(result->status);
    });

    table.add_sync("clear_finished_sessions", [ctx](const CommandJson&) -> Result<CommandJson> {
        auto result = ctx->runtime->clear_finished_sessions();
        if (result.changed) {
            emit_status(*ctx->app, result.status);
        }
        return status_json(result.status);
    });

    table.add_sync("set_manual_state", with_argument<AgentState>("set_manual_state", "state", [ctx](AgentState state) {
                       // Always applies: a manual test must not be held back by the
                       // rules that guard agent events.
                       const AgentId agent = ctx->runtime->snapshot().active_agent;
                       AppStatus status = ctx->runtime->update_state(
                           StateUpdate{default_message(agent, state), state, UpdateKind::prompt});
                       return changed(*ctx->app, std::move(status));
                   }));

    table.add_sync("save_animation_config",
                   with_argument<DeviceAnimationConfig>("save_animation_config", "config",
                                                        [ctx](DeviceAnimationConfig config) {
                                                            return changed(*ctx->app, ctx->runtime->set_animation_config(
                                                                                          std::move(config)));
                                                        }));

    table.add_sync("reset_animation_config", [ctx](const CommandJson&) {
        return changed(*ctx->app, ctx->runtime->set_animation_config(default_animation_config()));
    });

    table.add("list_usb_devices", [ctx](CommandCall call) { list_usb_devices(*ctx, std::move(call)); });

    table.add_sync("set_active_device_id",
                   with_argument<std::string>("set_active_device_id", "deviceId", [ctx](std::string id) {
                       return changed(*ctx->app, ctx->runtime->set_active_device_id(id));
                   }));

    table.add_sync("save_serial_devices_config",
                   with_argument<SerialDevicesConfig>("save_serial_devices_config", "config",
                                                      [ctx](SerialDevicesConfig devices) {
                                                          return changed(*ctx->app, ctx->runtime->set_serial_devices_config(
                                                                                        std::move(devices)));
                                                      }));

    table.add_sync("set_accept_container_host",
                   with_argument<bool>("set_accept_container_host", "accept", [ctx](bool accept) {
                       return changed(*ctx->app, ctx->runtime->set_accept_container_host(accept));
                   }));

    table.add_sync("set_tray_icon_follows_light",
                   with_argument<bool>("set_tray_icon_follows_light", "follows", [ctx](bool follows) {
                       return changed(*ctx->app, ctx->runtime->set_tray_icon_follows_light(follows));
                   }));

    // The three choices come together: the page sends what it shows.
    table.add_sync("set_notifications", [ctx](const CommandJson& args) -> Result<CommandJson> {
        DesktopNotificationChoice choice;
        choice.waiting = GLIMMERLY_TRY(argument<bool>("set_notifications", args, "waiting"));
        choice.error = GLIMMERLY_TRY(argument<bool>("set_notifications", args, "error"));
        choice.completed = GLIMMERLY_TRY(argument<bool>("set_notifications", args, "completed"));
        return changed(*ctx->app, ctx->runtime->set_notifications(choice));
    });

    table.add("get_runtime_integrations", [ctx](CommandCall call) { runtime_integrations(*ctx, std::move(call)); });

    add_usb_light_commands(table, ctx);

    // The MQTT link's settings as the page edits them; without "password" the kept one stays.
    table.add_sync("set_mqtt", [ctx](const CommandJson& args) -> Result<CommandJson> {
        auto edit = GLIMMERLY_TRY(parse_mqtt_edit(args.at("mqtt")), "set_mqtt");
        return changed(*ctx->app, ctx->runtime->set_mqtt(std::move(edit)));
    });

    for (auto name : {kUpdaterCheckCommand, kUpdaterInstallCommand, kRelaunchCommand}) {
        table.add(std::string(name), not_available(std::string(name)));
    }
    return table;
}

}  // namespace glimmerly
