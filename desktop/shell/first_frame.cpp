#include "first_frame.h"

#include <chrono>

#include "page_assets.h"
#include "tray_lamp_frames.h"

namespace glimmerly {
namespace {

// The same words as the page's top bar.
std::string_view state_label(AgentState state) {
    switch (state) {
        case AgentState::idle: return "空闲";
        case AgentState::working: return "工作中";
        case AgentState::waiting: return "等待";
        case AgentState::completed: return "已完成";
        case AgentState::error: return "错误";
        case AgentState::offline: return "离线";
    }
    return "空闲";
}

std::string colour(std::string_view css, std::string_view name, std::string_view fallback) {
    return std::string(css_custom_property(css, name).value_or(fallback));
}

}  // namespace

FirstFrame first_frame_of(const AppStatus& status) {
    FirstFrame frame;
    frame.state = status.state;
    frame.state_label = state_label(status.state);
    frame.message = status.message;
    frame.live_sessions = static_cast<std::uint32_t>(status.sessions.size());
    frame.sessions_label =
        frame.live_sessions == 0 ? std::string("没有会话") : std::to_string(frame.live_sessions) + " 个会话";
    const auto& animations = status.config->device_animation_config.animations;
    if (const auto found = animations.find(std::string(agent_state_text(status.state))); found != animations.end()) {
        frame.lamps = tray_lamps_at(found->second, std::chrono::milliseconds{0}).lamps;
    }
    return frame;
}

const FirstFrameColours& first_frame_colours() {
    static const FirstFrameColours colours = [] {
        const PageAsset* sheet = find_page_asset("style.css");
        const std::string_view css =
            sheet != nullptr ? std::string_view(reinterpret_cast<const char*>(sheet->bytes.data()), sheet->bytes.size())
                             : std::string_view{};
        return FirstFrameColours{
            .background = std::string(page_background_colour()),
            .panel = colour(css, "--panel", "#ffffff"),
            .border = colour(css, "--border", "#dde3e8"),
            .top_bar = colour(css, "--topbar", "#263238"),
            .text = colour(css, "--text", "#1f2a30"),
            .muted = colour(css, "--muted", "#62717b"),
            .lamp_off = colour(css, "--lamp-off", "#d7dde3"),
            .lamp_red = colour(css, "--lamp-red", "#e53935"),
            .lamp_yellow = colour(css, "--lamp-yellow", "#f6c343"),
            .lamp_green = colour(css, "--lamp-green", "#33a852"),
        };
    }();
    return colours;
}

}  // namespace glimmerly
