#pragma once

// What the window shows from the moment it appears until the page has drawn,
// drawn by the toolkit itself (GTK, Win32): the page's colours, the light's
// state with its lamps, and the live session count. Loading the web view
// takes hundreds of milliseconds; this takes none.

#include <cstdint>
#include <string>

#include "core/agent.h"
#include "core/app_status.h"
#include "core/light_frame.h"

namespace glimmerly {

struct FirstFrame {
    AgentState state = AgentState::idle;
    // The state as the page's top bar names it ("工作中").
    std::string state_label;
    // The light's message ("Claude Code 正在工作").
    std::string message;
    std::uint32_t live_sessions = 0;
    // "3 个会话", or "没有会话".
    std::string sessions_label;
    // The lamps the light shows now (a pulse lit, a cycle's first frame).
    LightFrame lamps;

    bool operator==(const FirstFrame&) const = default;
};

// Colours as "#rrggbb", taken from the compiled page's style sheet, so that
// the view replaces the frame without a flash.
struct FirstFrameColours {
    std::string background;  // --bg
    std::string panel;       // --panel
    std::string border;      // --border
    std::string top_bar;     // --topbar
    std::string text;        // --text
    std::string muted;       // --muted
    std::string lamp_off;    // --lamp-off
    std::string lamp_red;    // --lamp-red
    std::string lamp_yellow; // --lamp-yellow
    std::string lamp_green;  // --lamp-green
};

// From a snapshot with its sessions.
FirstFrame first_frame_of(const AppStatus& status);

const FirstFrameColours& first_frame_colours();

}  // namespace glimmerly
