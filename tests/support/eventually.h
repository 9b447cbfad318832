#pragma once

// Polls a condition until it holds or a time limit passes; the condition's
// last answer is the result.

#include <chrono>
#include <thread>

namespace glimmerly::test {

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace glimmerly::test
