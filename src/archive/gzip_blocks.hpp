#pragma once
// Inflates a gzip file on a thread of its own into a few reusable blocks, so
// that the reader (the tar walk) and the inflating overlap.
#include "archive/block_pipe.hpp"

#include <filesystem>
#include <string>

namespace unpack::gzip {

// Opens the file and starts inflating its first gzip member into the pipe's
// blocks; the pipe ends once the member has ended with a matching checksum.
// A failure of the file has its errno; one of the data has the step "inflate"
// and the inflater's code.
base::Sys<unpack::pipe::BlockPipePtr> open_inflating(const std::filesystem::path& file);

// The text of a failure from the pipe: the OS error's, or what is wrong with the data.
std::string error_text(const base::Error& e);

} // namespace unpack::gzip
