#pragma once
// The page's path functions. They follow POSIX path rules exactly as Node's
// `path.posix` does, so the page's developers get the answers they know from
// it: pure text work, nothing looked up on disk. Inputs are bounded, and
// `well_known_dir` answers where the user's and the application's folders are.
#include "shell/paths.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::path_ops {

// Longer paths and more of them are refused before they are looked at; a
// longer path joined or resolved from them is refused too.
inline constexpr std::size_t max_path_bytes = 4096;
inline constexpr std::size_t max_paths = 256;

// The parts joined by "/" and normalized; "." when every part is empty.
base::Result<std::string> join(const std::vector<std::string>& parts);
// "." and empty segments dropped, ".." taken back where it can be (kept at
// the front of a relative path), a trailing "/" kept.
base::Result<std::string> normalize(std::string_view path);
// The parts from right to left until one is absolute, then `cwd` (which
// must be absolute), normalized without a trailing "/".
base::Result<std::string> resolve(const std::vector<std::string>& parts, std::string_view cwd);
base::Result<std::string> dirname(std::string_view path);
// The last segment, without `ext` when it ends with it (and is more than it).
base::Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// From the last "." of the last segment on; "" when there is none or the
// segment only starts with it (".profile").
base::Result<std::string> extname(std::string_view path);
base::Result<bool> is_absolute(std::string_view path);

// Larger user-dirs.dirs files are not read.
inline constexpr std::size_t max_user_dirs_bytes = 64 * 1024;

// The value of `key` in user-dirs.dirs text: `KEY="$HOME/rest"` or
// `KEY="/absolute"`, a backslash taking the next character as it is; the
// last valid line wins, as in the xdg-user-dirs lookup. Other lines, and
// values holding a NUL, are passed over.
std::optional<fs::path> user_dirs_entry(std::string_view text, std::string_view key, const fs::path& home);

// A folder by its name: "home", "data", "config", "cache", "documents",
// "downloads", "pictures", "desktop", "temp", "runtime", "resource", and the
// application's "app_data", "app_config", "app_local_data", "app_cache",
// "app_log". On Linux the user's folders are the XDG base directories and,
// for documents, downloads, pictures and desktop, the entries of
// $XDG_CONFIG_HOME/user-dirs.dirs (desktop falls back to ~/Desktop, the
// others are an error when not set there); temp is $TMPDIR or /tmp, runtime
// $XDG_RUNTIME_DIR. On macOS they are the usual folders under ~/Library and
// home, and there is no runtime folder.
base::Result<fs::path> well_known_dir(std::string_view name, const PathService& paths,
                                      const Environment& env = process_environment());

} // namespace shell::path_ops
