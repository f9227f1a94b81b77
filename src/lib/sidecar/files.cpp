#include "lib/sidecar/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace zanfer_hmis_lib::files {

using base::fail;

bool exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::optional<std::string> read_whole(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

base::Result<void> write_whole(const fs::path& p, std::string_view bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(base::last_os_error());
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(base::os_error_text(err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) < 0 && errno != EINTR) return fail(base::last_os_error());
    return {};
}

void sleep_for(const Sleep& sleep, std::chrono::milliseconds d) {
    if (sleep) sleep(d);
    else std::this_thread::sleep_for(d);
}

base::Result<void> remove_tree(const fs::path& dir, int attempts, std::chrono::milliseconds backoff,
                                const Sleep& sleep, const std::function<void(int, const std::string&)>& on_failure) {
    std::string last_error;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory) return {};
        last_error = base::error_code_text(ec);
        if (on_failure) on_failure(attempt, last_error);
        sleep_for(sleep, backoff * attempt);
    }
    return fail(last_error);
}

} // namespace zanfer_hmis_lib::files
