#include "archive/gzip_blocks.hpp"

#include "base/fd.hpp"

#include <isa-l/igzip_lib.h>

#include <fcntl.h>
#include <vector>

namespace unpack::gzip {

using base::Sys;

namespace {

constexpr std::size_t block_size = 1 << 20;
constexpr int block_count = 4;
constexpr std::size_t input_size = 256 * 1024;
constexpr const char* inflate_step = "inflate";

struct Inflater {
    base::Fd file;
    inflate_state state;
    std::vector<std::uint8_t> input = std::vector<std::uint8_t>(input_size);

    explicit Inflater(base::Fd f) : file(std::move(f)) {
        isal_inflate_init(&state);
        state.crc_flag = ISAL_GZIP;
    }

    // Refills the input once it is used up; false at the end of the file.
    Sys<bool> refill() {
        if (state.avail_in > 0) return true;
        std::size_t n = TRY(base::read_some(file.get(), std::as_writable_bytes(std::span(input))));
        state.next_in = input.data();
        state.avail_in = static_cast<std::uint32_t>(n);
        return n > 0;
    }

    Sys<unpack::pipe::Filled> fill(std::span<std::byte> block) {
        state.next_out = reinterpret_cast<std::uint8_t*>(block.data());
        state.avail_out = static_cast<std::uint32_t>(block.size());
        while (state.avail_out > 0) {
            bool more = TRY(refill());
            int r = isal_inflate(&state);
            if (r < 0) return base::sys_fail(inflate_step, r);
            if (state.block_state == ISAL_BLOCK_FINISH) break;
            if (!more && state.avail_in == 0 && state.avail_out > 0)
                return base::sys_fail(inflate_step, ISAL_END_INPUT);
        }
        return unpack::pipe::Filled{block.size() - state.avail_out, state.block_state == ISAL_BLOCK_FINISH};
    }
};

} // namespace

Sys<unpack::pipe::BlockPipePtr> open_inflating(const std::filesystem::path& file) {
    base::Fd fd = TRY(base::open(file.c_str(), O_RDONLY));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto inflater = std::make_unique<Inflater>(std::move(fd));
    return unpack::pipe::start(
        [inflater = std::move(inflater)](std::span<std::byte> block) { return inflater->fill(block); }, block_size,
        block_count, "unpack-inflate");
}

std::string error_text(const base::Error& e) {
    if (e.step != inflate_step) return base::text(e);
    switch (e.code) {
    case ISAL_END_INPUT: return "unexpected end of file";
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD: return "invalid gzip header";
    case ISAL_INCORRECT_CHECKSUM: return "corrupt gzip stream does not have a matching checksum";
    default: return "corrupt deflate stream";
    }
}

} // namespace unpack::gzip
