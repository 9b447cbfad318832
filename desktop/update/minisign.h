#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace glimmerly {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED": signs the BLAKE2b-512 hash; "Ed" (legacy): the file itself
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// Accepts the key as the program stores it (Base64 of the two-line ".pub"
// file, 152 characters), the ".pub" file's text, or its bare key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Accepts a ".minisig" file's text or its Base64 encoding (the manifest's form).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Key id as minisign prints it (upper-case hex number, no leading zeros).
std::string key_id_text(const MinisignKeyId& id);

// Checks that the signature is the key owner's and so is its trusted
// comment; says nothing yet about any file.
Done verify_minisign_signer(const MinisignPublicKey& key, const MinisignSignature& signature);

// Checks that `file` is exactly what the key's owner signed, and that the
// trusted comment is theirs too. Nothing else about the file is trusted.
Done verify_minisign_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                          const MinisignSignature& signature);

// The same over bytes in memory.
Done verify_minisign_bytes(std::string_view data, const MinisignPublicKey& key, const MinisignSignature& signature);

}  // namespace glimmerly
