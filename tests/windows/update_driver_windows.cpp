// Drives the Windows updater without a window, for tests/windows/run: the
// same check, download, verification and installer start that the page's
// update calls run in glimmerly-light.exe. Settings come from the environment
// like the program's own (GLIMMERLY_UPDATE_BASE_URL, GLIMMERLY_UPDATE_PUBKEY).
//
//   update-driver.exe [--program <installed glimmerly-light.exe>] [--max-bytes N]
//                     [--stall-seconds N] check|install
//
// Prints one line per outcome: "none", "offered <version>", "event <json>",
// "installed", "error: <text>". Exit status 0 when the step succeeded.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/updater.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: update-driver [--program PATH] [--max-bytes N] [--stall-seconds N] check|install\n");
    return 2;
}

int error(const glimmerly::Error& e) {
    std::printf("error: %s\n", e.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto config = glimmerly::updater_config_for_this_program();
    std::string step;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--program" && i + 1 < argc) {
            config.program = std::filesystem::path(argv[++i]);
        } else if (arg == "--max-bytes" && i + 1 < argc) {
            config.max_package_bytes = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--stall-seconds" && i + 1 < argc) {
            config.stall_timeout = std::chrono::seconds(std::atoi(argv[++i]));
        } else if ((arg == "check" || arg == "install") && step.empty()) {
            step = arg;
        } else {
            return usage();
        }
    }
    if (step.empty()) {
        return usage();
    }
    glimmerly::Updater updater(config);
    const auto started = std::chrono::steady_clock::now();
    auto found = updater.check();
    const auto checked = std::chrono::steady_clock::now();
    if (!found) {
        return error(found.error());
    }
    if (!*found) {
        std::printf("none\n");
        return 0;
    }
    std::printf("offered %s (check %lld ms)\n", (*found)->release.version.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(checked - started).count()));
    if (step == "check") {
        return 0;
    }
    std::fflush(stdout);
    auto installed = updater.download_and_install([](const nlohmann::json& event) {
        if (event["event"] != "Progress") {
            std::printf("event %s\n", event.dump().c_str());
            std::fflush(stdout);
        }
    });
    if (!installed) {
        return error(installed.error());
    }
    std::printf("installed\n");
    return 0;
}
