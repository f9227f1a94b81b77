#include "base/file.hpp"

#include "base/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace base {

Sys<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
    Fd fd = TRY(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (::fstat(fd.get(), &st) < 0) return sys_fail("stat");
    if (!S_ISREG(st.st_mode)) return sys_fail("read", EINVAL);
    if (static_cast<std::size_t>(st.st_size) > limit) return sys_fail("read", EFBIG);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    TRY(read_all(fd.get(), out, limit));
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
