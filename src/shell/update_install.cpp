#include "shell/update_install.hpp"

#include "archive/tar_unpack.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "shell/paths.hpp"

#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell::update_install {
namespace {

using ::text::path_text;

constexpr std::size_t max_marker_bytes = 64;
constexpr std::string_view new_marker_suffix = ".new";

std::string os_text(int err) { return base::os_error_text(err); }

base::Result<base::Fd> open_dir(const fs::path& dir, std::string_view what) {
    auto fd = base::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd) return base::fail(fmt::format("{} {} cannot be opened: {}", what, path_text(dir), base::text(fd.error())));
    return std::move(*fd);
}

// The update lock: one install, start check or confirmation at a time, across
// copies of the program. Held by the lib folder's descriptor until it closes.
enum class Lock { taken, busy };
base::Result<Lock> try_lock(const base::Fd& lib, const fs::path& lib_dir) {
    while (::flock(lib.get(), LOCK_EX | LOCK_NB) < 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Lock::busy;
        return base::fail(fmt::format("the folder {} cannot be locked: {}", path_text(lib_dir), base::last_os_error()));
    }
    return Lock::taken;
}

bool exists_at(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

base::Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return base::fail(fmt::format("{} cannot be removed: {}", path_text(path), base::error_code_text(ec)));
    return {};
}

base::Sys<void> fsync_path(const fs::path& path) {
    base::Fd fd = TRY(base::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY));
    if (::fsync(fd.get()) < 0) return base::sys_fail("fsync");
    return {};
}

// Every file and folder of the tree on disk, so that the exchange never
// makes current a version whose files are still only in memory.
base::Result<void> flush_tree(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
        if (auto r = fsync_path(it->path()); !r)
            return base::fail(
                fmt::format("{} cannot be flushed to disk: {}", path_text(it->path()), base::text(r.error())));
    }
    if (ec) return base::fail(fmt::format("{} cannot be read: {}", path_text(root), base::error_code_text(ec)));
    if (auto r = fsync_path(root); !r)
        return base::fail(fmt::format("{} cannot be flushed to disk: {}", path_text(root), base::text(r.error())));
    return {};
}

std::string marker_text(int starts) { return fmt::format("starts={}\n", starts); }

// "starts=N" and a line feed; anything else is no count.
std::optional<int> parse_marker(std::string_view text) {
    constexpr std::string_view key = "starts=";
    if (!text.starts_with(key) || !text.ends_with('\n')) return std::nullopt;
    std::string_view digits = text.substr(key.size(), text.size() - key.size() - 1);
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty() || n < 0) return std::nullopt;
    return n;
}

// Written beside and renamed over, so a marker is always whole.
base::Sys<void> write_marker(const fs::path& dir, int starts) {
    const fs::path marker = dir / trial_marker;
    fs::path fresh = marker;
    fresh += new_marker_suffix;
    {
        base::Fd fd = TRY(base::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644));
        TRY(base::write_all(fd.get(), marker_text(starts)));
        if (::fsync(fd.get()) < 0) return base::sys_fail("fsync");
        TRY(fd.close());
    }
    if (::rename(fresh.c_str(), marker.c_str()) < 0) return base::sys_fail("rename");
    return fsync_path(dir);
}

base::Result<void> exchange(const base::Fd& lib, const Layout& layout) {
    if (::renameat2(lib.get(), layout.name.c_str(), lib.get(), layout.swap_name().c_str(), RENAME_EXCHANGE) < 0)
        return base::fail(fmt::format("{} and {} cannot be exchanged: {}", path_text(layout.program_dir()),
                                      path_text(layout.swap_dir()), base::last_os_error()));
    (void)::fsync(lib.get()); // the exchange stands either way; this makes it last
    return {};
}

bool is_unwritable(int err) { return err == EACCES || err == EPERM || err == EROFS; }

} // namespace

base::Result<Layout> layout_of(const fs::path& exe, std::string_view name) {
    const fs::path dir = exe.parent_path();
    if (exe.filename() != name || dir.filename() != name || dir.parent_path().filename() != "lib")
        return base::fail(fmt::format(
            "self-update replaces only a program installed as <prefix>/lib/{0}/{0} (with <prefix>/bin/{0} a link "
            "to it), a folder of its own; this copy runs from {1}",
            name, path_text(exe)));
    return Layout{dir.parent_path(), std::string(name)};
}

Staging::~Staging() {
    if (lib && !swapped) (void)remove_tree(layout.swap_dir());
}

base::Result<Staging> begin(const Layout& layout) {
    base::Fd lib = TRY(open_dir(layout.lib_dir, "the folder"));
    if (TRY(try_lock(lib, layout.lib_dir)) == Lock::busy)
        return base::fail(fmt::format("another update of {} is under way", path_text(layout.program_dir())));

    struct stat lib_st, program_st;
    if (::fstat(lib.get(), &lib_st) < 0 ||
        ::fstatat(lib.get(), layout.name.c_str(), &program_st, AT_SYMLINK_NOFOLLOW) < 0 ||
        !S_ISDIR(program_st.st_mode) || program_st.st_dev != lib_st.st_dev)
        return base::fail(fmt::format("the program folder {} is not a folder of its own beside {}",
                                      path_text(layout.program_dir()), path_text(layout.lib_dir)));
    if (base::exists(layout.program_dir() / trial_marker))
        return base::fail(
            "the update installed before has not reached its login page yet; it must start once "
            "before the next update is installed");
    TRY(remove_tree(layout.swap_dir()));
    if (::mkdirat(lib.get(), layout.swap_name().c_str(), 0755) < 0) {
        const int err = errno;
        if (is_unwritable(err))
            return base::fail(fmt::format("the installation folder {} is not writable: {}",
                                          path_text(layout.program_dir()), os_text(err)));
        return base::fail(
            fmt::format("the staging folder {} cannot be made: {}", path_text(layout.swap_dir()), os_text(err)));
    }
    Staging staging;
    staging.layout = layout;
    staging.lib = std::move(lib);
    return staging;
}

// An update package is the program folder: the program, its resources and
// the server bundle archive, a few files of a few hundred megabytes at most.
constexpr unpack::Bounds package_bounds{.max_bytes = std::uint64_t{4} << 30, .max_entries = 10'000, .max_depth = 64};

base::Result<void> install(Staging& staging, const fs::path& package) {
    const Layout& layout = staging.layout;
    const fs::path dir = layout.swap_dir();
    if (auto unpacked = unpack::unpack_tar_gz(package, dir, package_bounds); !unpacked)
        return base::fail("the update package cannot be unpacked: " + unpacked.error());
    struct stat st;
    if (::lstat((dir / layout.name).c_str(), &st) < 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return base::fail(fmt::format("the update package holds no program {}", layout.name));
    if (auto r = write_marker(dir, 0); !r)
        return base::fail(
            fmt::format("the trial marker cannot be written in {}: {}", path_text(dir), base::text(r.error())));
    TRY(flush_tree(dir));
    TRY(exchange(staging.lib, layout));
    staging.swapped = true;
    return {};
}

base::Result<std::optional<int>> trial_starts(const Layout& layout) {
    const fs::path marker = layout.program_dir() / trial_marker;
    auto text = base::read_file(marker, max_marker_bytes);
    if (!text && text.error().code == ENOENT) return std::optional<int>();
    if (!text) return base::fail(fmt::format("{} cannot be read: {}", path_text(marker), base::text(text.error())));
    // A marker that says no count is a trial that cannot be trusted: it has used its starts.
    return std::optional<int>(parse_marker(*text).value_or(max_failed_starts));
}

base::Result<StartCheck> check_at_start(const Layout& layout, int max_failed) {
    StartCheck check;
    base::Fd lib = TRY(open_dir(layout.lib_dir, "the folder"));
    if (TRY(try_lock(lib, layout.lib_dir)) == Lock::busy) {
        check.notes.push_back("another copy is installing an update; the installation is left as it is");
        return check;
    }
    const auto starts = TRY(trial_starts(layout));
    const bool has_swap = exists_at(lib.get(), layout.swap_name());
    if (!starts) {
        if (has_swap) {
            TRY(remove_tree(layout.swap_dir()));
            check.notes.push_back(fmt::format("removed the leftover folder {}", path_text(layout.swap_dir())));
        }
        return check;
    }
    if (!has_swap) {
        if (::unlink((layout.program_dir() / trial_marker).c_str()) < 0 && errno != ENOENT)
            return base::fail(fmt::format("the trial marker cannot be removed: {}", base::last_os_error()));
        check.notes.push_back("the previous version is gone; the new version stays without a trial");
        return check;
    }
    if (*starts >= max_failed) {
        TRY(exchange(lib, layout));
        check.action = StartAction::run_previous;
        check.notes.push_back(
            fmt::format("the new version did not reach its login page in {} starts; the previous "
                        "version is back in {}",
                        *starts, path_text(layout.program_dir())));
        if (auto removed = remove_tree(layout.swap_dir()); !removed) check.notes.push_back(removed.error());
        return check;
    }
    if (auto r = write_marker(layout.program_dir(), *starts + 1); !r)
        return base::fail(fmt::format("the trial marker cannot be written: {}", base::text(r.error())));
    check.notes.push_back(fmt::format("start {} of the new version on trial", *starts + 1));
    return check;
}

base::Result<void> confirm_start(const Layout& layout) {
    base::Fd lib = TRY(open_dir(layout.lib_dir, "the folder"));
    if (TRY(try_lock(lib, layout.lib_dir)) == Lock::busy) return {}; // the next start finishes it
    if (!TRY(trial_starts(layout))) return {};
    // The marker first: without it the previous version is a leftover that any
    // later start removes, should this stop half-way.
    if (::unlink((layout.program_dir() / trial_marker).c_str()) < 0)
        return base::fail(fmt::format("the trial marker cannot be removed: {}", base::last_os_error()));
    (void)fsync_path(layout.program_dir());
    return remove_tree(layout.swap_dir());
}

base::Result<void> exec_with_own_args(const fs::path& program) {
    auto args = TRY(own_args());
    if (args.empty()) args.emplace_back();
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return base::fail(fmt::format("{} cannot be started: {}", path_text(program), base::last_os_error()));
}

} // namespace shell::update_install
