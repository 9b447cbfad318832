#pragma once

// The compact JSON text of an AppStatus, as every status answer carries it:
// the text nlohmann's writer gives, written straight from the members that
// app_status.h lists, without building a JSON value first. Most of it is the
// settings, whose text is kept and reused while they stay the same.

#include <string>

#include "core/app_status.h"

namespace glimmerly {

// Hook answers leave the sessions out: no agent reads them, and a hook's
// answer then costs the same with one session as with many.
enum class SessionsMember { written, left_out };

// Throws what the JSON writer throws (text that is not UTF-8).
std::string status_json_text(const AppStatus& status, SessionsMember sessions = SessionsMember::written);
// The same text, added to the end of `out` (an answer that wraps the status).
void append_status_json(std::string& out, const AppStatus& status, SessionsMember sessions = SessionsMember::written);

}  // namespace glimmerly
