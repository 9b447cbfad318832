#pragma once

namespace glimmerly::platform {

// Prepares the process so that wait_for_termination() can catch the
// interrupt and termination requests; call before starting any thread.
void block_termination_signals();

// Blocks until the user or the system asks the program to end.
void wait_for_termination();

#ifndef _WIN32
// The descriptor that becomes readable once the program is asked to end, for
// a main loop to watch in place of wait_for_termination(); -1 when
// block_termination_signals() has not run (or failed).
int termination_fd();
#endif

}  // namespace glimmerly::platform
