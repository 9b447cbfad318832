#include "fake_light.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace glimmerly::test {

namespace {

tools::PseudoTerminal open_pty() {
    auto pty = tools::PseudoTerminal::open();
    if (!pty) {
        throw std::runtime_error(pty.error().message);
    }
    return std::move(*pty);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

FakeLight::FakeLight(FakeLightReply reply) : reply_(std::move(reply)), pty_(open_pty()), path_(pty_.slave_path()) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

FakeLight::~FakeLight() {
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FakeLight::unplug() {
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    pty_.close();
}

void FakeLight::serve(std::stop_token stop) {
    std::string pending;
    char buffer[512];
    while (!stop.stop_requested()) {
        pollfd pfd{pty_.master_fd(), POLLIN, 0};
        int ready = ::poll(&pfd, 1, 50);
        if (ready <= 0 || (pfd.revents & POLLIN) == 0) {
            // Without an open slave the master reports a hang-up at once.
            if (ready > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        ssize_t n = ::read(pty_.master_fd(), buffer, sizeof(buffer));
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            changed_.notify_all();
            if (line == "HELLO" && reply_.answer) {
                std::this_thread::sleep_for(reply_.delay);
                write_all(pty_.master_fd(), reply_.banner);
                if (reply_.split) {
                    std::size_t half = reply_.text.size() / 2;
                    write_all(pty_.master_fd(), std::string_view(reply_.text).substr(0, half));
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    write_all(pty_.master_fd(), std::string_view(reply_.text).substr(half));
                } else {
                    write_all(pty_.master_fd(), reply_.text);
                }
            }
        }
    }
}

std::vector<std::string> FakeLight::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t FakeLight::count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::optional<std::size_t> FakeLight::wait_for(const std::function<bool(const std::string&)>& test,
                                               std::chrono::milliseconds timeout, std::size_t from) const {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < lines_.size(); ++i) {
            if (test(lines_[i])) {
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::size_t> FakeLight::wait_for_line(const std::string& line, std::chrono::milliseconds timeout,
                                                    std::size_t from) const {
    return wait_for([&](const std::string& candidate) { return candidate == line; }, timeout, from);
}

}  // namespace glimmerly::test
