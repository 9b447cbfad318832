#pragma once

namespace glimmerly::platform {

// Prepares the process so that wait_for_termination() can catch the
// interrupt and termination requests; call before starting any thread.
void block_termination_signals();

// Blocks until the user or the system asks the program to end.
void wait_for_termination();

}  // namespace glimmerly::platform
