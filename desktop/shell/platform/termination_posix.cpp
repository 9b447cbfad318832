#include "termination.h"

#include <csignal>
#include <pthread.h>

namespace glimmerly::platform {

namespace {
sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void block_termination_signals() {
    // Threads started afterwards inherit the mask, so only sigwait sees them.
    sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client closing its connection mid-answer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
}

void wait_for_termination() {
    sigset_t set = termination_set();
    int sig = 0;
    sigwait(&set, &sig);
}

}  // namespace glimmerly::platform
