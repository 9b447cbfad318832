#pragma once

// How the forwarder spells a chained command on a Windows command line. Pure
// string work, kept out of the Windows-only process code so that every build
// runs its tests: a mistake here lets a payload run as a command.

#include <optional>
#include <string>
#include <string_view>

namespace glimmerly::hook {

// Appends `argument` the way CommandLineToArgvW and the C runtime read it
// back: quotes around arguments with blanks, backslashes doubled only where a
// quote follows.
void append_quoted(std::wstring& line, std::wstring_view argument);

// One argument for a batch file run by cmd.exe. cmd expands %...% even inside
// quotes and ends the command at a line break, so quotes are doubled, each %
// becomes an expansion that yields a bare "%", and line breaks are refused
// (nothing): the payload can never turn into a second command.
std::optional<std::wstring> batch_argument(std::wstring_view argument);

}  // namespace glimmerly::hook
