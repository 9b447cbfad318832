#pragma once

// A pseudo-terminal whose slave side stands in for a light's serial port.
// Closing the master makes the slave path vanish and later writes on it
// fail, just like unplugging a USB board.

#include <string>

#include "core/error.h"

namespace glimmerly::tools {

class PseudoTerminal {
public:
    static Result<PseudoTerminal> open();

    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    int master_fd() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    void close();

private:
    PseudoTerminal(int master, std::string slave_path) : master_(master), slave_path_(std::move(slave_path)) {}

    int master_ = -1;
    std::string slave_path_;
};

}  // namespace glimmerly::tools
