#pragma once

// Objects that are costly to make (a parser with its buffers, a cached text)
// kept from one call to the next, for any thread. This stands in for a
// `thread_local` object with a destructor: with MinGW's emulated
// thread-local storage, a thread that ends may free such an object's
// storage before its destructor runs, which corrupts the heap.
//
// lease() hands out an idle object (or makes one); the lease gives it back
// when it goes. With one busy thread, that thread always gets the same
// object back.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace glimmerly {

template <class T>
class ReusePool {
public:
    class Lease {
    public:
        Lease(ReusePool& pool, std::unique_ptr<T> object) : pool_(&pool), object_(std::move(object)) {}
        ~Lease() {
            if (object_) {
                pool_->give_back(std::move(object_));
            }
        }
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;

        T& operator*() const { return *object_; }
        T* operator->() const { return object_.get(); }

    private:
        ReusePool* pool_;
        std::unique_ptr<T> object_;
    };

    // At most `keep` idle objects are kept; more are let go when given back.
    explicit ReusePool(std::function<std::unique_ptr<T>()> make, std::size_t keep = 4)
        : make_(std::move(make)), keep_(keep) {}
    ReusePool(const ReusePool&) = delete;
    ReusePool& operator=(const ReusePool&) = delete;

    Lease lease() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto object = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(object));
            }
        }
        return Lease(*this, make_());
    }

private:
    void give_back(std::unique_ptr<T> object) {
        std::lock_guard lock(mutex_);
        if (idle_.size() < keep_) {
            idle_.push_back(std::move(object));
        }
    }

    std::function<std::unique_ptr<T>()> make_;
    const std::size_t keep_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace glimmerly
