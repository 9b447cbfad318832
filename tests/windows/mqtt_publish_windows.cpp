// Publishes one retained message at QoS 1 through the Windows build of
// libmosquitto (glimmerly::mosquitto), for tests/windows/mqtt: the library's
// own network thread, Winsock, the broker's acknowledgement and, with --stay,
// a last will that the broker sends when the process is killed.
//
//   mqtt-publish.exe --port N --topic T --message M [--host H] [--username U --password P]
//                    [--will-topic T --will-message M] [--stay]
//
// Prints "published" once the broker acknowledged the message (then, with
// --stay, stays connected until killed), or "error: <text>". Exit status 0
// when published.

#include <mosquitto.h>
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string topic, message, username, password, will_topic, will_message;
    bool stay = false;
};

// What the library's thread reports to the main thread.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int connack = -1;
    int published_mid = -1;
};

int usage() {
    std::fprintf(stderr,
                 "usage: mqtt-publish --port N --topic T --message M [--host H] [--username U --password P]\n"
                 "                    [--will-topic T --will-message M] [--stay]\n");
    return 2;
}

// The arguments in UTF-8: main's argv is in the ANSI code page, which has no
// room for a password such as "灯 pass".
std::vector<std::string> utf8_arguments() {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        out.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return out;
}

int error(const std::string& text) {
    std::printf("error: %s\n", text.c_str());
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main() {
    const std::vector<std::string> argv = utf8_arguments();
    const int argc = static_cast<int>(argv.size());
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string port;
        const bool ok = arg == "--host"           ? value(o.host)
                        : arg == "--port"         ? value(port) && (o.port = std::atoi(port.c_str())) > 0
                        : arg == "--topic"        ? value(o.topic)
                        : arg == "--message"      ? value(o.message)
                        : arg == "--username"     ? value(o.username)
                        : arg == "--password"     ? value(o.password)
                        : arg == "--will-topic"   ? value(o.will_topic)
                        : arg == "--will-message" ? value(o.will_message)
                        : arg == "--stay"         ? (o.stay = true)
                                                  : false;
        if (!ok) return usage();
    }
    if (o.port == 0 || o.topic.empty()) return usage();

    mosquitto_lib_init();
    Progress progress;
    mosquitto* client = mosquitto_new(nullptr, true, &progress);
    if (client == nullptr) return error("mosquitto_new failed");
    mosquitto_connect_callback_set(client, [](mosquitto*, void* data, int rc) {
        auto& p = *static_cast<Progress*>(data);
        std::lock_guard lock(p.mutex);
        p.connack = rc;
        p.changed.notify_all();
    });
    mosquitto_publish_callback_set(client, [](mosquitto*, void* data, int mid) {
        auto& p = *static_cast<Progress*>(data);
        std::lock_guard lock(p.mutex);
        p.published_mid = mid;
        p.changed.notify_all();
    });
    if (!o.username.empty()) {
        mosquitto_username_pw_set(client, o.username.c_str(), o.password.c_str());
    }
    if (!o.will_topic.empty()) {
        mosquitto_will_set(client, o.will_topic.c_str(), static_cast<int>(o.will_message.size()),
                           o.will_message.data(), 1, true);
    }
    if (int rc = mosquitto_connect(client, o.host.c_str(), o.port, 30); rc != MOSQ_ERR_SUCCESS) {
        return error(std::string("connect: ") + mosquitto_strerror(rc));
    }
    if (int rc = mosquitto_loop_start(client); rc != MOSQ_ERR_SUCCESS) {
        return error(std::string("loop_start: ") + mosquitto_strerror(rc));
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(progress.mutex);
    if (!progress.changed.wait_until(lock, deadline, [&] { return progress.connack >= 0; })) {
        return error("no answer from the broker");
    }
    if (progress.connack != 0) {
        return error(mosquitto_connack_string(progress.connack));
    }
    lock.unlock();
    int mid = 0;
    if (int rc = mosquitto_publish(client, &mid, o.topic.c_str(), static_cast<int>(o.message.size()),
                                   o.message.data(), 1, true);
        rc != MOSQ_ERR_SUCCESS) {
        return error(std::string("publish: ") + mosquitto_strerror(rc));
    }
    lock.lock();
    if (!progress.changed.wait_until(lock, deadline, [&] { return progress.published_mid == mid; })) {
        return error("the broker did not acknowledge the message");
    }
    lock.unlock();
    std::printf("published\n");
    std::fflush(stdout);
    if (o.stay) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}
