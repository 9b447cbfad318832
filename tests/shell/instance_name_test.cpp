// Which starts count as the same user's copy.

#include <gtest/gtest.h>

#include "instance_name.h"

namespace glimmerly {
namespace {

TEST(InstanceName, SameUserHomeAndPortShareOneName) {
    const std::string name = instance_name("dev", std::filesystem::path("/home/dev"), 3218);
    EXPECT_EQ(name, instance_name("dev", std::filesystem::path("/home/dev"), 3218));
    for (const char c : name) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-') << name;
    }
    EXPECT_NE(name, instance_name("other", std::filesystem::path("/home/dev"), 3218));
    EXPECT_NE(name, instance_name("dev", std::filesystem::path("/tmp/test-home"), 3218));
    EXPECT_NE(name, instance_name("dev", std::filesystem::path("/home/dev"), 40123));
    EXPECT_NE(name, instance_name("dev", std::nullopt, 3218));
    // The parts cannot run into each other.
    EXPECT_NE(instance_name("ab", std::filesystem::path("c"), 1), instance_name("a", std::filesystem::path("bc"), 1));
}

}  // namespace
}  // namespace glimmerly
