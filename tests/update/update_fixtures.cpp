#include "update/update_fixtures.h"

#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sodium.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly::test {

namespace fs = std::filesystem;

namespace {

void run_or_throw(const std::vector<std::string>& argv, const std::string& stdin_text = {}) {
    ProcessOptions options;
    options.stdin_text = stdin_text;
    options.timeout = std::chrono::seconds(30);
    auto result = run_process(argv, options);
    if (result.exit_code != 0) {
        throw std::runtime_error(argv[0] + " failed: " + result.err + result.out);
    }
}

}  // namespace

std::string base64(const std::string& bytes) {
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init failed");
    }
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

SigningKey make_signing_key(const fs::path& folder, const std::string& name) {
    SigningKey key{folder / (name + ".key"), folder / (name + ".pub"), {}};
    run_or_throw({"minisign", "-G", "-W", "-f", "-p", key.public_key_file.string(), "-s", key.secret_key.string()});
    key.public_key_base64 = base64(read_text(key.public_key_file));
    return key;
}

std::string minisign_sign(const SigningKey& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_key.string(), "-m", file.string(),
                                  "-x", sig.string(), "-t", trusted_comment};
    if (legacy) {
        argv.push_back("-l");
    }
    run_or_throw(argv);
    return read_text(sig);
}

void write_tar_gz(const fs::path& path, const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("cannot write " + path.string());
    }
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case TarEntry::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case TarEntry::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
        }
        archive_write_header(a, entry);
        if (e.kind == TarEntry::file && !e.content.empty()) {
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

TestCertificates make_test_certificates(const fs::path& folder) {
    TestCertificates c{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const fs::path ca_key = folder / "ca.key";
    const fs::path csr = folder / "server.csr";
    const fs::path ext = folder / "server.ext";
    write_text(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    run_or_throw({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", ca_key.string(), "-out", c.ca_cert.string(), "-days", "2", "-subj",
                  "/CN=Glimmerly test CA"});
    run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  c.server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    run_or_throw({"openssl", "x509", "-req", "-in", csr.string(), "-CA", c.ca_cert.string(), "-CAkey",
                  ca_key.string(), "-CAcreateserial", "-out", c.server_cert.string(), "-days", "2", "-extfile",
                  ext.string()});
    return c;
}

ReleaseServer::ReleaseServer(const TestCertificates* tls) : tls_(tls != nullptr) {
    if (tls != nullptr) {
        server_ = std::make_unique<httplib::SSLServer>(tls->server_cert.c_str(), tls->server_key.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
        throw std::runtime_error("test server could not start");
    }
    // As real web servers do; without it Nagle and delayed acknowledgements add 40 ms to a TLS handshake.
    server_->set_tcp_nodelay(true);
    server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            ++hits_[request.path];
            auto it = routes_.find(request.path);
            if (it == routes_.end()) {
                response.status = 404;
                return;
            }
            route = it->second;
        }
        response.status = route.status;
        if (!route.location.empty()) {
            response.set_header("Location", route.location);
        }
        if (route.chunked) {
            auto body = std::make_shared<std::string>(route.body);
            response.set_chunked_content_provider(
                "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t n = std::min<std::size_t>(16384, body->size() - offset);
                    sink.write(body->data() + offset, n);
                    return true;
                });
        } else if (route.stall) {
            response.set_content_provider(route.body.size(), "application/octet-stream",
                                          [this](std::size_t, std::size_t, httplib::DataSink&) {
                                              while (!stopping_) {
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                              }
                                              return false;
                                          });
        } else if (route.cut_after > 0) {
            auto body = std::make_shared<std::string>(route.body);
            const std::size_t cut = route.cut_after;
            response.set_content_provider(body->size(), "application/octet-stream",
                                          [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset >= cut) {
                                                  return false;  // drops the connection
                                              }
                                              sink.write(body->data() + offset, std::min(cut, body->size()) - offset);
                                              return true;
                                          });
        } else {
            response.set_content(route.body, "application/octet-stream");
        }
    });
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        throw std::runtime_error("test server could not bind");
    }
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ReleaseServer::~ReleaseServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
}

void ReleaseServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

int ReleaseServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::string ReleaseServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace glimmerly::test
