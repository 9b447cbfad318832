#pragma once

// A light board on the far side of a pseudo-terminal: answers the greeting
// as told and records every line it receives.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty/pseudo_terminal.h"

namespace glimmerly::test {

struct FakeLightReply {
    std::string text = "OK DEVICE esp32-test-1 HARDWARE esp32 FW 2.1.0 PROTOCOL 2 CONFIG 1\n";
    std::chrono::milliseconds delay{0};
    std::string banner{};              // sent before the reply
    bool split = false;                // the reply in two writes, 150 ms apart
    bool answer = true;
};

class FakeLight {
public:
    explicit FakeLight(FakeLightReply reply = {});
    ~FakeLight();
    FakeLight(const FakeLight&) = delete;
    FakeLight& operator=(const FakeLight&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> lines() const;
    // Waits until a received line satisfies the test; gives its index.
    std::optional<std::size_t> wait_for(const std::function<bool(const std::string&)>& test,
                                        std::chrono::milliseconds timeout, std::size_t from = 0) const;
    std::optional<std::size_t> wait_for_line(const std::string& line, std::chrono::milliseconds timeout,
                                             std::size_t from = 0) const;
    std::size_t count() const;
    // Closes the master: the slave path vanishes like an unplugged board.
    void unplug();

private:
    void serve(std::stop_token stop);

    FakeLightReply reply_;
    tools::PseudoTerminal pty_;
    std::string path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::jthread thread_;
};

}  // namespace glimmerly::test
