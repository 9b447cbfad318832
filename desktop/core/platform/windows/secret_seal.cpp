#include "core/platform/secret_seal.h"

#include <windows.h>
// (after windows.h, which it needs)
#include <dpapi.h>

#include <array>
#include <cstdint>
#include <optional>

#include "wide_text.h"

namespace glimmerly::platform {

namespace {

constexpr std::string_view kPrefix = "dpapi:";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string to_base64(const BYTE* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (left > 1) group |= std::uint32_t{data[i + 1]} << 8;
        if (left > 2) group |= data[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// Strict: padded groups of four, nothing outside the alphabet.
std::optional<std::string> from_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') {
            return std::nullopt;
        }
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const int digit = j >= 4 - padding ? 0 : value[static_cast<unsigned char>(text[i + j])];
            if (digit < 0) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(digit);
        }
        out += static_cast<char>(group >> 16 & 0xff);
        if (padding < 2) out += static_cast<char>(group >> 8 & 0xff);
        if (padding < 1) out += static_cast<char>(group & 0xff);
    }
    return out;
}

}  // namespace

std::string seal_secret(std::string_view secret) {
    if (secret.empty()) {
        return {};
    }
    DATA_BLOB plain{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB sealed{};
    if (!::CryptProtectData(&plain, L"Glimmerly Light", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &sealed)) {
        // Kept as it is, as on Linux: the settings file lies in the user's own
        // profile, and dropping the password would cut the link without a word.
        return std::string(secret);
    }
    std::string out = std::string(kPrefix) + to_base64(sealed.pbData, sealed.cbData);
    ::LocalFree(sealed.pbData);
    return out;
}

Result<std::string> unseal_secret(std::string_view stored) {
    // A password the user wrote into the file by hand is taken as it is.
    if (!stored.starts_with(kPrefix)) {
        return std::string(stored);
    }
    auto bytes = from_base64(stored.substr(kPrefix.size()));
    if (!bytes || bytes->empty()) {
        return fail("the stored password is damaged; enter it again");
    }
    DATA_BLOB sealed{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
    DATA_BLOB plain{};
    if (!::CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
        return fail("the stored password was sealed for another user or machine; enter it again",
                    system_error_text(::GetLastError()));
    }
    std::string out(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
    ::SecureZeroMemory(plain.pbData, plain.cbData);
    ::LocalFree(plain.pbData);
    return out;
}

}  // namespace glimmerly::platform
