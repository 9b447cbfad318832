#include "termination.h"

#include <condition_variable>
#include <mutex>

#include <windows.h>

namespace glimmerly::platform {

namespace {
std::mutex mutex;
std::condition_variable ended;
bool end_requested = false;

BOOL WINAPI on_console_event(DWORD) {
    {
        std::lock_guard lock(mutex);
        end_requested = true;
    }
    ended.notify_all();
    return TRUE;
}
}  // namespace

void block_termination_signals() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void wait_for_termination() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [] { return end_requested; });
}

}  // namespace glimmerly::platform
