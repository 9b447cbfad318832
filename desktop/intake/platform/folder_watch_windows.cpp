#include "folder_watch.h"

namespace glimmerly::platform {

// No notification yet on Windows: the watcher lists the tree every pass,
// skipping files whose size has not changed.
std::unique_ptr<FolderWatch> open_folder_watch() { return nullptr; }

}  // namespace glimmerly::platform
