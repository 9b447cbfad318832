#include "window_protocol.h"

#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace glimmerly::platform {

namespace {

struct OperationName {
    Operation operation;
    std::string_view name;
};

struct EventName {
    Event event;
    std::string_view name;
};

constexpr std::array<OperationName, kOperationCount> kOperationNames{{
    {Operation::show, "show"},
    {Operation::ask_state, "ask-state"},
    {Operation::hide, "hide"},
    {Operation::minimise, "minimise"},
    {Operation::load_page, "load-page"},
    {Operation::run_script, "run-script"},
    {Operation::evaluate, "evaluate"},
    {Operation::deliver, "deliver"},
    {Operation::release_page, "release-page"},
    {Operation::popup_menu, "popup-menu"},
    {Operation::start_xembed, "start-xembed"},
    {Operation::show_xembed, "show-xembed"},
    {Operation::set_xembed_tooltip, "xembed-tooltip"},
    {Operation::set_xembed_lamps, "xembed-lamps"},
    {Operation::first_frame, "first-frame"},
}};

constexpr std::array<EventName, kEventCount> kEventNames{{
    {Event::ready, "ready"},
    {Event::page_message, "page-message"},
    {Event::window_state, "window-state"},
    {Event::current_state, "current-state"},
    {Event::close_requested, "close-requested"},
    {Event::view_closed, "view-closed"},
    {Event::tray_click, "tray-click"},
    {Event::menu_item, "menu-item"},
    {Event::evaluated, "evaluated"},
    {Event::evaluation_failed, "evaluation-failed"},
    {Event::xembed_started, "xembed-started"},
    {Event::focus, "focus"},
}};

// A frame larger than this is no frame of ours (a page's message is a few KiB).
constexpr std::size_t kMaxPayload = 64u << 20;
constexpr std::size_t kMaxHeader = 64;

std::string frame(std::string_view name, std::string_view payload) {
    std::string text;
    text.reserve(name.size() + payload.size() + 16);
    text += name;
    text += ' ';
    text += std::to_string(payload.size());
    text += '\n';
    text += payload;
    return text;
}

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string_view wire_name(Operation operation) { return kOperationNames[static_cast<std::size_t>(operation)].name; }
std::string_view wire_name(Event event) { return kEventNames[static_cast<std::size_t>(event)].name; }

std::optional<Operation> operation_named(std::string_view name) {
    for (const auto& entry : kOperationNames) {
        if (entry.name == name) {
            return entry.operation;
        }
    }
    return std::nullopt;
}

std::optional<Event> event_named(std::string_view name) {
    for (const auto& entry : kEventNames) {
        if (entry.name == name) {
            return entry.event;
        }
    }
    return std::nullopt;
}

const std::array<Operation, kOperationCount>& all_operations() {
    static const auto all = [] {
        std::array<Operation, kOperationCount> list{};
        for (std::size_t i = 0; i < kOperationCount; ++i) {
            list[i] = kOperationNames[i].operation;
        }
        return list;
    }();
    return all;
}

const std::array<Event, kEventCount>& all_events() {
    static const auto all = [] {
        std::array<Event, kEventCount> list{};
        for (std::size_t i = 0; i < kEventCount; ++i) {
            list[i] = kEventNames[i].event;
        }
        return list;
    }();
    return all;
}

std::string encode_frame(Operation operation, std::string_view payload) { return frame(wire_name(operation), payload); }
std::string encode_frame(Event event, std::string_view payload) { return frame(wire_name(event), payload); }

Result<Message<Operation>> decode_operation(Frame frame) {
    const auto operation = operation_named(frame.name);
    if (!operation) {
        return fail("unknown operation", frame.name);
    }
    return Message<Operation>{*operation, std::move(frame.payload)};
}

Result<Message<Event>> decode_event(Frame frame) {
    const auto event = event_named(frame.name);
    if (!event) {
        return fail("unknown event", frame.name);
    }
    return Message<Event>{*event, std::move(frame.payload)};
}

Result<std::optional<Frame>> FrameReader::next() {
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) {
        if (rest.size() > kMaxHeader) {
            return fail("not a frame", std::string(rest.substr(0, kMaxHeader)));
        }
        if (start_ > 0) {
            buffer_.erase(0, std::exchange(start_, 0));
        }
        return std::nullopt;
    }
    const std::string_view header = rest.substr(0, end);
    const auto space = header.find(' ');
    const auto length = space == std::string_view::npos ? std::nullopt
                                                        : parse_number<std::size_t>(header.substr(space + 1));
    if (!length || space == 0 || *length > kMaxPayload) {
        return fail("not a frame", std::string(header));
    }
    if (rest.size() - end - 1 < *length) {
        return std::nullopt;
    }
    Frame frame{std::string(header.substr(0, space)), std::string(rest.substr(end + 1, *length))};
    start_ += end + 1 + *length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return frame;
}

std::string encode_flag(bool value) { return value ? "1" : "0"; }

Result<bool> decode_flag(std::string_view payload) {
    if (payload == "1" || payload == "0") {
        return payload == "1";
    }
    return fail("not a flag", std::string(payload));
}

std::string encode_point(Point point) { return std::to_string(point.x) + ' ' + std::to_string(point.y); }

Result<Point> decode_point(std::string_view payload) {
    const auto space = payload.find(' ');
    const auto x = space == std::string_view::npos ? std::nullopt : parse_number<int>(payload.substr(0, space));
    const auto y = space == std::string_view::npos ? std::nullopt : parse_number<int>(payload.substr(space + 1));
    if (!x || !y) {
        return fail("not a point", std::string(payload));
    }
    return Point{*x, *y};
}

std::string encode_window_state(const WindowState& state) {
    return encode_flag(state.visible) + encode_flag(state.minimised) + encode_flag(state.on_current_desktop);
}

Result<WindowState> decode_window_state(std::string_view payload) {
    if (payload.size() != 3) {
        return fail("not a window state", std::string(payload));
    }
    WindowState state;
    bool* fields[] = {&state.visible, &state.minimised, &state.on_current_desktop};
    for (std::size_t i = 0; i < 3; ++i) {
        auto flag = decode_flag(payload.substr(i, 1));
        if (!flag) {
            return fail("not a window state", std::string(payload));
        }
        *fields[i] = *flag;
    }
    return state;
}

std::string encode_lamps(const std::optional<LightFrame>& lamps) {
    if (!lamps) {
        return {};
    }
    return encode_flag(lamps->red == 1) + encode_flag(lamps->yellow == 1) + encode_flag(lamps->green == 1);
}

Result<std::optional<LightFrame>> decode_lamps(std::string_view payload) {
    if (payload.empty()) {
        return std::optional<LightFrame>();
    }
    if (payload.size() != 3) {
        return fail("not lamps", std::string(payload));
    }
    std::array<std::uint8_t, 3> lit{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto flag = decode_flag(payload.substr(i, 1));
        if (!flag) {
            return fail("not lamps", std::string(payload));
        }
        lit[i] = *flag ? 1 : 0;
    }
    return std::optional(LightFrame{lit[0], lit[1], lit[2]});
}

std::string encode_evaluation(const Evaluation& evaluation) {
    return std::to_string(evaluation.id) + '\n' + evaluation.text;
}

Result<Evaluation> decode_evaluation(std::string_view payload) {
    const auto end = payload.find('\n');
    const auto id = end == std::string_view::npos ? std::nullopt : parse_number<unsigned>(payload.substr(0, end));
    if (!id) {
        return fail("not an evaluation", std::string(payload.substr(0, kMaxHeader)));
    }
    return Evaluation{*id, std::string(payload.substr(end + 1))};
}

std::string encode_id(unsigned id) { return std::to_string(id); }

Result<unsigned> decode_id(std::string_view payload) {
    const auto id = parse_number<unsigned>(payload);
    if (!id) {
        return fail("not an id", std::string(payload));
    }
    return *id;
}

namespace {

// The colours by their JSON names, for both directions.
constexpr std::array<std::pair<const char*, std::string FirstFrameColours::*>, 10> kColourMembers{{
    {"background", &FirstFrameColours::background},
    {"panel", &FirstFrameColours::panel},
    {"border", &FirstFrameColours::border},
    {"topBar", &FirstFrameColours::top_bar},
    {"text", &FirstFrameColours::text},
    {"muted", &FirstFrameColours::muted},
    {"lampOff", &FirstFrameColours::lamp_off},
    {"lampRed", &FirstFrameColours::lamp_red},
    {"lampYellow", &FirstFrameColours::lamp_yellow},
    {"lampGreen", &FirstFrameColours::lamp_green},
}};

}  // namespace

std::string encode_first_frame(const FirstFramePicture& picture) {
    const FirstFrame& frame = picture.frame;
    nlohmann::ordered_json colours = nlohmann::ordered_json::object();
    for (const auto& [name, member] : kColourMembers) {
        colours[name] = picture.colours.*member;
    }
    nlohmann::ordered_json json = {
        {"state", frame.state},
        {"stateLabel", frame.state_label},
        {"message", frame.message},
        {"liveSessions", frame.live_sessions},
        {"sessionsLabel", frame.sessions_label},
        {"lamps", frame.lamps},
        {"colours", colours},
    };
    // Outside text (an agent's message) may hold invalid UTF-8: replaced, not refused.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<FirstFramePicture> decode_first_frame(std::string_view payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded()) {
        return fail("not a first frame", "not JSON");
    }
    try {
        FirstFramePicture picture;
        FirstFrame& frame = picture.frame;
        from_json(require_member(json, "state"), frame.state);
        frame.state_label = read_string(require_member(json, "stateLabel"), "stateLabel");
        frame.message = read_string(require_member(json, "message"), "message");
        frame.live_sessions = read_unsigned<std::uint32_t>(require_member(json, "liveSessions"), "liveSessions");
        frame.sessions_label = read_string(require_member(json, "sessionsLabel"), "sessionsLabel");
        from_json(require_member(json, "lamps"), frame.lamps);
        const auto& colours = require_member(json, "colours");
        for (const auto& [name, member] : kColourMembers) {
            picture.colours.*member = read_string(require_member(colours, name), name);
        }
        return picture;
    } catch (const JsonReadError& e) {
        return fail("not a first frame", e.what());
    }
}

}  // namespace glimmerly::platform
