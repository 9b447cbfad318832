#pragma once

// Waiting in a Windows test whose windows live on the test's own thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

namespace glimmerly {

// Handles this thread's messages until `done` holds or `limit` has passed;
// the last answer of `done`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace glimmerly
