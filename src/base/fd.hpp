#pragma once
// The one owner of a file descriptor, and the system calls on descriptors,
// each wrapped once: interrupted calls are retried, short transfers go on,
// and a failure comes back as the Error of its step.
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace base {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes what is held (its error ignored) and takes `fd`.
    void reset(int fd = -1);
    // Closes and reports close's own error (which may say a write was lost).
    Sys<void> close();

private:
    int fd_ = -1;
};

// open(2) and openat(2) with O_CLOEXEC added.
Sys<Fd> open(const char* path, int flags, mode_t mode = 0);
Sys<Fd> open_at(int dir, const char* path, int flags, mode_t mode = 0);
// openat2(2) resolved beneath `dir`, O_CLOEXEC added: EXDEV when the path,
// through its links, would lead out of `dir`.
Sys<Fd> open_beneath(int dir, const char* path, int flags);
// The same, but no symbolic link is followed on the way or at the end (ELOOP
// where there is one), and a file it creates gets `mode`.
Sys<Fd> open_beneath_no_links(int dir, const char* path, int flags, mode_t mode = 0);

// pipe2(2) with O_CLOEXEC on both ends.
struct Pipe {
    Fd read;
    Fd write;
};
Sys<Pipe> pipe();

// Reads what is there, at most `buffer.size()` bytes; 0 at the end.
Sys<std::size_t> read_some(int fd, std::span<std::byte> buffer);
// Reads to the end of the input, appending to `out`; EFBIG once more than
// `limit` bytes would be held.
Sys<void> read_all(int fd, std::string& out, std::size_t limit);

// Writes every byte.
Sys<void> write_all(int fd, std::string_view bytes);
Sys<void> pwrite_all(int fd, std::string_view bytes, off_t offset);
// Sends every byte on a socket; a closed peer gives EPIPE, never SIGPIPE.
Sys<void> send_all(int fd, std::string_view bytes);

} // namespace base
