#include "spare_buffers.h"

#include <utility>

namespace glimmerly {

std::string SpareBuffers::take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) {
        return {};
    }
    std::string text = std::move(kept_.back());
    kept_.pop_back();
    return text;
}

void SpareBuffers::give_back(std::string&& text) {
    if (text.capacity() < kSmallest || text.capacity() > kLargest) {
        return;
    }
    text.clear();
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) {
        kept_.push_back(std::move(text));
    }
}

SpareBuffers& spare_buffers() {
    static SpareBuffers buffers;
    return buffers;
}

}  // namespace glimmerly
