#include "change_signal.h"

namespace glimmerly {

void ChangeSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

std::uint64_t ChangeSignal::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t ChangeSignal::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout,
                                            std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, timeout, [&] { return generation_ != seen; });
    return generation_;
}

}  // namespace glimmerly
