#pragma once

// What the program and its window backend (glimmerly-light-window) say to
// each other over their socket. Every message is one frame:
//
//   <name> <length>\n<length bytes of payload>
//
// so a payload (a page's message, a script) passes as it is, whatever bytes
// it holds. The program sends operations, the backend sends events.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/light_frame.h"
#include "first_frame.h"
#include "shell/platform/main_window.h"

namespace glimmerly::platform {

// Program → backend.
enum class Operation {
    show,                // show, restore and focus the window
    ask_state,           // answered by current_state
    hide,
    minimise,
    load_page,           // payload: the bridge script; creates the view and loads the page
    run_script,          // payload: a script whose value nobody wants
    evaluate,            // payload: evaluation (id and script)
    deliver,             // payload: one message of the program's for the page, as it is
    release_page,        // destroys the view and its web processes
    popup_menu,          // payload: point, where the tray menu opens
    start_xembed,        // payload: the tray picture's path
    show_xembed,         // payload: flag
    set_xembed_tooltip,  // payload: the text
    set_xembed_lamps,    // payload: lamps, or empty for the fixed picture
    first_frame,         // payload: first frame picture; drawn until the page has drawn
};

// Backend → program.
enum class Event {
    ready,              // the toolkit is up; operations are served from now on
    page_message,       // payload: a message from the page, as it is
    window_state,       // payload: window state, sent on every change
    current_state,      // payload: window state, as asked
    close_requested,    // the user asked the window to close
    view_closed,        // automation ended its session
    tray_click,         // XEmbed icon: left click
    menu_item,          // payload: the chosen item's id
    evaluated,          // payload: evaluation (id and the script's string value)
    evaluation_failed,  // payload: the id
    xembed_started,     // payload: flag, whether an X11 system tray took the icon
    focus,              // payload: flag, whether the window has the focus, sent on every change
};

inline constexpr std::size_t kOperationCount = 15;
inline constexpr std::size_t kEventCount = 12;

std::string_view wire_name(Operation operation);
std::string_view wire_name(Event event);
std::optional<Operation> operation_named(std::string_view name);
std::optional<Event> event_named(std::string_view name);

// Every operation and event, in declaration order.
const std::array<Operation, kOperationCount>& all_operations();
const std::array<Event, kEventCount>& all_events();

std::string encode_frame(Operation operation, std::string_view payload = {});
std::string encode_frame(Event event, std::string_view payload = {});

// One frame as it came off the socket, its name not yet checked.
struct Frame {
    std::string name;
    std::string payload;
};

template <class Kind>
struct Message {
    Kind kind;
    std::string payload;
};

Result<Message<Operation>> decode_operation(Frame frame);
Result<Message<Event>> decode_event(Frame frame);

// Cuts a byte stream into frames.
class FrameReader {
public:
    void append(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole frame; nothing while it has not all arrived; an error
    // when the stream is not frames (the other side is not ours).
    Result<std::optional<Frame>> next();

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// Payloads with more than one value.
std::string encode_flag(bool value);
Result<bool> decode_flag(std::string_view payload);

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
std::string encode_point(Point point);
Result<Point> decode_point(std::string_view payload);

std::string encode_window_state(const WindowState& state);
Result<WindowState> decode_window_state(std::string_view payload);

// Three flags, red, yellow and green ("010"); empty for none (the fixed picture).
std::string encode_lamps(const std::optional<LightFrame>& lamps);
Result<std::optional<LightFrame>> decode_lamps(std::string_view payload);

// An evaluation's id, then its script (or its value) as it is.
struct Evaluation {
    unsigned id = 0;
    std::string text;
    bool operator==(const Evaluation&) const = default;
};
std::string encode_evaluation(const Evaluation& evaluation);
Result<Evaluation> decode_evaluation(std::string_view payload);
std::string encode_id(unsigned id);
Result<unsigned> decode_id(std::string_view payload);

// What the window draws itself while it has no page: the frame and the
// page's colours, as one JSON object.
struct FirstFramePicture {
    FirstFrame frame;
    FirstFrameColours colours;
};
std::string encode_first_frame(const FirstFramePicture& picture);
Result<FirstFramePicture> decode_first_frame(std::string_view payload);

}  // namespace glimmerly::platform
