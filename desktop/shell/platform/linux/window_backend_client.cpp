#include "window_backend_client.h"

#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <cstring>
#include <utility>

#include "core/platform/files.h"

extern char** environ;

namespace glimmerly::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kBackendFd = 3;
constexpr const char* kBackendName = "glimmerly-light-window";

// Starts the backend with one end of a new socket as its file descriptor 3; the other end.
Result<int> spawn_backend(bool automation) {
    const fs::path program = GLIMMERLY_TRY(window_backend_program());
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return fail("cannot start the window backend", std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy the backend keeps.
    posix_spawn_file_actions_adddup2(&actions, fds[1], kBackendFd);
    std::string path = program.string();
    std::string automation_option = "--automation";
    std::vector<char*> argv{path.data()};
    if (automation) {
        argv.push_back(automation_option.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return fail("cannot start the window backend " + path, std::strerror(spawned));
    }
    // Reaped whenever it ends; its socket tells the rest.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return fds[0];
}

}  // namespace

Result<fs::path> window_backend_program() {
    const auto exe = current_program();
    if (!exe) {
        return fail("cannot find the window backend", "the program's own path is unknown");
    }
    return (exe->parent_path() / "../lib/glimmerly-light" / kBackendName).lexically_normal();
}

WindowBackendClient::WindowBackendClient(bool automation, WindowBackendEvents events)
    : automation_(automation), events_(std::move(events)) {}

// Closing the socket ends the backend; no one is told any more.
WindowBackendClient::~WindowBackendClient() = default;

void WindowBackendClient::start(std::function<void(Done)> started) {
    if (channel_ == nullptr) {
        auto fd = spawn_backend(automation_);
        if (!fd) {
            if (started) {
                started(std::unexpected(fd.error()));
            }
            return;
        }
        ready_ = false;
        channel_ = std::make_unique<WindowChannel>(
            *fd, WindowChannel::Handlers{.frame = [this](Frame frame) { receive(std::move(frame)); },
                                         .ended = [this](Error why) { ended(std::move(why)); }});
    }
    if (started) {
        if (ready_) {
            started({});
        } else {
            starting_.push_back(std::move(started));
        }
    }
}

// What is sent before the backend is ready waits in the socket: it reads
// its requests once its toolkit is up.
void WindowBackendClient::send(Operation operation, std::string_view payload) {
    if (channel_ != nullptr) {
        channel_->send(encode_frame(operation, payload));
    }
}

void WindowBackendClient::show() {
    start();
    send(Operation::show);
    show_asked_ = true;
}

void WindowBackendClient::hide() {
    send(Operation::hide);
    show_asked_ = false;
}

void WindowBackendClient::ask_state(std::function<void(WindowState)> answer) {
    if (channel_ == nullptr) {
        answer(state_);
        return;
    }
    // A backend not yet up (started ahead of a click) reads nothing yet: what
    // it will show is what was last asked of it.
    if (!ready_) {
        answer(WindowState{.visible = show_asked_});
        return;
    }
    // Answered in the order asked.
    state_answers_.push_back(std::move(answer));
    send(Operation::ask_state);
}

void WindowBackendClient::minimise() { send(Operation::minimise); }

void WindowBackendClient::release_page() {
    if (tray_needs_backend_ && tray_needs_backend_()) {
        send(Operation::release_page);
    } else {
        // Under automation too, so that tests see what users get; a driver
        // reaches the next backend through WEBKIT_INSPECTOR_SERVER.
        stop(false);
    }
}

TrayToolkit WindowBackendClient::tray_toolkit() {
    return TrayToolkit{
        .popup_menu =
            [this](int x, int y) {
                start();
                send(Operation::popup_menu, encode_point({x, y}));
            },
        .start_xembed =
            [this](const fs::path& picture) {
                start();
                if (channel_ == nullptr) {
                    if (tray_.xembed_started) {
                        tray_.xembed_started(false);
                    }
                    return;
                }
                send(Operation::start_xembed, picture.string());
            },
        .show_xembed = [this](bool visible) { send(Operation::show_xembed, encode_flag(visible)); },
        .set_xembed_tooltip = [this](const std::string& text) { send(Operation::set_xembed_tooltip, text); },
        .set_xembed_lamps =
            [this](const std::optional<LightFrame>& lamps) { send(Operation::set_xembed_lamps, encode_lamps(lamps)); },
        .attach =
            [this](TrayToolkitEvents events, std::function<bool()> needed) {
                tray_ = std::move(events);
                tray_needs_backend_ = std::move(needed);
            },
    };
}

void WindowBackendClient::receive(Frame frame) {
    auto message = decode_event(std::move(frame));
    if (!message) {
        return;
    }
    const std::string& payload = message->payload;
    switch (message->kind) {
    case Event::ready: {
        ready_ = true;
        for (auto& started : std::exchange(starting_, {})) {
            started({});
        }
        break;
    }
    case Event::page_message:
        if (page_.message) {
            page_.message(payload);
        }
        break;
    case Event::window_state:
        if (auto state = decode_window_state(payload)) {
            state_ = *state;
        }
        break;
    case Event::current_state:
        if (auto state = decode_window_state(payload)) {
            state_ = *state;
        }
        if (!state_answers_.empty()) {
            auto answer = std::move(state_answers_.front());
            state_answers_.pop_front();
            answer(state_);
        }
        break;
    case Event::close_requested:
        events_.close_requested();
        break;
    case Event::view_closed:
        events_.view_closed();
        break;
    case Event::tray_click:
        if (tray_.click) {
            tray_.click();
        }
        break;
    case Event::menu_item:
        if (tray_.menu_item) {
            tray_.menu_item(payload);
        }
        break;
    case Event::evaluated:
        if (auto evaluation = decode_evaluation(payload); evaluation && page_.evaluated) {
            page_.evaluated(evaluation->id, std::move(evaluation->text));
        }
        break;
    case Event::evaluation_failed:
        if (auto id = decode_id(payload); id && page_.evaluated) {
            page_.evaluated(*id, std::nullopt);
        }
        break;
    case Event::focus:
        focused_ = decode_flag(payload).value_or(false);
        break;
    case Event::xembed_started:
        if (tray_.xembed_started) {
            tray_.xembed_started(decode_flag(payload).value_or(false));
        }
        break;
    }
}

void WindowBackendClient::ended(Error why) {
    const bool was_ready = ready_;
    if (!was_ready) {
        // The backend says why on its standard error (no display, say).
        why = Error("the window backend ended before it was ready", why.message);
    }
    auto starting = std::exchange(starting_, {});
    // Ended unasked (a crash): the next show starts a new one, with a new page.
    stop(was_ready);
    for (auto& started : starting) {
        started(std::unexpected(why));
    }
}

void WindowBackendClient::stop(bool lost) {
    // The backend ends when its end of the socket closes.
    channel_.reset();
    ready_ = false;
    show_asked_ = false;
    state_ = {};
    focused_ = false;
    for (auto& answer : std::exchange(state_answers_, {})) {
        answer(state_);
    }
    if (page_.ended) {
        page_.ended(lost);
    }
    // The XEmbed icon went with it.
    if (tray_.lost) {
        tray_.lost();
    }
}

}  // namespace glimmerly::platform
