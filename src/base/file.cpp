#include "base/file.hpp"

#include "base/fd.hpp"

#include <algorithm>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

struct Opened {
    Fd fd;
    std::size_t size;
};

// Opens without blocking (a FIFO would) and refuses what is not a regular file.
Sys<Opened> open_regular(const std::filesystem::path& path) {
    Fd fd = TRY(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (::fstat(fd.get(), &st) < 0) return sys_fail("stat");
    if (!S_ISREG(st.st_mode)) return sys_fail("read", EINVAL);
    return Opened{std::move(fd), static_cast<std::size_t>(st.st_size)};
}

} // namespace

Sys<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
    Opened file = TRY(open_regular(path));
    if (file.size > limit) return sys_fail("read", EFBIG);
    std::string out;
    out.reserve(file.size);
    TRY(read_all(file.fd.get(), out, limit));
    return out;
}

Sys<std::string> read_file_tail(const std::filesystem::path& path, std::size_t limit) {
    Opened file = TRY(open_regular(path));
    std::size_t wanted = std::min(file.size, limit);
    if (::lseek(file.fd.get(), static_cast<off_t>(file.size - wanted), SEEK_SET) < 0) return sys_fail("seek");
    // What is there at the look: a log that grows meanwhile is not followed.
    std::string out(wanted, '\0');
    std::size_t filled = 0;
    while (filled < wanted) {
        std::size_t n = TRY(read_some(file.fd.get(), std::as_writable_bytes(std::span(out).subspan(filled))));
        if (n == 0) break; // cut short meanwhile
        filled += n;
    }
    out.resize(filled);
    return out;
}

Sys<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    Fd fd = TRY(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
    TRY(write_all(fd.get(), bytes));
    return fd.close();
}

bool exists(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace base
