#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace glimmerly {

// Strings of a request's size (a hook's body, its answer) given back once
// used, so that the next request reuses their memory: the allocator serves
// strings of a kilobyte or more only through its slower paths.
class SpareBuffers {
public:
    static constexpr std::size_t kSmallest = 1024;
    static constexpr std::size_t kLargest = 64 * 1024;
    static constexpr std::size_t kKept = 8;

    // An empty string, with the memory of one given back when there is one.
    std::string take();
    // Kept when its memory is in the range above and there is room.
    void give_back(std::string&& text);

private:
    std::mutex mutex_;
    std::vector<std::string> kept_;
};

// The service's buffers, shared by its connections and its answers.
SpareBuffers& spare_buffers();

}  // namespace glimmerly
