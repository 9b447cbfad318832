#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace glimmerly {

// Lets one holder through at a time, in the order the tickets were drawn.
// The connection threads of the HTTP server queue here so that requests are
// handled strictly one after the other, in arrival order.
class FifoGate {
public:
    class Pass {
    public:
        explicit Pass(FifoGate& gate) : gate_(gate) {
            std::unique_lock lock(gate_.mutex_);
            const std::uint64_t ticket = gate_.next_ticket_++;
            gate_.turn_changed_.wait(lock, [&] { return gate_.now_serving_ == ticket; });
        }
        ~Pass() {
            {
                std::lock_guard lock(gate_.mutex_);
                ++gate_.now_serving_;
            }
            gate_.turn_changed_.notify_all();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        FifoGate& gate_;
    };

private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
};

}  // namespace glimmerly
