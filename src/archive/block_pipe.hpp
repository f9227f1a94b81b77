#pragma once
// A producer thread that fills a few reusable blocks ahead of a reader, so
// that reading a file (or inflating it) overlaps with what the reader does.
#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace unpack::pipe {

struct Filled {
    std::size_t size = 0; // bytes put into the block
    bool last = false;    // nothing follows
};

// Fills one block; called on the producer thread only, and owns what it reads from.
using Fill = std::move_only_function<base::Sys<Filled>(std::span<std::byte> block)>;

struct BlockPipe;
struct BlockPipeDeleter {
    void operator()(BlockPipe* p) const; // stops the producer first
};
using BlockPipePtr = std::unique_ptr<BlockPipe, BlockPipeDeleter>;

// Fails with the step "start thread" when the producer cannot be started.
base::Sys<BlockPipePtr> start(Fill fill, std::size_t block_size, int block_count, const char* thread_name);

// The next filled bytes, in order; empty after the last block. The span stays
// valid until the next call. A failed fill gives its error after the blocks
// before it.
base::Sys<std::span<const std::byte>> next_block(BlockPipe& pipe);

} // namespace unpack::pipe
