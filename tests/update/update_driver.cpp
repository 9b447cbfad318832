// Stands in for a running glimmerly-light that the user asks to update:
// holds the service port and a file open (neither marked close-on-exec, the
// worst case), checks, downloads, installs into the copy named on the
// command line, and restarts into it. Settings come from the environment
// like the program's own.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "update/updater.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: update_driver <installed glimmerly-light>\n");
        return 2;
    }
    const char* port_text = std::getenv("GLIMMERLY_SERVICE_PORT");
    const int port = port_text != nullptr ? std::atoi(port_text) : 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        std::perror("update_driver: bind");
        return 1;
    }
    (void)::open("/dev/null", O_RDONLY);

    auto config = glimmerly::updater_config_for_this_program();
    config.program = argv[1];
    glimmerly::Updater updater(config);
    auto found = updater.check();
    if (!found || !*found) {
        std::printf("check: %s\n", found ? "no update" : found.error().message.c_str());
        return 1;
    }
    std::printf("offered %s\n", (*found)->release.version.c_str());
    auto installed = updater.download_and_install([](const nlohmann::json&) {});
    if (!installed) {
        std::printf("install: %s\n", installed.error().message.c_str());
        return 1;
    }
    std::printf("installed\n");
    std::fflush(stdout);
    auto restarted = updater.relaunch();
    if (restarted) {
        return 0;  // the new program is waiting for this one to end
    }
    std::printf("restart: %s\n", restarted.error().message.c_str());
    return 1;
}
