#include "config/data_file.hpp"

#include "base/fd.hpp"
#include "base/file.hpp"
#include "shell/shell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zanfer_hmis_lib::config::data_file {
namespace {

using base::fail;
using base::Fd;
using base::Result;
using base::Sys;

constexpr mode_t owner_read_write = 0600;
constexpr mode_t default_new_file = 0666; // narrowed by the umask on creation
// The most directory entries looked at for temporary files.
constexpr std::size_t max_directory_entries = 10000;

// A symbolic link is replaced at its target, as a write in place would.
fs::path resolve_link(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    fs::path target = fs::weakly_canonical(path, ec);
    return ec ? path : target;
}

// Writes, flushes to disk and closes.
Sys<void> write_flush_close(Fd file, std::string_view bytes) {
    TRY(base::write_all(file.get(), bytes));
    if (::fsync(file.get()) != 0) return base::sys_fail("sync");
    return file.close();
}

// Creates a new file, never following or reusing an existing name.
Sys<Fd> create_exclusive(const fs::path& path, mode_t mode) {
    return base::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

// A name for the temporary file beside `target` that nothing else uses:
// ".<name>.<pid>-<counter in hex>.tmp".
fs::path temp_name(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    return target.parent_path() /
           fmt::format(".{}.{}-{:x}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
}

struct TempFile {
    fs::path path;
    Fd file;
};

Sys<TempFile> create_temp_beside(const fs::path& target, mode_t mode) {
    for (int attempt = 0;; ++attempt) {
        fs::path path = temp_name(target);
        auto created = create_exclusive(path, mode);
        if (created) return TempFile{std::move(path), std::move(*created)};
        if (created.error().code != EEXIST || attempt == 100) return std::unexpected(created.error());
    }
}

// The mode the replacement gets, or nullopt to keep what the umask gave it.
std::optional<mode_t> mode_to_set(const fs::path& target, Access access) {
    if (access == Access::owner_only) return owner_read_write;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    return std::nullopt;
}

// The writer's pid when `name` is a temporary file's name for `target_name`.
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view target_name) {
    std::string prefix = fmt::format(".{}.", target_name);
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    auto dash = middle.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view pid_text = middle.substr(0, dash), counter = middle.substr(dash + 1);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // Never 0 or less: kill() would take those for process groups.
    if (error != std::errc{} || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
    auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (counter.empty() || counter.size() > 16 || !std::all_of(counter.begin(), counter.end(), lower_hex))
        return std::nullopt;
    return pid;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
    auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

void sync_directory(const fs::path& dir) {
    // Some file systems cannot; the rename itself has been made.
    if (auto opened = base::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) ::fsync(opened->get());
}

Sys<void> write_atomically(const fs::path& target, std::string_view bytes, Access access) {
    auto kept_mode = mode_to_set(target, access);
    auto temp = TRY(create_temp_beside(target, access == Access::owner_only ? owner_read_write : default_new_file));
    // A failure to set the mode is not fatal: the file was created no wider than wanted.
    if (kept_mode) (void)::fchmod(temp.file.get(), *kept_mode);
    auto written = write_flush_close(std::move(temp.file), bytes);
    if (written && ::rename(temp.path.c_str(), target.c_str()) != 0) written = base::sys_fail("rename");
    if (!written) {
        ::unlink(temp.path.c_str());
        return written;
    }
    sync_directory(target.parent_path());
    return {};
}

// Keeps the file under `copy` by a second link, or else by copying `content`.
Sys<void> keep_as(const fs::path& target, const fs::path& copy, const Sys<std::string>& content, Access access) {
    if (::link(target.c_str(), copy.c_str()) == 0) {
        if (access == Access::owner_only) (void)::chmod(copy.c_str(), owner_read_write);
        return {};
    }
    if (errno == EEXIST || !content) return base::sys_fail("link");
    Fd file = TRY(create_exclusive(copy, access == Access::owner_only ? owner_read_write : default_new_file));
    auto written = write_flush_close(std::move(file), *content);
    if (!written) ::unlink(copy.c_str());
    return written;
}

Result<void> keep_unreadable(const fs::path& target, const Rules& rules, WallClock now) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(fmt::format("cannot look at the existing file: {}", base::last_os_error()));
    }
    auto content = base::read_file(target, size_limit);
    if (content && rules.readable(*content)) return {};

    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    std::string base = fmt::format("{}.unreadable-{}", target.filename().string(), seconds);
    for (int n = 0;; ++n) {
        fs::path copy = target.parent_path() / (n == 0 ? base : fmt::format("{}-{}", base, n));
        auto kept = keep_as(target, copy, content, rules.access);
        if (kept) return {};
        if (kept.error().code != EEXIST || n == 1000)
            return fail(fmt::format("cannot keep a copy of the unreadable file: {}", base::text(kept.error())));
    }
}

} // namespace

Result<fs::path> path_in_data_dir(const shell::AppHandle& app, std::string_view name) {
    const auto& dir = app.paths().app_data_dir;
    if (!dir) return fail(fmt::format("Failed to get app data dir: {}", dir.error()));
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return fail(fmt::format("Failed to create app data dir: {}", base::error_code_text(ec)));
    return *dir / name;
}

void remove_stale_temporaries(const fs::path& path, WallClock now) {
    fs::path target = resolve_link(path);
    std::string target_name = target.filename().string();
    std::vector<fs::path> stale;
    std::error_code ec;
    fs::directory_iterator it(target.parent_path(), ec);
    for (std::size_t seen = 0; !ec && it != fs::directory_iterator() && seen < max_directory_entries;
         it.increment(ec), ++seen) {
        auto writer = temporary_writer(it->path().filename().string(), target_name);
        if (!writer) continue;
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (process_runs(*writer) && now() - modified_at(st) < temporary_lifetime) continue;
        stale.push_back(it->path());
    }
    for (const auto& file : stale) ::unlink(file.c_str());
}

void remove_stale_temporaries_once(const fs::path& path) {
    static std::mutex mutex;
    static std::set<fs::path> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(path).second) return;
    }
    remove_stale_temporaries(path);
}

Result<void> replace(const fs::path& path, std::string_view bytes, const Rules& rules, WallClock now) {
    // A file that would not be read back would count as unreadable, and be replaced by a fresh record.
    if (bytes.size() > size_limit)
        return fail(fmt::format("{} bytes are more than the {} that are read back", bytes.size(), size_limit));
    remove_stale_temporaries(path, now);
    fs::path target = resolve_link(path);
    TRY(keep_unreadable(target, rules, now));
    if (auto written = write_atomically(target, bytes, rules.access); !written)
        return fail(base::text(written.error()));
    return {};
}

} // namespace zanfer_hmis_lib::config::data_file
