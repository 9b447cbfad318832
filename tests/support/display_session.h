#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"

namespace glimmerly::test {

// A private X display (Xvfb) and a private D-Bus session bus for tests of
// the windowed program; both end with the object.
class DisplaySession {
public:
    // Nothing when Xvfb or dbus-daemon is not installed; `why` says which.
    static std::unique_ptr<DisplaySession> start(std::string* why);
    ~DisplaySession();

    const std::string& display() const { return display_; }
    const std::string& bus_address() const { return bus_address_; }
    // DISPLAY, DBUS_SESSION_BUS_ADDRESS and the rest a windowed program needs here.
    std::map<std::string, std::optional<std::string>> environment() const;

private:
    DisplaySession() = default;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> bus_;
    std::string display_;
    std::string bus_address_;
};

}  // namespace glimmerly::test
