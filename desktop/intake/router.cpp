#include "router.h"

#include "core/agent.h"
#include "device_routes.h"
#include "hook_detail.h"
#include "hook_mappers.h"
#include "hook_payload.h"
#include "hook_sessions.h"
#include "responses.h"
#include "spare_buffers.h"
#include "status_text.h"

namespace glimmerly {

namespace {

HttpResponse health() {
    return respond_value(200, nlohmann::json{{"ok", true}, {"service", "glimmerly-light"}, {"version", 1}});
}

HttpResponse respond_status(int status_code, const AppStatus& status) {
    try {
        return {status_code, status_json_text(status)};
    } catch (...) {
        return respond_value(status_code, nlohmann::json{{"error", "serialize_failed"}});
    }
}

HttpResponse get_state(const ServiceContext& context) { return respond_status(200, context.runtime->snapshot()); }

HttpResponse post_state(const ServiceContext& context, const HttpRequest& request) {
    auto body = read_request_json(request);
    if (!body) {
        return error_response(400, "invalid_json");
    }
    std::optional<AgentState> state;
    if (body->is_object()) {
        if (auto it = body->find("state"); it != body->end()) {
            state = parse_agent_state_value(*it);
        }
    }
    if (!state) {
        return error_response(400, "invalid_state");
    }
    std::string message;
    if (auto it = body->find("message"); it != body->end() && it->is_string()) {
        message = it->get<std::string>();
    } else {
        message = default_message(context.runtime->snapshot().active_agent, *state);
    }
    AppStatus status = context.runtime->update_state(StateUpdate{std::move(message), *state, UpdateKind::prompt});
    emit_status(*context.app, status);
    return respond_status(200, status);
}

// The notification choices a body names, over the ones in force: a member
// left out keeps its value. Nothing when a named one is not a boolean.
std::optional<DesktopNotificationChoice> notifications_over(const nlohmann::json& given,
                                                            DesktopNotificationChoice choice) {
    if (!given.is_object()) {
        return std::nullopt;
    }
    for (auto [name, flag] : {std::pair{"waiting", &choice.waiting}, std::pair{"error", &choice.error},
                              std::pair{"completed", &choice.completed}}) {
        if (auto it = given.find(name); it != given.end()) {
            if (!it->is_boolean()) {
                return std::nullopt;
            }
            *flag = it->get<bool>();
        }
    }
    return choice;
}

HttpResponse post_config(const ServiceContext& context, const HttpRequest& request) {
    auto body = read_request_json(request);
    if (!body) {
        return error_response(400, "invalid_json");
    }
    // "activeAgent", "followAllAgents", "acceptContainerHost",
    // "trayIconFollowsLight", "notifications", "mqtt" or several; each
    // checked before anything changes.
    std::optional<AgentId> agent;
    std::optional<bool> follow_all;
    std::optional<bool> container_host;
    std::optional<bool> tray_icon;
    std::optional<DesktopNotificationChoice> notifications;
    std::optional<MqttEdit> mqtt;
    bool agent_given = false;
    if (body->is_object()) {
        // The MQTT settings as the page edits them; without "password" the kept one stays.
        if (auto it = body->find("mqtt"); it != body->end()) {
            auto edit = parse_mqtt_edit(*it);
            if (!edit) {
                return error_response(400, "invalid_mqtt", edit.error().message);
            }
            mqtt = std::move(*edit);
        }
        if (auto it = body->find("activeAgent"); it != body->end()) {
            agent_given = true;
            if (it->is_string()) {
                agent = parse_agent_id(it->get_ref<const std::string&>());
            }
        }
        if (auto it = body->find("followAllAgents"); it != body->end()) {
            if (!it->is_boolean()) {
                return error_response(400, "invalid_follow_all_agents");
            }
            follow_all = it->get<bool>();
        }
        if (auto it = body->find("acceptContainerHost"); it != body->end()) {
            if (!it->is_boolean()) {
                return error_response(400, "invalid_accept_container_host");
            }
            container_host = it->get<bool>();
        }
        if (auto it = body->find("trayIconFollowsLight"); it != body->end()) {
            if (!it->is_boolean()) {
                return error_response(400, "invalid_tray_icon_follows_light");
            }
            tray_icon = it->get<bool>();
        }
        if (auto it = body->find("notifications"); it != body->end()) {
            notifications = notifications_over(*it, context.runtime->snapshot(StatusDetail::light_only).config->notifications);
            if (!notifications) {
                return error_response(400, "invalid_notifications");
            }
        }
    }
    if (!agent && (agent_given || (!follow_all && !container_host && !tray_icon && !notifications && !mqtt))) {
        return error_response(400, "invalid_agent");
    }
    Result<AppStatus> status = std::unexpected(Error());
    bool failed = false;
    const auto apply = [&](auto change) {
        if (!failed) {
            status = change();
            failed = !status;
        }
    };
    if (agent) {
        apply([&] { return context.runtime->set_active_agent(*agent); });
    }
    if (follow_all) {
        apply([&] { return context.runtime->set_follow_all_agents(*follow_all); });
    }
    if (container_host) {
        apply([&] { return context.runtime->set_accept_container_host(*container_host); });
    }
    if (tray_icon) {
        apply([&] { return context.runtime->set_tray_icon_follows_light(*tray_icon); });
    }
    if (notifications) {
        apply([&] { return context.runtime->set_notifications(*notifications); });
    }
    if (mqtt) {
        apply([&] { return context.runtime->set_mqtt(std::move(*mqtt)); });
    }
    if (!status) {
        emit_status(*context.app, context.runtime->snapshot());
        return error_response(500, "config_write_failed", status.error().message);
    }
    emit_status(*context.app, *status);
    return respond_status(200, *status);
}

// {"agent", "sessionId"}: the user has seen that finished session; with
// "force": true the session goes whatever its state (an agent that will
// never end it). {"finished": true}: every completed and error session goes.
HttpResponse post_sessions_dismiss(const ServiceContext& context, const HttpRequest& request) {
    auto body = read_request_json(request);
    if (!body) {
        return error_response(400, "invalid_json");
    }
    if (!body->is_object()) {
        return error_response(400, "invalid_session");
    }
    if (auto it = body->find("finished"); it != body->end()) {
        if (!it->is_boolean() || !it->get<bool>()) {
            return error_response(400, "invalid_session");
        }
        auto result = context.runtime->clear_finished_sessions();
        if (result.changed) {
            emit_status(*context.app, result.status);
        }
        return respond_status(200, result.status);
    }
    auto agent_it = body->find("agent");
    auto id_it = body->find("sessionId");
    if (agent_it == body->end() || !agent_it->is_string() || id_it == body->end() || !id_it->is_string()) {
        return error_response(400, "invalid_session");
    }
    bool force = false;
    if (auto it = body->find("force"); it != body->end()) {
        if (!it->is_boolean()) {
            return error_response(400, "invalid_session");
        }
        force = it->get<bool>();
    }
    auto agent = parse_agent_id(agent_it->get_ref<const std::string&>());
    if (!agent) {
        return error_response(400, "invalid_agent");
    }
    auto result = context.runtime->dismiss_session(SessionKey{*agent, id_it->get<std::string>()}, force);
    if (!result) {
        return error_response(409, result.error().code, result.error().message);
    }
    if (result->changed) {
        emit_status(*context.app, result->status);
    }
    return respond_status(200, result->status);
}

HttpResponse route_get(const ServiceContext& context, const HttpRequest& request) {
    const std::string& target = request.target;
    if (target == "/state" || target == "/config") {
        return get_state(context);
    }
    if (target == "/health") {
        return health();
    }
    if (target == "/device/v1/config") {
        return get_device_config(context);
    }
    if (target == "/device/v1/control") {
        return get_device_control(context);
    }
    if (target == "/serial-devices/config") {
        return get_serial_devices_config(context);
    }
    return not_found();
}

HttpResponse route_post(const ServiceContext& context, const HttpRequest& request) {
    const std::string& target = request.target;
    if (target == "/state") {
        return post_state(context, request);
    }
    if (target == "/config") {
        return post_config(context, request);
    }
    if (target == "/sessions/dismiss") {
        return post_sessions_dismiss(context, request);
    }
    if (target == "/device/v1/config") {
        return post_device_config(context, request);
    }
    if (target == "/serial-devices/config") {
        return post_serial_devices_config(context, request);
    }
    if (target.starts_with("/hooks/")) {
        return handle_hook(context, request);
    }
    return not_found();
}

struct HookRoute {
    std::string_view target;
    AgentId agent;
    std::optional<StateUpdate> (*mapper)(const nlohmann::json&);
};

constexpr HookRoute kHookRoutes[] = {
    {"/hooks/claude-code", AgentId::claude_code, map_claude_payload},
    {"/hooks/codex", AgentId::codex, map_codex_payload},
    {"/hooks/cursor-ide", AgentId::cursor_ide, map_cursor_payload},
    {"/hooks/gemini-cli", AgentId::gemini_cli, map_gemini_payload},
    {"/hooks/copilot-cli", AgentId::copilot_cli, map_copilot_payload},
    {"/hooks/opencode", AgentId::opencode, map_opencode_payload},
    {"/hooks/qwen-code", AgentId::qwen_code, map_qwen_payload},
};

// Claude Code's route also hears Cursor and Copilot CLI when they run Claude
// Code's hooks. Those events are left to the agents' own hooks, which tell
// more (Cursor's stop status, Copilot's errors): counted for Claude Code they
// would show another agent's work as Claude Code's.
std::optional<StateUpdate> map_hook(const HookRoute& route, const nlohmann::json& payload) {
    if (route.agent == AgentId::claude_code && claude_format_source(payload) != AgentId::claude_code) {
        return std::nullopt;
    }
    return route.mapper(payload);
}

HttpResponse hook_result(bool changed, const AppStatus& status) {
    std::string body = spare_buffers().take();
    body.assign(changed ? R"({"changed":true,"ok":true,"state":)" : R"({"changed":false,"ok":true,"state":)");
    try {
        append_status_json(body, status, SessionsMember::left_out);
    } catch (...) {
        return respond_value(200, nlohmann::json{{"error", "serialize_failed"}});
    }
    body += '}';
    return {200, std::move(body)};
}

}  // namespace

HttpResponse handle_hook(const ServiceContext& context, const HttpRequest& request) {
    auto read = read_hook_payload(request.body, kHookPayloadMembers);
    if (!read) {
        return error_response(400, read.error() == PayloadError::not_utf8 ? "invalid_body" : "invalid_json");
    }
    // Its memory serves the next hook's payload.
    struct Recycle {
        nlohmann::json& payload;
        ~Recycle() { recycle_hook_payload(std::move(payload)); }
    } recycle{*read};
    const nlohmann::json& payload = *read;
    for (const auto& route : kHookRoutes) {
        if (route.target != request.target) {
            continue;
        }
        auto update = map_hook(route, payload);
        if (!update) {
            break;
        }
        // The session list is built only for a page that listens.
        const auto detail = context.app->has_listeners() ? StatusDetail::with_sessions : StatusDetail::light_only;
        SessionRef session = hook_session(route.agent, payload);
        session.detail = hook_detail(route.agent, payload);
        session.machine = machine_name(request.machine);
        session.process = agent_process(request.agent_pid, request.agent_start, request.machine);
        auto result = context.runtime->update_state_for_agent(route.agent, *update, session, detail);
        if (session.process && context.agent_process_seen) {
            context.agent_process_seen(*session.process);
        }
        // A session of an agent that is not followed still shows on the page.
        if (result.changed || result.sessions_changed) {
            emit_status(*context.app, result.status);
        }
        return hook_result(result.changed, result.status);
    }
    return hook_result(false, context.runtime->snapshot(StatusDetail::light_only));
}

std::variant<HttpResponse, DeferredAnswer> route_request(const ServiceContext& context, const HttpRequest& request) {
    if (request.method == "GET") {
        // The port scan waits for devices: it runs apart, on its snapshot.
        if (request.target == "/devices/usb") {
            if (!context.list_usb_devices) {
                return not_found();
            }
            return scan_usb_devices(context);
        }
        return route_get(context, request);
    }
    if (request.method == "POST") {
        return route_post(context, request);
    }
    return not_found();
}

}  // namespace glimmerly
