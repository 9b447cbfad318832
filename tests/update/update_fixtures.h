#pragma once

// Shared by the updater's tests: signing with the real minisign tool, small
// .tar.gz packages, and a release server on loopback.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace glimmerly::test {

// A minisign key pair made by `minisign -G` in `folder`.
struct SigningKey {
    std::filesystem::path secret_key;
    std::filesystem::path public_key_file;
    std::string public_key_base64;  // the program's stored form (152 characters)
};
SigningKey make_signing_key(const std::filesystem::path& folder, const std::string& name);

// Signs `file` with `minisign -S` (prehashed by default, `-l` for the legacy
// form) and returns the .minisig file's text.
std::string minisign_sign(const SigningKey& key, const std::filesystem::path& file, bool legacy = false,
                          const std::string& trusted_comment = "glimmerly-light 0.1.12 linux-x86_64");

std::string base64(const std::string& bytes);

struct TarEntry {
    enum Kind { file, folder, symlink, hardlink } kind = file;
    std::string name;
    std::string content;  // file content, or the link target
    int mode = 0644;
};
// Writes a gzip-compressed tar archive.
void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

// A test certificate authority and a server certificate for 127.0.0.1,
// made by the openssl tool.
struct TestCertificates {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

// A release server on 127.0.0.1: plain HTTP, or HTTPS with the given certificates.
class ReleaseServer {
public:
    struct Route {
        std::string body{};
        int status = 200;
        std::string location{};  // for redirects
        bool chunked = false;   // no Content-Length
        std::size_t cut_after = 0;  // non-zero: announce the whole length, send this much, drop the line
        bool stall = false;         // announce the whole length, send nothing more until the server stops
    };

    explicit ReleaseServer(const TestCertificates* tls = nullptr);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    void set(const std::string& path, Route route);
    int hits(const std::string& path) const;
    std::string base_url() const;
    std::uint16_t port() const { return port_; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
};

}  // namespace glimmerly::test
