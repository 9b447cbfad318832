// glimmerly-light: holds the state, rewrites older hook commands, serves the
// local service, follows Codex's session logs and drives the light.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/app_runtime.h"
#include "core/app_status.h"
#include "core/settings_file.h"
#include "device/bridge_status_file.h"
#include "device/port_discovery.h"
#include "device/serial_bridge.h"
#include "intake/codex_watcher.h"
#include "intake/http_service.h"
#include "integrations/integration_status.h"
#include "integrations/legacy_migration.h"
#include "platform/home_folder.h"
#include "platform/resource_folder.h"
#include "platform/termination.h"

namespace {

// Development setting: another port, so that a second copy (or a test) can
// run beside the user's own program.
std::uint16_t service_port() {
    const char* text = std::getenv("GLIMMERLY_SERVICE_PORT");
    if (text == nullptr || *text == '\0') {
        return glimmerly::kServicePort;
    }
    char* end = nullptr;
    unsigned long port = std::strtoul(text, &end, 10);
    if (*end != '\0' || port == 0 || port > 65535) {
        return glimmerly::kServicePort;
    }
    return static_cast<std::uint16_t>(port);
}

// Development aid (--print-integrations): the agents' hook integration as
// the page will show it.
int print_integrations() {
    const nlohmann::ordered_json records =
        glimmerly::get_runtime_integrations(glimmerly::platform::home_folder(), glimmerly::platform::resource_folder());
    std::cout << records.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return 0;
}

int run() {
    using namespace glimmerly;
    platform::block_termination_signals();

    const auto home = platform::home_folder();
    const auto config_path = settings_path(home);
    auto runtime = std::make_shared<AppRuntime>(config_path, load_settings(config_path));
    std::shared_ptr<AppHandle> app = std::make_shared<NullAppHandle>();

    // Rewrites older hook commands; finishes before any hook can reach the service.
    migrate_legacy_hook_configs(home, platform::resource_folder(), std::cerr);

    ServiceContext service{runtime, app, list_usb_devices_json};
    start_http_server(service, service_port(), /*announce=*/true);
    start_codex_rollout_watcher(app, runtime, home);
    start_serial_bridge(app, runtime, {.status_file = bridge_status_path(home)});

    platform::wait_for_termination();
    // No shutdown work: the background threads end with the process and the
    // light keeps its last state. Leaving without static destructors keeps
    // them from pulling objects away under threads that are still running.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--print-integrations") {
        return print_integrations();
    }
    return run();
}
