#pragma once

// Codex's session logs: which files are logs, how their new lines are read,
// and which log events move the light. The watcher thread builds on these.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent.h"
#include "core/error.h"

namespace glimmerly {

// $HOME/.codex/sessions; "." stands in for an unknown home folder.
std::filesystem::path codex_sessions_folder(const std::optional<std::filesystem::path>& home);

// "rollout-*.jsonl" with a valid UTF-8 name.
bool is_rollout_file_name(std::string_view name);

// The session a log belongs to: the id at the end of its name (the id
// Codex's hooks and notify name too), else the name without its ends.
std::string rollout_session_id(std::string_view name);

// One log line (without its line feed) to a state change, or nothing.
std::optional<StateUpdate> map_codex_rollout_line(std::string_view line);

struct CompleteLines {
    std::vector<std::string> lines;
    std::size_t consumed = 0;  // bytes up to and including the last line feed
};

// Splits text at line feeds, dropping carriage returns at line ends; a last
// line without its line feed is left for later (not counted in `consumed`).
CompleteLines split_complete_lines(std::string_view text);

struct NewLines {
    std::vector<std::string> lines;
    std::uint64_t offset = 0;
};

// The complete lines after `offset` and the offset just after them. A file
// now shorter than `offset` gives no lines and its length. Unreadable bytes
// or text that is not UTF-8 give an error; the caller retries later.
Result<NewLines> read_new_complete_lines(const std::filesystem::path& path, std::uint64_t offset);

// Called for every folder before it is listed.
using FolderVisitor = std::function<void(const std::filesystem::path&)>;

// Appends the log files under `folder` (recursively, not following links to
// folders). A folder that cannot be listed adds nothing; an entry that cannot
// be read while listing fails the whole call.
Done collect_rollout_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list,
                           const FolderVisitor& visit = {});

// The log files under `folder` in ascending path order.
Result<std::vector<std::filesystem::path>> find_rollout_files(const std::filesystem::path& folder,
                                                              const FolderVisitor& visit = {});

}  // namespace glimmerly
