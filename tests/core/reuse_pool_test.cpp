#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/reuse_pool.h"

namespace glimmerly {
namespace {

struct Buffer {
    std::string text;
};

TEST(ReusePool, LeasesAtOnceGetTheirOwnObjectAndAGivenBackOneKeepsItsState) {
    int made = 0;
    ReusePool<Buffer> pool([&] {
        ++made;
        return std::make_unique<Buffer>();
    }, 1);
    {
        auto a = pool.lease();
        a->text = "kept";
    }
    {
        auto a = pool.lease();
        EXPECT_EQ(a->text, "kept");
        auto b = pool.lease();
        EXPECT_NE(&*a, &*b);
        EXPECT_EQ(b->text, "");
    }
    EXPECT_EQ(made, 2);
    // Only one is kept: two leases at once need one more.
    auto a = pool.lease();
    auto b = pool.lease();
    EXPECT_EQ(made, 3);
}

// What a thread_local object with a destructor cannot promise on every
// system: threads that end leave the pool's objects sound for the others.
TEST(ReusePool, ThreadsThatEndLeaveTheObjectsToTheOthers) {
    std::atomic<int> made = 0;
    ReusePool<Buffer> pool([&] {
        ++made;
        return std::make_unique<Buffer>();
    });
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&pool] {
                for (int n = 0; n < 100; ++n) {
                    auto buffer = pool.lease();
                    buffer->text.assign(64, 'x');
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_LE(made.load(), 16);
    EXPECT_EQ(pool.lease()->text, std::string(64, 'x'));
}

}  // namespace
}  // namespace glimmerly
