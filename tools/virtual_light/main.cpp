// glimmerly-virtual-light: a light board on a pseudo-terminal, for running
// the whole system without hardware. Prints the port path first, then every
// line it receives; draws the lamps on the terminal. Ctrl-C unplugs it.

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "light_model.h"
#include "pty/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

struct Options {
    std::string id = "esp32-virtual-1";
    std::string board = "esp32";
    std::string firmware = "1.0.0";
    std::chrono::milliseconds reply_delay{0};
    bool boot_banner = false;
    bool split_reply = false;
    bool draw = true;
};

void usage() {
    std::cerr << "usage: glimmerly-virtual-light [--id ID] [--board esp8266|esp32|esp32c3|unknown]\n"
                 "                              [--firmware VERSION|--no-firmware] [--reply-delay MS]\n"
                 "                              [--boot-banner] [--split-reply] [--no-lamps]\n";
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--id" || arg == "--board" || arg == "--firmware" || arg == "--reply-delay") {
            const char* v = value();
            if (v == nullptr) {
                return false;
            }
            if (arg == "--id") {
                options.id = v;
            } else if (arg == "--board") {
                options.board = v;
            } else if (arg == "--firmware") {
                options.firmware = v;
            } else {
                options.reply_delay = std::chrono::milliseconds(std::atoi(v));
            }
        } else if (arg == "--no-firmware") {
            options.firmware.clear();
        } else if (arg == "--boot-banner") {
            options.boot_banner = true;
        } else if (arg == "--split-reply") {
            options.split_reply = true;
        } else if (arg == "--no-lamps") {
            options.draw = false;
        } else {
            return false;
        }
    }
    return true;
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

void answer_greeting(int fd, const Options& options) {
    std::this_thread::sleep_for(options.reply_delay);
    if (options.boot_banner) {
        write_all(fd, "\r\nets Jan  8 2013,rst cause:2, boot mode:(3,6)\r\n\xff\xfe\x80load 0x4010f000\r\n");
    }
    std::string reply = "OK DEVICE " + options.id + " HARDWARE " + options.board;
    if (!options.firmware.empty()) {
        reply += " FW " + options.firmware;
    }
    reply += " PROTOCOL 2 CONFIG 1\r\n";
    if (options.split_reply) {
        std::size_t half = reply.size() / 2;
        write_all(fd, std::string_view(reply).substr(0, half));
        std::this_thread::sleep_for(100ms);
        write_all(fd, std::string_view(reply).substr(half));
    } else {
        write_all(fd, reply);
    }
}

std::string lamp_text(std::uint8_t on, const char* colour) {
    return on == 1 ? std::string("\033[") + colour + "m\u25CF\033[0m" : std::string("\u25CB");
}

void draw(const glimmerly::tools::LightModel& model, Clock::time_point state_since) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state_since);
    auto frame = model.frame_at(since);
    std::cerr << "\r\033[K" << lamp_text(frame.red, "31") << ' ' << lamp_text(frame.yellow, "33") << ' '
              << lamp_text(frame.green, "32") << "  " << model.state() << " (" << model.animation_kind() << ")"
              << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage();
        return 2;
    }
    auto pty = glimmerly::tools::PseudoTerminal::open();
    if (!pty) {
        std::cerr << "glimmerly-virtual-light: " << pty.error().message << "\n";
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    std::cout << pty->slave_path() << std::endl;
    const bool drawing = options.draw && ::isatty(STDERR_FILENO) == 1;

    glimmerly::tools::LightModel model;
    auto state_since = Clock::now();
    std::string pending;
    char buffer[512];
    while (stop_requested == 0) {
        pollfd pfd{pty->master_fd(), POLLIN, 0};
        int ready = ::poll(&pfd, 1, 50);
        if (ready > 0 && (pfd.revents & POLLIN) != 0) {
            ssize_t n = ::read(pty->master_fd(), buffer, sizeof(buffer));
            if (n > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
            }
        } else if (ready > 0) {
            // No program holds the port: the master reports a hang-up at once.
            std::this_thread::sleep_for(50ms);
        }
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (drawing) {
                std::cerr << "\r\033[K" << std::flush;
            }
            std::cout << line << std::endl;
            if (line == "HELLO") {
                answer_greeting(pty->master_fd(), options);
            }
            std::string before = model.state();
            model.apply(line);
            if (line.starts_with("STATE ") || model.state() != before) {
                state_since = Clock::now();
            }
        }
        if (drawing) {
            draw(model, state_since);
        }
    }
    if (drawing) {
        std::cerr << "\n";
    }
    pty->close();
    return 0;
}
