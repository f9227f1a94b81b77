#pragma once
// Whole files: the one reader, the one plain writer, and existence.
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace base {

// The whole content of a regular file (symbolic links followed). Something
// that is not a regular file fails with EINVAL before it is read (a FIFO
// would block); a file of more than `limit` bytes fails with EFBIG.
Sys<std::string> read_file(const std::filesystem::path& path, std::size_t limit);
// The last `limit` bytes of a regular file, all of it when it is shorter, on
// the same terms; for logs, which may still grow while they are read.
Sys<std::string> read_file_tail(const std::filesystem::path& path, std::size_t limit);

// Creates or truncates the file and writes the bytes.
Sys<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Whether the path leads to something, following links; false when it cannot be told.
bool exists(const std::filesystem::path& path);

} // namespace base
