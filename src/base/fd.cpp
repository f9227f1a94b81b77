#include "base/fd.hpp"

#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base {
namespace {

// Runs a transfer until every byte has gone, retrying interrupted calls.
template <class Transfer>
Sys<void> transfer_all(std::string_view bytes, const char* step, Transfer transfer) {
    while (!bytes.empty()) {
        ssize_t n = transfer(bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sys_fail(step);
        if (n == 0) return sys_fail(step, EIO); // nothing taken: would loop for ever
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

void Fd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_); // on Linux the descriptor is gone even when close fails
    fd_ = fd;
}

Sys<void> Fd::close() {
    int fd = release();
    if (fd >= 0 && ::close(fd) < 0 && errno != EINTR) return sys_fail("close");
    return {};
}

Sys<Fd> open(const char* path, int flags, mode_t mode) { return open_at(AT_FDCWD, path, flags, mode); }

Sys<Fd> open_at(int dir, const char* path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return sys_fail("open");
    }
}

Sys<Fd> open_beneath(int dir, const char* path, int flags, std::uint64_t resolve, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | resolve;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        if (fd >= 0) return Fd(static_cast<int>(fd));
        if (errno != EINTR) return sys_fail("open");
    }
}

Sys<Pipe> pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) return sys_fail("pipe");
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

Sys<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return sys_fail("read");
    }
}

Sys<void> read_all(int fd, std::string& out, std::size_t limit) {
    std::byte buffer[65536];
    for (;;) {
        std::size_t n = TRY(read_some(fd, buffer));
        if (n == 0) return {};
        if (out.size() + n > limit) return sys_fail("read", EFBIG);
        out.append(reinterpret_cast<const char*>(buffer), n);
    }
}

Sys<void> write_all(int fd, std::string_view bytes) {
    return transfer_all(bytes, "write", [fd](std::string_view b) { return ::write(fd, b.data(), b.size()); });
}

Sys<void> pwrite_all(int fd, std::string_view bytes, off_t offset) {
    return transfer_all(bytes, "write", [fd, &offset, start = bytes.size()](std::string_view b) {
        ssize_t n = ::pwrite(fd, b.data(), b.size(), offset + static_cast<off_t>(start - b.size()));
        return n;
    });
}

Sys<void> send_all(int fd, std::string_view bytes) {
    return transfer_all(bytes, "send",
                        [fd](std::string_view b) { return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); });
}

} // namespace base
