/*
 * Starts a private Xvfb server and a private D-Bus session daemon as child processes of one
 * DisplaySession. Each is asked to print its own coordinates on standard output: the display
 * number for Xvfb and the bus address for dbus-daemon. start reads the first line of each within
 * 10 s. environment then turns those values into the variables a windowed program needs. start
 * returns null and fills `why` when a program is missing or says nothing.
 */
#include "support/display_session.h"

#include <filesystem>

namespace glimmerly::test {

namespace {

using namespace std::chrono_literals;

// Only /usr/bin is looked at, so a program installed elsewhere counts as missing.
bool installed(const char* program) { return std::filesystem::exists(std::string("/usr/bin/") + program); }

}  // namespace

std::unique_ptr<DisplaySession> DisplaySession::start(std::string* why) {
    for (const char* program : {"Xvfb", "dbus-daemon"}) {
        if (!installed(program)) {
            *why = std::string(program) + " is not installed (scripts/setup installs it)";
            return nullptr;
        }
    }
    std::unique_ptr<DisplaySession> session(new DisplaySession());
    // Xvfb picks a free display number itself and writes it to standard output.
    session->xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                 "-noreset"});
    auto number = session->xvfb_->read_line(10s);
    if (!number || number->empty()) {
        *why = "Xvfb did not start: " + session->xvfb_->drain_stderr();
        // Returning here drops the half-built session along with the Xvfb child it already owns.
        return nullptr;
    }
    session->display_ = ":" + *number;

    session->bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    auto address = session->bus_->read_line(10s);
    if (!address || address->empty()) {
        *why = "dbus-daemon did not start: " + session->bus_->drain_stderr();
        return nullptr;
    }
    session->bus_address_ = *address;
    return session;
}

DisplaySession::~DisplaySession() = default;

std::map<std::string, std::optional<std::string>> DisplaySession::environment() const {
    // WAYLAND_DISPLAY carries no value, so a toolkit in the child has only this X display to use.
    return {
        {"DISPLAY", display_},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        // No accessibility bus of its own that could outlive the test.
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
    };
}

}  // namespace glimmerly::test
