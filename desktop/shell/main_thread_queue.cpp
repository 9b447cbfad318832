#include "main_thread_queue.h"

#include <utility>

namespace glimmerly {

MainThreadQueue::MainThreadQueue(Wake wake) : wake_(std::move(wake)) {}

void MainThreadQueue::post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!wake_pending_) {
            wake_pending_ = true;
            wake = true;
        }
    }
    if (wake) {
        wake_();
    }
}

void MainThreadQueue::drain() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        wake_pending_ = false;
    }
    for (auto& task : batch) {
        try {
            task();
        } catch (...) {
            // One failed delivery must not stop the rest.
        }
    }
}

}  // namespace glimmerly
