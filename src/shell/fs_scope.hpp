#pragma once
// Where the page's file service may reach: the application's own folders
// (data, config, local data, cache, log) and what lies beneath them, less
// what the shell and its application keep there (the settings and key store
// with their kept copies and temporary files, the unpacked server, the web
// view's data, the markers, the saved window state, the logs).
//
// Two guards. `resolve` looks at the text alone: no "..", nothing outside the
// folders, none of the kept names in any letter case. `open` then opens
// beneath the folder without following any symbolic link, and refuses what
// it reached when that object, or a folder on its way, is one of the kept
// ones (by device and inode: a hard link or another spelling of one).
#include "shell/paths.hpp"
#include "base/fd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace shell::fs_scope {

namespace fs = std::filesystem;

enum class BaseKind { app_data, app_config, app_local_data, app_cache, app_log };

// The folders, absolute; nothing where a folder is not known.
struct Bases {
    std::optional<fs::path> app_data;
    std::optional<fs::path> app_config;
    std::optional<fs::path> app_local_data;
    std::optional<fs::path> app_cache;
    std::optional<fs::path> app_log;
};
Bases bases_from(const PathService& paths);

// Longer paths, and longer names within them, are refused unread.
inline constexpr std::size_t max_path_bytes = 4096;
inline constexpr std::size_t max_name_bytes = 255;

struct Resolved {
    BaseKind base;
    fs::path base_dir;    // lexically normal, without a trailing "/"
    std::string relative; // names joined by "/", no "." or ".."; "" for the folder itself

    fs::path path() const { return relative.empty() ? base_dir : base_dir / relative; }
};

// A relative path is taken beneath the folder of `base`. An absolute one
// must lie in the folder of `base` or, failing that, in another of the
// folders (the innermost that holds it). Refused, with a text that says
// why: invalid UTF-8, a NUL, over-long paths and names, ".." anywhere,
// anything outside the folders, and what the shell keeps.
base::Result<Resolved> resolve(BaseKind base, std::string_view path, const Bases& bases);

// Whether `name`, a first name beneath one of the folders, is one the shell
// keeps there (and with it all beneath it). Letter case and the characters
// a case-insensitive file system ignores or folds are no matter.
bool is_kept_name(std::string_view name);

// Opens a resolved path beneath its folder (openat2: RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS, RESOLVE_NO_MAGICLINKS), `mode` for O_CREAT. O_TRUNC
// is applied only once the object has passed the second guard.
base::Result<base::Fd> open(const Resolved& resolved, const Bases& bases, int flags, mode_t mode = 0);

} // namespace shell::fs_scope
