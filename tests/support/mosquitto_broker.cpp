/*
 * Runs a mosquitto broker for one test. The constructor writes mosquitto.conf into its own
 * temporary folder: a listener on a free loopback port, logging to standard error, and optionally
 * a password file and TLS files. It then calls start, which launches the broker and waits until
 * the port accepts TCP connections. kill ends the broker abruptly but keeps its log, and a later
 * start reuses the same configuration and port. retained and publish run mosquitto_sub and
 * mosquitto_pub with client_args, which match the broker's login and TLS settings.
 * make_test_certificates builds a CA and a server certificate with openssl.
 */
#include "support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/ports.h"

namespace glimmerly::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Serves as the readiness probe: true only when a TCP connect to the loopback port succeeds at
// that moment.
bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

MosquittoBroker::MosquittoBroker(BrokerOptions options) : options_(std::move(options)) {
    // The port is found free and released. The broker binds it itself once it starts.
    port_ = free_port();
    std::string config = "listener " + std::to_string(port_) + " 127.0.0.1\n" +
                         "persistence false\nlog_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                         "log_type information\nconnection_messages true\n";
    // As root the broker would drop to its own user, which cannot read the
    // test's folder.
    if (::geteuid() == 0) {
        // Without this line, a root run would have the broker switch users and lose access to the
        // password and config files in the test's folder.
        config += "user root\n";
    }
    if (options_.login) {
        const fs::path passwords = folder_.path() / "passwords";
        // An empty file is created first. mosquitto_passwd -b then adds the user in batch mode,
        // taking the password from the command line.
        write_text(passwords, "");
        auto made = run_process({"mosquitto_passwd", "-b", passwords.string(), options_.login->first,
                                 options_.login->second});
        if (made.exit_code != 0) {
            throw std::runtime_error("mosquitto_passwd failed: " + made.err);
        }
        // The password file is narrowed to owner read and write before the broker reads it.
        fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
        config += "allow_anonymous false\npassword_file " + passwords.string() + "\n";
    } else {
        config += "allow_anonymous true\n";
    }
    if (options_.certificate) {
        // A certificate is written together with options_.key, so whoever sets one must set both.
        // The same option also switches url to mqtts.
        config += "certfile " + options_.certificate->string() + "\nkeyfile " + options_.key->string() + "\n";
    }
    write_text(folder_.path() / "mosquitto.conf", config);
    // start comes last, because it needs the config file just written.
    start();
}

MosquittoBroker::~MosquittoBroker() = default;

std::string MosquittoBroker::url() const {
    return std::string(options_.certificate ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(port_);
}

void MosquittoBroker::start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"mosquitto", "-c", (folder_.path() / "mosquitto.conf").string()});
    // Tries for up to 200 × 10 ms, about 2 s, before the final check.
    for (int i = 0; i < 200 && !accepts(port_); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (!accepts(port_)) {
        throw std::runtime_error("mosquitto did not start: " + process_->drain_stderr());
    }
}

void MosquittoBroker::kill() {
    // The log is kept before the process is dropped, because resetting process_ loses its standard
    // error. SIGKILL gives the broker no chance to shut down cleanly.
    log_ = log();
    process_->signal(SIGKILL);
    process_->wait(5s);
    // With process_ null, log returns only the saved text until start launches a new broker.
    process_.reset();
}

std::string MosquittoBroker::log() {
    // The running broker's standard error so far, after that of the ones before it.
    return process_ ? log_ + process_->drain_stderr() : log_;
}

std::vector<std::string> MosquittoBroker::client_args() const {
    // -q 1 makes both clients use QoS 1.
    std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port_), "-q", "1"};
    if (options_.login) {
        args.insert(args.end(), {"-u", options_.login->first, "-P", options_.login->second});
    }
    if (options_.certificate) {
        // The CA is looked for as ca.pem beside the server certificate, the layout
        // make_test_certificates produces. --insecure skips the client's server hostname check.
        args.insert(args.end(), {"--cafile", (options_.certificate->parent_path() / "ca.pem").string(), "--insecure"});
    }
    return args;
}

std::optional<std::string> MosquittoBroker::retained(const std::string& topic, std::chrono::milliseconds wait) {
    std::vector<std::string> argv{"mosquitto_sub", "-t", topic, "-C", "1", "--retained-only",
                                  "-W", std::to_string(std::max<long>(1, static_cast<long>(wait.count() / 1000)))};
    const auto args = client_args();
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_process(argv, {.env = {}, .stdin_text = std::nullopt, .timeout = wait + 2s});
    // A timeout or an error yields no value rather than an exception.
    if (result.exit_code != 0) {
        return std::nullopt;
    }
    // One trailing newline, added by mosquitto_sub after the payload, is removed.
    if (result.out.ends_with('\n')) {
        result.out.pop_back();
    }
    return result.out;
}

void MosquittoBroker::publish(const std::string& topic, const std::string& payload, bool retain) {
    // An empty payload is sent as a null message with -n. Any other payload goes through standard
    // input with -s.
    std::vector<std::string> argv{"mosquitto_pub", "-t", topic, payload.empty() ? "-n" : "-s"};
    if (retain) {
        argv.push_back("-r");
    }
    const auto args = client_args();
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard input is supplied only when -s is used.
    auto result = run_process(argv, {.env = {}, .stdin_text = payload.empty() ? std::nullopt : std::optional(payload),
                                     .timeout = 5s});
    if (result.exit_code != 0) {
        throw std::runtime_error("mosquitto_pub failed: " + result.err);
    }
}

TestCertificates make_test_certificates(const fs::path& folder) {
    TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    // Any failing openssl step throws. Its first two arguments, such as "openssl req", name the
    // step.
    const auto run = [](const std::vector<std::string>& argv) {
        auto result = run_process(argv);
        if (result.exit_code != 0) {
            throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + result.err);
        }
    };
    const std::string ca_key = (folder / "ca.key").string();
    // Creates a self-signed CA, valid two days, with an unencrypted key.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", made.ca.string(),
         "-days", "2", "-subj", "/CN=Glimmerly test CA"});
    const std::string request = (folder / "server.csr").string();
    // Creates a new unencrypted server key and a signing request for CN=localhost.
    run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key.string(), "-out", request, "-subj",
         "/CN=localhost"});
    const fs::path extensions = folder / "san.ext";
    // The subjectAltName lets a client that checks names accept either localhost or 127.0.0.1.
    write_text(extensions, "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // The CA signs the request. -CAcreateserial writes a serial file for this CA.
    run({"openssl", "x509", "-req", "-in", request, "-CA", made.ca.string(), "-CAkey", ca_key, "-CAcreateserial",
         "-out", made.certificate.string(), "-days", "2", "-extfile", extensions.string()});
    return made;
}

}  // namespace glimmerly::test
