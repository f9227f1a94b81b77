#include "shell/atomic_file.hpp"

#include "base/fd.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace shell::atomic_file {
namespace {

// How many names are tried before giving up on finding a free one.
constexpr int max_name_attempts = 1000;

base::Sys<base::Fd> create_new(const fs::path& path, mode_t mode) {
    return base::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

base::Sys<void> write_flush_close(base::Fd file, std::string_view bytes) {
    TRY(base::write_all(file.get(), bytes));
    if (::fsync(file.get()) != 0) return base::sys_fail("sync");
    return file.close();
}

std::string temporary_name(const std::string& target) {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    return fmt::format(".{}.{}-{:x}.tmp", target, ::getpid(), counter.fetch_add(1));
}

} // namespace

base::Sys<void> replace(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path folder = path.parent_path();
    base::Fd dir = TRY(base::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY));
    return replace_at(dir.get(), path.filename().string(), bytes, mode);
}

base::Sys<void> replace_at(int dir, const std::string& name, std::string_view bytes, mode_t mode) {
    std::string temporary;
    base::Fd file;
    for (int attempt = 0; !file; ++attempt) {
        temporary = temporary_name(name);
        auto created = base::open_at(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (created) file = std::move(*created);
        else if (created.error().code != EEXIST || attempt == max_name_attempts)
            return std::unexpected(created.error());
    }
    struct stat existing;
    if (::fstatat(dir, name.c_str(), &existing, 0) == 0) (void)::fchmod(file.get(), existing.st_mode & 07777);
    auto written = write_flush_close(std::move(file), bytes);
    if (written && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) written = base::sys_fail("rename");
    if (!written) {
        ::unlinkat(dir, temporary.c_str(), 0);
        return written;
    }
    // Some file systems cannot flush a folder; the rename has been made either way.
    if (auto flushed = base::open_at(dir, ".", O_RDONLY | O_DIRECTORY)) (void)::fsync(flushed->get());
    return {};
}

base::Sys<fs::path> keep_aside(const fs::path& path, const std::optional<std::string>& content,
                               std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string name = fmt::format("{}.unreadable-{}", path.filename().string(), seconds);
    for (int n = 0; n <= max_name_attempts; ++n) {
        const fs::path copy = path.parent_path() / (n == 0 ? name : fmt::format("{}-{}", name, n));
        if (::link(path.c_str(), copy.c_str()) == 0) return copy;
        if (errno == EEXIST) continue;
        if (!content) return base::sys_fail("link");
        auto file = create_new(copy, 0666);
        if (!file && file.error().code == EEXIST) continue;
        if (!file) return std::unexpected(file.error());
        if (auto written = write_flush_close(std::move(*file), *content); !written) {
            ::unlink(copy.c_str());
            return std::unexpected(written.error());
        }
        return copy;
    }
    return base::sys_fail("link", EEXIST);
}

} // namespace shell::atomic_file
