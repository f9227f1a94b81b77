#include "shell/path_ops.hpp"

#include "base/file.hpp"
#include "shell/json.hpp"
#include "base/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace shell::path_ops {
namespace {

using base::fail;
using base::Result;

Result<void> check_length(std::string_view path) {
    if (path.size() > max_path_bytes)
        return fail(fmt::format("a path of {} bytes is longer than the {} allowed", path.size(), max_path_bytes));
    return {};
}

// A joined or resolved path past the bound could be used nowhere (the parts
// may be many paths long together).
Result<std::string> checked_result(std::string_view what, std::string path) {
    if (path.size() > max_path_bytes)
        return fail(
            fmt::format("the {} path of {} bytes is longer than the {} allowed", what, path.size(), max_path_bytes));
    return path;
}

Result<void> check_parts(const std::vector<std::string>& parts) {
    if (parts.size() > max_paths)
        return fail(fmt::format("{} paths are more than the {} allowed", parts.size(), max_paths));
    for (const auto& part : parts) TRY(check_length(part));
    return {};
}

// The segments of `path` with "." and empty ones dropped and ".." taking back
// the segment before it; a ".." with nothing to take back stays when
// `keep_leading_up` (a relative path) and goes otherwise (at the root).
std::string normalize_segments(std::string_view path, bool keep_leading_up) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (keep_leading_up) kept.push_back(segment);
            continue;
        }
        kept.push_back(segment);
    }
    std::string out;
    for (auto segment : kept) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

std::string normalize_unchecked(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing_slash = path.back() == '/';
    std::string out = normalize_segments(path, !absolute);
    if (out.empty()) {
        if (absolute) return "/";
        return trailing_slash ? "./" : ".";
    }
    if (trailing_slash) out += '/';
    return absolute ? "/" + out : out;
}

// Where the last segment of `path` starts and ends, trailing slashes left
// out; end == 0 when there is no segment (empty, or only slashes).
struct LastSegment {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The length Node gives a string: UTF-16 code units, two for a character of
// four UTF-8 bytes, one for any other.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return units;
}

LastSegment last_segment(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    return {start, end};
}

} // namespace

Result<std::string> join(const std::vector<std::string>& parts) {
    TRY(check_parts(parts));
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    if (joined.empty()) return std::string(".");
    return checked_result("joined", normalize_unchecked(joined));
}

Result<std::string> normalize(std::string_view path) {
    TRY(check_length(path));
    return normalize_unchecked(path);
}

Result<std::string> resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    TRY(check_parts(parts));
    TRY(check_length(cwd));
    if (!cwd.starts_with('/')) return fail("the current directory is not an absolute path");
    // Node reads the parts from the right until one is absolute; reading them
    // from the left, each absolute part starting afresh, gives the same path
    // in one pass.
    std::string joined(cwd);
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (part.front() == '/') joined = part;
        else joined.append("/").append(part);
    }
    return checked_result("resolved", "/" + normalize_segments(joined, false));
}

Result<std::string> dirname(std::string_view path) {
    TRY(check_length(path));
    if (path.empty()) return std::string(".");
    const bool rooted = path.front() == '/';
    // The slash before the last segment, the first character never counted
    // (it is the root, or part of the first segment).
    std::size_t end = 0;
    bool in_trailing_slashes = true;
    for (std::size_t i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/') {
            if (!in_trailing_slashes) {
                end = i;
                break;
            }
        } else {
            in_trailing_slashes = false;
        }
    }
    if (end == 0) return std::string(rooted ? "/" : ".");
    if (rooted && end == 1) return std::string("//");
    return std::string(path.substr(0, end));
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    TRY(check_length(path));
    if (ext) TRY(check_length(*ext));
    const LastSegment last = last_segment(path);
    if (!ext || ext->empty() || utf16_length(*ext) > utf16_length(path))
        return std::string(path.substr(last.start, last.end - last.start));
    if (*ext == path) return std::string();
    // Node matches the extension against the segment from the right. A
    // whole match cuts it off unless it is the whole segment, and a mismatch
    // keeps the segment; a segment that runs out first, still matching,
    // comes back with the path's trailing slashes.
    std::string_view name = path.substr(last.start, last.end - last.start);
    if (name.size() < ext->size() && ext->ends_with(name)) return std::string(path.substr(last.start));
    if (name.size() > ext->size() && name.ends_with(*ext)) name.remove_suffix(ext->size());
    return std::string(name);
}

Result<std::string> extname(std::string_view path) {
    TRY(check_length(path));
    const LastSegment last = last_segment(path);
    std::string_view name = path.substr(last.start, last.end - last.start);
    const std::size_t dot = name.rfind('.');
    // No dot, a leading one only (".profile"), or the name "..".
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string();
    return std::string(name.substr(dot));
}

Result<bool> is_absolute(std::string_view path) {
    TRY(check_length(path));
    return !path.empty() && path.front() == '/';
}

std::optional<fs::path> user_dirs_entry(std::string_view text, std::string_view key, const fs::path& home) {
    std::optional<fs::path> found;
    auto skip_blanks = [](std::string_view& s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        skip_blanks(line);
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        skip_blanks(line);
        if (!line.starts_with('=')) continue;
        line.remove_prefix(1);
        skip_blanks(line);
        if (!line.starts_with('"')) continue;
        line.remove_prefix(1);
        bool under_home = false;
        if (line.starts_with("$HOME/") || line.starts_with("$HOME\"")) {
            under_home = true;
            line.remove_prefix(line[5] == '/' ? 6 : 5);
        } else if (!line.starts_with('/')) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        // A NUL would end the path where the system reads it: another folder.
        if (!closed || value.size() > max_path_bytes || value.find('\0') != std::string::npos) continue;
        if (!under_home) {
            found = fs::path(value);
            continue;
        }
        // "$HOME//x" is x in the home: an absolute right side would replace the home.
        const std::size_t below = value.find_first_not_of('/');
        found = below == std::string::npos ? home : home / value.substr(below);
    }
    return found;
}

namespace {

enum class Known {
    home,
    data,
    config,
    cache,
    documents,
    downloads,
    pictures,
    desktop,
    temp,
    runtime,
    resource,
    app_data,
    app_config,
    app_local_data,
    app_cache,
    app_log,
};

struct KnownName {
    std::string_view name;
    Known dir;
};

constexpr std::array<KnownName, 16> known_names{{
    {"home", Known::home},
    {"data", Known::data},
    {"config", Known::config},
    {"cache", Known::cache},
    {"documents", Known::documents},
    {"downloads", Known::downloads},
    {"pictures", Known::pictures},
    {"desktop", Known::desktop},
    {"temp", Known::temp},
    {"runtime", Known::runtime},
    {"resource", Known::resource},
    {"app_data", Known::app_data},
    {"app_config", Known::app_config},
    {"app_local_data", Known::app_local_data},
    {"app_cache", Known::app_cache},
    {"app_log", Known::app_log},
}};

struct UserDir {
    const char* key;
    std::string_view what;
};

Result<fs::path> user_dir(const Environment& env, const UserDir& dir, bool desktop) {
    const fs::path home = TRY(home_dir(env));
    const fs::path config = TRY(xdg_dir(env, "XDG_CONFIG_HOME", ".config"));
    auto text = base::read_file(config / "user-dirs.dirs", max_user_dirs_bytes);
    if (!text && text.error().code != ENOENT)
        return fail(fmt::format("{} cannot be read: {}", ::text::path_text(config / "user-dirs.dirs"),
                                base::text(text.error())));
    if (text)
        if (auto found = user_dirs_entry(*text, dir.key, home)) return *found;
    // As the desktop folder has always been there, it is the one with a default.
    if (desktop) return home / "Desktop";
    return fail(fmt::format("the {} folder is not set ({} in user-dirs.dirs)", dir.what, dir.key));
}

Result<fs::path> temp_dir(const Environment& env) {
    if (auto tmp = env.variable("TMPDIR"); tmp && tmp->starts_with('/')) return fs::path(*tmp);
    return fs::path("/tmp");
}

#if defined(__APPLE__)
Result<fs::path> platform_dir(Known dir, const Environment& env) {
    const fs::path home = TRY(home_dir(env));
    switch (dir) {
    case Known::home: return home;
    case Known::data: return home / "Library/Application Support";
    case Known::config: return home / "Library/Application Support";
    case Known::cache: return home / "Library/Caches";
    case Known::documents: return home / "Documents";
    case Known::downloads: return home / "Downloads";
    case Known::pictures: return home / "Pictures";
    case Known::desktop: return home / "Desktop";
    case Known::temp: return temp_dir(env);
    default: return fail("unknown path");
    }
}
#else
Result<fs::path> platform_dir(Known dir, const Environment& env) {
    switch (dir) {
    case Known::home: return home_dir(env);
    case Known::data: return xdg_dir(env, "XDG_DATA_HOME", ".local/share");
    case Known::config: return xdg_dir(env, "XDG_CONFIG_HOME", ".config");
    case Known::cache: return xdg_dir(env, "XDG_CACHE_HOME", ".cache");
    case Known::documents: return user_dir(env, {"XDG_DOCUMENTS_DIR", "documents"}, false);
    case Known::downloads: return user_dir(env, {"XDG_DOWNLOAD_DIR", "downloads"}, false);
    case Known::pictures: return user_dir(env, {"XDG_PICTURES_DIR", "pictures"}, false);
    case Known::desktop: return user_dir(env, {"XDG_DESKTOP_DIR", "desktop"}, true);
    case Known::temp: return temp_dir(env);
    case Known::runtime: {
        if (auto dir = env.variable("XDG_RUNTIME_DIR"); dir && dir->starts_with('/')) return fs::path(*dir);
        return fail("the runtime folder is not set (XDG_RUNTIME_DIR)");
    }
    default: return fail("unknown path");
    }
}
#endif

} // namespace

Result<fs::path> well_known_dir(std::string_view name, const PathService& paths, const Environment& env) {
    const auto known =
        std::find_if(known_names.begin(), known_names.end(), [&](const KnownName& k) { return k.name == name; });
    if (known == known_names.end()) return fail(fmt::format("unknown directory name: {}", json::debug_quote(name)));
    switch (known->dir) {
    case Known::resource: return paths.resource_dir;
    case Known::app_data: return paths.app_data_dir;
    case Known::app_config: return paths.app_config_dir;
    case Known::app_local_data: return paths.app_local_data_dir;
    case Known::app_cache: return paths.app_cache_dir;
    case Known::app_log: return paths.app_log_dir;
    default: return platform_dir(known->dir, env);
    }
}

} // namespace shell::path_ops
