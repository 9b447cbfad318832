#pragma once

// Work handed to the window's thread from any other thread. Tasks run on the
// main thread in the order they were posted; posting never waits for it.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace glimmerly {

class MainThreadQueue {
public:
    using Task = std::function<void()>;
    // Asks the main thread to call drain() soon; called from any thread, at
    // most once per batch, never while the queue's lock is held.
    using Wake = std::function<void()>;

    explicit MainThreadQueue(Wake wake);
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    void post(Task task);
    // Main thread: runs what was posted so far. A task that throws is
    // dropped; the ones after it still run.
    void drain();

private:
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool wake_pending_ = false;
    Wake wake_;
};

}  // namespace glimmerly
