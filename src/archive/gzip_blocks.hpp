#pragma once
// Inflates a gzip file on a thread of its own into a few reusable blocks, so
// that the reader (the tar walk) and the inflating overlap.
#include "archive/block_pipe.hpp"

#include <filesystem>

namespace unpack::gzip {

// Opens the file and starts inflating its first gzip member into the pipe's
// blocks; the pipe ends once the member has ended with a matching checksum.
// The error is the OS error's text.
base::Result<unpack::pipe::BlockPipePtr> open_inflating(const std::filesystem::path& file);

} // namespace unpack::gzip
