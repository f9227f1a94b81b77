#pragma once
// The file work shared by config.json and keystore.json: where they live, how
// they are read, and how they are replaced so that a failed or interrupted
// write never leaves a damaged file behind.
#include "config/app_config.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace zanfer_hmis_lib::config::data_file {

namespace fs = std::filesystem;

// `name` in the application data directory, which is created first.
base::Result<fs::path> path_in_data_dir(const shell::AppHandle& app, std::string_view name);

// The largest file that is read (with base::read_file, which reads regular
// files only). A larger one reads as unreadable, and is kept aside when it is
// next replaced. It is above the longest record the value bounds allow
// (record_json::longest_written, checked beside each record's fields), and
// `replace` refuses to write more, so a saved file always reads back.
inline constexpr std::size_t size_limit = 16 << 20;

enum class Access {
    owner_only,      // 0600 from the first byte on
    default_for_new, // the umask's default for a new file; an existing file keeps its mode
};

struct Rules {
    Access access;
    bool (*readable)(std::string_view text); // whether the file's text reads as a record
};

// Replaces the file with `bytes`: a temporary file beside it, flushed and
// renamed over it. An existing file that does not read by `rules` is first
// kept as "<name>.unreadable-<unix seconds>" (never overwriting an earlier
// copy). More than `size_limit` bytes are refused before anything changes.
// Stale temporary files beside it go first (remove_stale_temporaries).
// The error is the cause alone, for the caller's "Failed to write ...".
base::Result<void> replace(const fs::path& path, std::string_view bytes, const Rules& rules,
                           WallClock now = system_wall_clock);

// Far longer than a writer takes from creating its temporary file to renaming it.
inline constexpr std::chrono::seconds temporary_lifetime{60};

// Removes the temporary files ".<name>.<pid>-<n>.tmp" beside the file that a
// writer killed before its rename left behind, with whatever secret they
// hold: those whose writer no longer runs, and those older than
// temporary_lifetime (their pid since taken by another process). A writer at
// work, of this process or another sharing the directory, runs and its file
// is young: that file stays.
void remove_stale_temporaries(const fs::path& path, WallClock now = system_wall_clock);
// The same, once per file in this process: for the first load.
void remove_stale_temporaries_once(const fs::path& path);

} // namespace zanfer_hmis_lib::config::data_file
