#pragma once
// Files the shell replaces whole (the saved window state, the autostart
// entry): written beside and renamed over, so a reader sees the old file or
// the new one, never a part; and a file that could not be read kept aside
// before it is replaced, for the user or support to look at.
#include "base/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace shell::atomic_file {

namespace fs = std::filesystem;

// Replaces `path` with `bytes`: a new temporary file beside it,
// ".<name>.<pid>-<n>.tmp", written, flushed, renamed over it, and the folder
// flushed. The temporary file is removed when a step fails. A new file gets
// `mode` (narrowed by the umask); an existing one keeps its mode.
base::Sys<void> replace(const fs::path& path, std::string_view bytes, mode_t mode = 0666);
// The same for the file `name` in the folder open as `dir` (O_PATH will
// do), which no rename of the folder or link on its way can move elsewhere.
base::Sys<void> replace_at(int dir, const std::string& name, std::string_view bytes, mode_t mode = 0666);

// Keeps the file at `path` as "<name>.unreadable-<unix seconds>" beside it
// ("-1", "-2", ... added when that name is taken; an earlier copy is never
// overwritten): by a second link, or where the file system has none, by
// writing `content` (what was read of it) to the copy.
base::Sys<fs::path> keep_aside(const fs::path& path, const std::optional<std::string>& content,
                               std::chrono::system_clock::time_point now);

} // namespace shell::atomic_file
