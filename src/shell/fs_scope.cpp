#include "shell/fs_scope.hpp"

#include "shell/json.hpp"
#include "base/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace shell::fs_scope {
namespace {

using base::fail;
using base::Result;
using Names = std::vector<std::string>;

// Files kept with their copies ("<name>.unreadable-<seconds>") and their
// temporary files (".<name>.<pid>-<n>.tmp").
constexpr std::array<std::string_view, 3> kept_files{"config.json", "keystore.json", ".window-state.json"};
// Names kept as they are: the unpacked server, the web view's data, the logs
// (the log folder's own files where it lies apart), the version marker.
constexpr std::array<std::string_view, 7> kept_names{
    "standalone", "webview", "ebwebview", "logs", ".zanfer-desktop-version", "sidecar-stdout.log", "sidecar-stderr.log",
};
// The purge markers, ".webview-data-purged-<version>".
constexpr std::string_view purge_marker_prefix = ".webview-data-purged-";

// The most entries of a folder looked at for the second guard; a folder
// with more is refused rather than half checked.
constexpr std::size_t max_folder_entries = 10000;

// Code points a case-insensitive file system (HFS+) passes over in names.
bool ignorable(char32_t c) {
    return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) || c == 0xFEFF;
}

// The name as a case-insensitive file system compares it, as far as it can
// meet the kept names (all ASCII): letters in lower case, the ignorable code
// points left out, and the characters that fold to ASCII letters (the
// Kelvin sign, the long s, the Latin ligatures) folded.
std::string folded(std::string_view name) {
    static constexpr std::array<std::string_view, 7> ligatures{"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto d = ::text::decode_at(name, pos);
        const std::string_view written = name.substr(pos, d.length);
        pos += d.length;
        if (!d.valid) out += written;
        else if (d.code >= 'A' && d.code <= 'Z') out += static_cast<char>(d.code - 'A' + 'a');
        else if (ignorable(d.code)) continue;
        else if (d.code == 0x212A) out += 'k';
        else if (d.code == 0x017F) out += 's';
        else if (d.code >= 0xFB00 && d.code <= 0xFB06) out += ligatures[d.code - 0xFB00];
        else out += written;
    }
    return out;
}

// The kept file itself, a kept copy of it, or a temporary file of its writer.
bool kept_file_or_its_own(std::string_view folded_name, std::string_view file) {
    const std::string_view f = folded_name;
    if (f == file || (f.starts_with(file) && f.substr(file.size()).starts_with(".unreadable-"))) return true;
    return f.starts_with('.') && f.substr(1).starts_with(file) && f.substr(1 + file.size()).starts_with('.');
}

std::string_view kind_name(BaseKind kind) {
    switch (kind) {
    case BaseKind::app_data: return "data";
    case BaseKind::app_config: return "config";
    case BaseKind::app_local_data: return "local data";
    case BaseKind::app_cache: return "cache";
    case BaseKind::app_log: return "log";
    }
    return "unknown";
}

Names split(std::string_view path) {
    Names names;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string joined(const Names& names, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < names.size(); ++i) {
        if (!out.empty()) out += '/';
        out += names[i];
    }
    return out;
}

// A folder as resolution uses it: lexically normal, by its names.
struct Folder {
    BaseKind kind;
    std::string dir; // "/" and the names joined
    Names names;
};

std::vector<Folder> known_folders(const Bases& bases) {
    const std::pair<BaseKind, const std::optional<fs::path>*> all[] = {
        {BaseKind::app_data, &bases.app_data},
        {BaseKind::app_config, &bases.app_config},
        {BaseKind::app_local_data, &bases.app_local_data},
        {BaseKind::app_cache, &bases.app_cache},
        {BaseKind::app_log, &bases.app_log},
    };
    std::vector<Folder> folders;
    folders.reserve(std::size(all));
    for (const auto& [kind, dir] : all) {
        if (!*dir || !(*dir)->is_absolute()) continue;
        Folder f{kind, "/" + joined(split((*dir)->lexically_normal().native())), {}};
        f.names = split(f.dir);
        // The root is no application's folder: it would open the whole system.
        if (!f.names.empty()) folders.push_back(std::move(f));
    }
    return folders;
}

bool starts_with(const Names& names, const Names& prefix) {
    return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// The path's names, "." and empty ones left out; ".." and over-long names refused.
Result<Names> path_names(std::string_view path, std::string_view quoted) {
    Names names;
    for (auto& name : split(path)) {
        if (name == "..") return fail(fmt::format("the path {} goes up with \"..\", which is not allowed", quoted));
        if (name.size() > max_name_bytes)
            return fail(fmt::format("the path {} holds a name longer than {} bytes", quoted, max_name_bytes));
        if (name != ".") names.push_back(std::move(name));
    }
    return names;
}

std::string kept_text(std::string_view quoted) {
    return fmt::format("the path {} is kept by the shell and cannot be used", quoted);
}

// ---- the second guard -------------------------------------------------------------

using Identity = std::pair<dev_t, ino_t>;

Result<Identity> identity(int fd, const fs::path& what) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(fmt::format("{} cannot be looked at: {}", ::text::path_text(what), base::last_os_error()));
    return Identity{st.st_dev, st.st_ino};
}

// The objects the shell keeps in every folder there is, by device and inode.
Result<std::set<Identity>> kept_identities(const Bases& bases) {
    std::set<Identity> kept;
    std::set<std::string> seen;
    for (const auto& folder : known_folders(bases)) {
        if (!seen.insert(folder.dir).second) continue;
        std::error_code ec;
        fs::directory_iterator it(folder.dir, ec);
        std::size_t entries = 0;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (++entries > max_folder_entries)
                return fail(fmt::format("the {} folder holds more than {} entries", kind_name(folder.kind),
                                        max_folder_entries));
            if (!is_kept_name(it->path().filename().native())) continue;
            struct stat st;
            if (::lstat(it->path().c_str(), &st) == 0) kept.emplace(st.st_dev, st.st_ino);
        }
    }
    return kept;
}

Result<base::Fd> open_step(int dir, const std::string& name, int flags, mode_t mode, const fs::path& whole) {
    auto fd = base::open_beneath_no_links(dir, name.c_str(), flags, mode);
    if (fd) return std::move(*fd);
    const std::string quoted = json::debug_quote(::text::path_text(whole));
    switch (fd.error().code) {
    case ELOOP: return fail(fmt::format("the path {} passes through a symbolic link, which is not followed", quoted));
    case EXDEV: return fail(fmt::format("the path {} leads outside its folder", quoted));
    case ENOSYS: return fail("this system cannot open files confined to a folder (openat2 is missing)");
    default: return fail(fmt::format("the path {} cannot be opened: {}", quoted, base::text(fd.error())));
    }
}

} // namespace

bool is_kept_name(std::string_view name) {
    const std::string f = folded(name);
    return std::any_of(kept_files.begin(), kept_files.end(),
                       [&](std::string_view file) { return kept_file_or_its_own(f, file); }) ||
           std::find(kept_names.begin(), kept_names.end(), f) != kept_names.end() || f.starts_with(purge_marker_prefix);
}

Bases bases_from(const PathService& paths) {
    auto known = [](const base::Result<fs::path>& dir) { return dir ? std::optional<fs::path>(*dir) : std::nullopt; };
    return Bases{known(paths.app_data_dir), known(paths.app_config_dir), known(paths.app_local_data_dir),
                 known(paths.app_cache_dir), known(paths.app_log_dir)};
}

Result<Resolved> resolve(BaseKind kind, std::string_view path, const Bases& bases) {
    if (path.size() > max_path_bytes)
        return fail(fmt::format("a path of {} bytes is longer than the {} allowed", path.size(), max_path_bytes));
    if (path.find('\0') != std::string_view::npos) return fail("the path holds a NUL character");
    if (!::text::is_utf8(path)) return fail("the path is not valid UTF-8");
    const std::string quoted = json::debug_quote(path);
    const Names names = TRY(path_names(path, quoted));

    const std::vector<Folder> folders = known_folders(bases);
    const auto requested =
        std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.kind == kind; });
    if (requested == folders.end())
        return fail(fmt::format("the application's {} folder is not known", kind_name(kind)));

    const Folder* holder = &*requested;
    Names full;
    if (!path.starts_with('/')) {
        full = requested->names;
        full.insert(full.end(), names.begin(), names.end());
    } else {
        full = names;
        if (!starts_with(full, holder->names)) {
            holder = nullptr;
            for (const auto& f : folders)
                if (starts_with(full, f.names) && (!holder || f.names.size() > holder->names.size())) holder = &f;
        }
        if (!holder) return fail(fmt::format("the path {} lies outside the application's folders", quoted));
    }
    // Kept beneath any folder that holds it: the log folder may lie within the data folder.
    for (const auto& f : folders)
        if (full.size() > f.names.size() && starts_with(full, f.names) && is_kept_name(full[f.names.size()]))
            return fail(kept_text(quoted));
    return Resolved{holder->kind, fs::path(holder->dir), joined(full, holder->names.size())};
}

Result<base::Fd> open(const Resolved& resolved, const Bases& bases, int flags, mode_t mode) {
    const fs::path whole = resolved.path();
    const std::string quoted = json::debug_quote(::text::path_text(whole));
    const auto kept = TRY(kept_identities(bases));
    auto guard = [&](int fd) -> Result<void> {
        if (kept.contains(TRY(identity(fd, whole)))) return fail(kept_text(quoted));
        return {};
    };

    // One name at a time, each folder checked before anything beneath it is
    // opened, so nothing is made or changed inside a kept one.
    auto dir = base::open(resolved.base_dir.c_str(), O_PATH | O_DIRECTORY);
    if (!dir)
        return fail(fmt::format("the application's {} folder cannot be opened: {}", kind_name(resolved.base),
                                base::text(dir.error())));
    base::Fd current = std::move(*dir);
    TRY(guard(current.get()));
    const Names names = split(resolved.relative);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        current = TRY(open_step(current.get(), names[i], O_PATH | O_DIRECTORY, 0, whole));
        TRY(guard(current.get()));
    }
    const bool truncate = (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY;
    base::Fd opened = TRY(open_step(current.get(), names.empty() ? "." : names.back(), flags & ~O_TRUNC, mode, whole));
    TRY(guard(opened.get()));
    if (truncate && ::ftruncate(opened.get(), 0) != 0)
        return fail(fmt::format("the path {} cannot be emptied: {}", quoted, base::last_os_error()));
    return opened;
}

} // namespace shell::fs_scope
