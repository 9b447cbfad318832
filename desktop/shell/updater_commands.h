#pragma once

#include <memory>

#include "commands.h"
#include "update/updater.h"

namespace glimmerly {

// Answers the page's window.glimmerly.updater.check(),
// .downloadAndInstall(onEvent) and window.glimmerly.process.relaunch().
// Checks and downloads run on threads of their own, so the window never
// waits on the network; failures answer with the error text.
void add_updater_commands(CommandTable& table, std::shared_ptr<Updater> updater);

}  // namespace glimmerly
