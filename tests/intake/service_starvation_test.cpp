// The real program with a crowd of idle and slow connections open: every
// hook the real forwarder posts still gets through.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int open_connection(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Holds `idle` connections that never send and `slow` ones that send one
// header byte per second; whatever the service closes is opened again.
class Crowd {
public:
    Crowd(std::uint16_t port, int idle, int slow) : port_(port), fds_(static_cast<std::size_t>(idle + slow), -1), idle_(idle) {
        thread_ = std::thread([this] { run(); });
    }
    ~Crowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int open_count() const { return open_.load(); }

private:
    void run() {
        const std::string header = "GET /health HTTP/1.1\r\nX-Slow: ";
        auto next_byte = Clock::now();
        std::vector<std::size_t> sent(fds_.size(), 0);
        while (!stop_) {
            int open = 0;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) {
                    fds_[i] = open_connection(port_);
                    sent[i] = 0;
                }
                open += fds_[i] >= 0;
            }
            open_ = open;
            const bool send_now = Clock::now() >= next_byte;
            if (send_now) {
                next_byte += 1s;
            }
            std::vector<pollfd> polls;
            for (int fd : fds_) {
                polls.push_back({fd, POLLIN, 0});
            }
            ::poll(polls.data(), polls.size(), 100);
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) {
                    continue;
                }
                bool gone = (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                if (!gone && send_now && static_cast<int>(i) >= idle_) {
                    char byte = sent[i] < header.size() ? header[sent[i]] : 'a';
                    gone = ::send(fds_[i], &byte, 1, MSG_NOSIGNAL) != 1;
                    ++sent[i];
                }
                if (gone) {
                    ::close(fds_[i]);
                    fds_[i] = -1;
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<int> fds_;
    int idle_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::thread thread_;
};

TEST(ServiceStarvation, EveryHookGetsThroughACrowdOfIdleAndSlowConnections) {
    // The crowd and the program each hold over a thousand descriptors.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 8192) {
        limit.rlim_cur = std::min<rlim_t>(8192, limit.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, 2400u) << "too few descriptors allowed for the crowd and the program";

    TempDir home;
    const auto port = free_port();
    ProcessOptions options;
    options.env = {{"HOME", home.path().string()}, {"GLIMMERLY_SERVICE_PORT", std::to_string(port)}};
    ChildProcess program({built_program("glimmerly-light").string()}, options);
    ASSERT_TRUE(wait_for_service(port, 15000)) << program.drain_stderr();

    Crowd crowd(port, 1000, 50);
    const auto settle = Clock::now() + 10s;
    while (crowd.open_count() < 1000 && Clock::now() < settle) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(crowd.open_count(), 1000);

    ProcessOptions hook;
    hook.env = {{"CLAUDE_TRAFFIC_LIGHT_URL", "http://127.0.0.1:" + std::to_string(port) + "/hooks/claude-code"}};
    int succeeded = 0;
    for (int i = 0; i < 100; ++i) {
        hook.stdin_text = i % 2 == 0 ? R"({"hook_event_name":"Stop"})" : R"({"hook_event_name":"UserPromptSubmit"})";
        auto result = run_process({built_program("glimmerly-hook").string(), "claude-code"}, hook);
        if (result.exit_code == 0 && result.err.empty()) {
            ++succeeded;
        } else {
            ADD_FAILURE() << "try " << i << ": " << result.err;
        }
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(succeeded, 100);
    auto state = nlohmann::json::parse(http_get(port, "/state").body);
    EXPECT_EQ(state["state"], "working");
    EXPECT_GE(crowd.open_count(), 1000);
}

}  // namespace
}  // namespace glimmerly::test
