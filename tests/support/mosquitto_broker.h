#pragma once

// Debian's mosquitto broker on a free loopback port, started by a test and
// ended with it, and the command-line clients to read and write it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly::test {

struct BrokerOptions {
    // user name and password the broker accepts; none: anyone may connect.
    std::optional<std::pair<std::string, std::string>> login = {};
    // PEM files for a TLS listener.
    std::optional<std::filesystem::path> certificate = {};
    std::optional<std::filesystem::path> key = {};
};

class MosquittoBroker {
public:
    explicit MosquittoBroker(BrokerOptions options = {});
    ~MosquittoBroker();

    std::uint16_t port() const { return port_; }
    std::string url() const;
    // Kills it at once (as a crash would) or starts it again on the same port.
    void kill();
    void start();
    // The broker's log so far (connections, refusals).
    std::string log();

    // The retained message of a topic, or nothing when none comes within `wait`.
    std::optional<std::string> retained(const std::string& topic, std::chrono::milliseconds wait = std::chrono::seconds(2));
    void publish(const std::string& topic, const std::string& payload, bool retain = true);

private:
    std::vector<std::string> client_args() const;

    BrokerOptions options_;
    TempDir folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::string log_;
};

// A throw-away certificate authority and a server certificate for
// "localhost" and 127.0.0.1, signed by it.
struct TestCertificates {
    std::filesystem::path ca;
    std::filesystem::path certificate;
    std::filesystem::path key;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace glimmerly::test
