// Signature checks against signatures made by the real minisign tool.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/minisign.h"
#include "update/update_fixtures.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;

class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        signer_ = new test::SigningKey(test::make_signing_key(dir_->path(), "signer"));
        other_ = new test::SigningKey(test::make_signing_key(dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete signer_;
        delete other_;
        delete dir_;
    }
    static test::TempDir* dir_;
    static test::SigningKey* signer_;
    static test::SigningKey* other_;
};
test::TempDir* Minisign::dir_ = nullptr;
test::SigningKey* Minisign::signer_ = nullptr;
test::SigningKey* Minisign::other_ = nullptr;

TEST_F(Minisign, PublicKeyForms) {
    // 152 characters, or a few less when the key id starts with a zero digit (minisign drops it).
    EXPECT_LE(signer_->public_key_base64.size(), 152u);
    auto stored = parse_minisign_public_key(signer_->public_key_base64);
    ASSERT_TRUE(stored) << stored.error().message;
    const std::string file = test::read_text(signer_->public_key_file);
    auto from_file = parse_minisign_public_key(file);
    auto from_line = parse_minisign_public_key(file.substr(file.find('\n') + 1));
    ASSERT_TRUE(from_file && from_line);
    EXPECT_EQ(from_file->key, stored->key);
    EXPECT_EQ(from_line->key_id, stored->key_id);
    // The id minisign names in the comment line.
    EXPECT_NE(file.find("public key " + key_id_text(stored->key_id) + "\n"), std::string::npos);

    for (const char* bad : {"", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ=", "RWQ="}) {
        EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
    }
}

TEST_F(Minisign, VerifiesOnlyWhatTheKeySigned) {
    const fs::path file = dir_->path() / "package.tar.gz";
    const std::string content(100'000, 'x');
    test::write_text(file, content);
    const auto key = parse_minisign_public_key(signer_->public_key_base64).value();

    const std::string prehashed = test::minisign_sign(*signer_, file, false, "release 0.1.12");
    const std::string legacy = test::minisign_sign(*signer_, file, true, "release 0.1.12");
    const std::string foreign = test::minisign_sign(*other_, file);
    std::string tampered_comment = prehashed;
    tampered_comment.replace(tampered_comment.find("release 0.1.12"), 14, "release 9.9.99");

    struct Case {
        const char* name;
        std::string signature;
        std::string content;
        bool valid;
        const char* error;
    };
    const Case cases[] = {
        {"prehashed ED", prehashed, content, true, ""},
        {"legacy Ed", legacy, content, true, ""},
        {"manifest form (Base64)", test::base64(prehashed), content, true, ""},
        {"tampered file (ED)", prehashed, content + "y", false, "does not match the downloaded file"},
        {"tampered file (Ed)", legacy, "y" + content.substr(1), false, "does not match the downloaded file"},
        {"tampered trusted comment", tampered_comment, content, false, "trusted comment"},
        {"other key", foreign, content, false, "signed with another key"},
    };
    EXPECT_TRUE(prehashed.find("\nRU") != std::string::npos) << "minisign signs prehashed by default";
    EXPECT_TRUE(legacy.find("\nRW") != std::string::npos);
    for (const auto& c : cases) {
        auto signature = parse_minisign_signature(c.signature);
        ASSERT_TRUE(signature) << c.name << ": " << signature.error().message;
        test::write_text(file, c.content);
        for (auto result : {verify_minisign_file(file, key, *signature), verify_minisign_bytes(c.content, key, *signature)}) {
            EXPECT_EQ(result.has_value(), c.valid) << c.name;
            if (!c.valid && !result) {
                EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.name << ": " << result.error().message;
            }
        }
    }
}

TEST_F(Minisign, MalformedSignaturesAreRefused) {
    const fs::path file = dir_->path() / "small";
    test::write_text(file, "abc");
    const std::string good = test::minisign_sign(*signer_, file);
    std::string short_sig = good;
    short_sig.replace(short_sig.find("\nRU") + 1, 8, "");
    for (const std::string& bad : {std::string(""), std::string("@@@"), test::base64("hello"), short_sig,
                                   good.substr(0, good.find("trusted comment"))}) {
        EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
    }
}

}  // namespace
}  // namespace glimmerly
