#include "config/data_file.hpp"

#include "shell/shell.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zanfer_hmis_lib::config::data_file {
namespace {

using base::fail;
using base::Result;

constexpr mode_t owner_read_write = 0600;
constexpr mode_t default_new_file = 0666; // narrowed by the umask on creation

// Internally a failure is its errno; it becomes a text at the edge.
using Errno = int;

// A symbolic link is replaced at its target, as a write in place would.
fs::path resolve_link(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    fs::path target = fs::weakly_canonical(path, ec);
    return ec ? path : target;
}

Errno write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes, flushes to disk and closes; the descriptor is closed on every path.
Errno write_flush_close(int fd, std::string_view bytes) {
    Errno err = write_all(fd, bytes);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    return err;
}

// Creates a new file, never following or reusing an existing name.
int create_exclusive(const fs::path& path, mode_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// A name for the temporary file beside `target` that nothing else uses.
fs::path temp_name(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    return target.parent_path() /
           fmt::format(".{}.{}-{:x}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
}

struct TempFile {
    fs::path path;
    int fd = -1;
    Errno err = 0;
};

TempFile create_temp_beside(const fs::path& target, mode_t mode) {
    for (int attempt = 0;; ++attempt) {
        fs::path path = temp_name(target);
        int fd = create_exclusive(path, mode);
        if (fd >= 0) return {path, fd};
        if (errno != EEXIST || attempt == 100) return {path, -1, errno};
    }
}

// The mode the replacement gets, or nullopt to keep what the umask gave it.
std::optional<mode_t> mode_to_set(const fs::path& target, Access access) {
    if (access == Access::owner_only) return owner_read_write;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    return std::nullopt;
}

void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd); // some file systems cannot; the rename itself has been made
    ::close(fd);
}

Errno write_atomically(const fs::path& target, std::string_view bytes, Access access) {
    auto kept_mode = mode_to_set(target, access);
    auto temp = create_temp_beside(target, access == Access::owner_only ? owner_read_write : default_new_file);
    if (temp.err) return temp.err;
    // A failure to set the mode is not fatal: the file was created no wider than wanted.
    if (kept_mode) (void)::fchmod(temp.fd, *kept_mode);
    Errno err = write_flush_close(temp.fd, bytes);
    if (!err && ::rename(temp.path.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.path.c_str());
        return err;
    }
    sync_directory(target.parent_path());
    return 0;
}

// Keeps the file under `copy` by a second link, or else by copying `content`.
Errno keep_as(const fs::path& target, const fs::path& copy, const std::optional<std::string>& content, Access access) {
    if (::link(target.c_str(), copy.c_str()) == 0) {
        if (access == Access::owner_only) (void)::chmod(copy.c_str(), owner_read_write);
        return 0;
    }
    if (errno == EEXIST || !content) return errno;
    int fd = create_exclusive(copy, access == Access::owner_only ? owner_read_write : default_new_file);
    if (fd < 0) return errno;
    Errno err = write_flush_close(fd, *content);
    if (err) ::unlink(copy.c_str());
    return err;
}

Result<void> keep_unreadable(const fs::path& target, const Rules& rules, WallClock now) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(fmt::format("cannot look at the existing file: {}", base::last_os_error()));
    }
    auto content = read_regular_file(target);
    if (content && rules.readable(*content)) return {};

    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    std::string base = fmt::format("{}.unreadable-{}", target.filename().string(), seconds);
    for (int n = 0;; ++n) {
        fs::path copy = target.parent_path() / (n == 0 ? base : fmt::format("{}-{}", base, n));
        Errno err = keep_as(target, copy, content, rules.access);
        if (!err) return {};
        if (err != EEXIST || n == 1000)
            return fail(fmt::format("cannot keep a copy of the unreadable file: {}", base::os_error_text(err)));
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

std::optional<std::string> read_regular_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        content.emplace();
        content->reserve(static_cast<std::size_t>(st.st_size));
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) content.reset();
            if (n <= 0) break;
            content->append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return content;
}

bool exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Result<void> replace(const fs::path& path, std::string_view bytes, const Rules& rules, WallClock now) {
    fs::path target = resolve_link(path);
    TRY(keep_unreadable(target, rules, now));
    if (Errno err = write_atomically(target, bytes, rules.access)) return fail(base::os_error_text(err));
    return {};
}

} // namespace zanfer_hmis_lib::config::data_file
