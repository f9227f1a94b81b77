#include "archive/gzip_blocks.hpp"

#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace unpack::gzip {

using base::fail;
using base::Result;

namespace {

constexpr std::size_t block_size = 1 << 20;
constexpr int block_count = 4;
constexpr std::size_t input_size = 256 * 1024;

std::string inflate_error_text(int code) {
    switch (code) {
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD: return "invalid gzip header";
    case ISAL_INCORRECT_CHECKSUM: return "corrupt gzip stream does not have a matching checksum";
    default: return "corrupt deflate stream";
    }
}

struct Inflater {
    int fd;
    inflate_state state;
    std::vector<std::uint8_t> input = std::vector<std::uint8_t>(input_size);

    explicit Inflater(int f) : fd(f) {
        isal_inflate_init(&state);
        state.crc_flag = ISAL_GZIP;
    }
    ~Inflater() { ::close(fd); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Refills the input once it is used up; false at the end of the file.
    Result<bool> refill() {
        if (state.avail_in > 0) return true;
        ssize_t n;
        do n = ::read(fd, input.data(), input.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(base::last_os_error());
        state.next_in = input.data();
        state.avail_in = static_cast<std::uint32_t>(n);
        return n > 0;
    }

    Result<unpack::pipe::Filled> fill(std::span<std::byte> block) {
        state.next_out = reinterpret_cast<std::uint8_t*>(block.data());
        state.avail_out = static_cast<std::uint32_t>(block.size());
        while (state.avail_out > 0) {
            bool more = TRY(refill());
            int r = isal_inflate(&state);
            if (r < 0) return fail(inflate_error_text(r));
            if (state.block_state == ISAL_BLOCK_FINISH) break;
            if (!more && state.avail_in == 0 && state.avail_out > 0) return fail("unexpected end of file");
        }
        return unpack::pipe::Filled{block.size() - state.avail_out, state.block_state == ISAL_BLOCK_FINISH};
    }
};

} // namespace

Result<unpack::pipe::BlockPipePtr> open_inflating(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(base::last_os_error());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto inflater = std::make_shared<Inflater>(fd);
    return unpack::pipe::start([inflater](std::span<std::byte> block) { return inflater->fill(block); }, block_size,
                       block_count, "unpack-inflate");
}

} // namespace unpack::gzip
