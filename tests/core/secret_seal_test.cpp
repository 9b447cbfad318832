#include <gtest/gtest.h>

#include <string>

#include "core/platform/secret_seal.h"
#include "core/platform/this_system.h"

namespace glimmerly {
namespace {

using platform::seal_secret;
using platform::unseal_secret;

const bool kWindows = platform::system_name() == "windows";

TEST(SecretSeal, EverySecretComesBackAsItWas) {
    const std::string secrets[] = {
        "hunter2",
        "密码 with a blank",
        std::string("nul\0inside", 10),
        std::string(4096, 'x'),
        "dpapi:not sealed by us",
    };
    for (const auto& secret : secrets) {
        const std::string stored = seal_secret(secret);
        if (kWindows) {
            // DPAPI for the current user: the file never holds the text itself.
            EXPECT_TRUE(stored.starts_with("dpapi:")) << stored;
            EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
        } else {
            // The settings file is the owner's alone; it keeps the text.
            EXPECT_EQ(stored, secret);
        }
        auto back = unseal_secret(stored);
        ASSERT_TRUE(back.has_value()) << secret << ": " << back.error().message;
        EXPECT_EQ(*back, secret);
    }
    EXPECT_EQ(seal_secret(""), "");
    EXPECT_EQ(unseal_secret("").value_or("?"), "");
}

TEST(SecretSeal, SealingTwiceGivesTextsThatBothOpen) {
    const std::string first = seal_secret("hunter2");
    const std::string second = seal_secret("hunter2");
    EXPECT_EQ(unseal_secret(first).value_or(""), "hunter2");
    EXPECT_EQ(unseal_secret(second).value_or(""), "hunter2");
}

// A password typed into the file by hand is taken as it is; a sealed one that
// was damaged, or sealed elsewhere, is refused with a text that says what to do.
TEST(SecretSeal, WindowsRefusesDamagedSealsAndTakesHandWrittenText) {
    if (!kWindows) {
        GTEST_SKIP() << "Linux keeps the text itself";
    }
    EXPECT_EQ(unseal_secret("typed by hand").value_or(""), "typed by hand");
    std::string sealed = seal_secret("hunter2");
    // One character changed in the seal's last bytes, its signature.
    std::string flipped = sealed;
    char& changed = flipped[flipped.size() - 6];
    changed = changed == 'A' ? 'B' : 'A';
    const std::string damaged[] = {
        "dpapi:",
        "dpapi:%%%%",
        "dpapi:abc",
        "dpapi:QUJD=A==",
        "dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        flipped,
        sealed.substr(0, sealed.size() - 4),
    };
    for (const auto& stored : damaged) {
        auto back = unseal_secret(stored);
        ASSERT_FALSE(back.has_value()) << stored;
        EXPECT_NE(back.error().message.find("enter it again"), std::string::npos) << back.error().message;
    }
}

}  // namespace
}  // namespace glimmerly
