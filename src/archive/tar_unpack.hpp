#pragma once
// Unpacks a gzip-compressed tar archive into a directory, never writing
// outside it: entries with absolute or `..` paths and links that lead outside
// are skipped; devices, FIFOs and sockets are skipped; set-id and sticky bits
// and ownership are never applied. No file is opened through a link: an entry
// beneath a symbolic link of the archive fails (tar writers never make one),
// while a link or file that was in the directory before gives way to the
// archive's directory. A hard link may lead only to a regular file that the
// same unpack wrote, anything else fails. An entry whose data reaches past its
// size (a sparse map may claim any offset) fails as too large.
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace unpack {

// Writers that pay off here: beyond four they wait on each other in the file system.
unsigned default_writers();

// What one unpack holds at once, whatever the archive holds.
struct Limits {
    // File contents queued for the writers; a larger file is written by the
    // walk itself as its data comes.
    std::size_t queued_bytes = 8 << 20;
    // Batches of files queued for the writers; each holds its directory open.
    std::size_t queued_batches = 16;
    // Paths with queued writes that the walk remembers before it waits for the writers.
    std::size_t pending_paths = 65536;
};

// What an archive may unpack to; past any bound the unpack fails. The caller
// knows what its archives hold and sets them well above that.
struct Bounds {
    // Bytes of the inflated archive, and of its entries' sizes added up
    // (holes of sparse files included).
    std::uint64_t max_bytes = 0;
    // Entries of every kind, skipped ones included.
    std::uint32_t max_entries = 0;
    // Names in an entry's path: `a/b/c.txt` has three.
    std::uint32_t max_depth = 0;
};

struct UnpackOptions {
    // Threads that write file contents beside the archive walk; 0 writes on
    // the calling thread.
    unsigned writers = default_writers();
    Limits limits;
    // Called after each entry is taken, skipped ones included, with the count so far.
    std::function<void(std::uint32_t)> on_entry;
};

// Unpacks `archive` into `dir`, which must exist, overwriting what is there.
// Returns the number of entries taken. A failed unpack removes what it wrote
// (a file it replaced included) and leaves what was there before.
// Errors read "Failed to open archive: {}" (the file), "Failed to read archive
// entries: {}" (it reads, but holds no tar archive to walk), "Failed to read
// entry: {}" (a read that fails on the way: a bad gzip header, damaged or
// cut-short data) or "Failed to extract entry: {}"; an archive past its bounds
// "Failed to extract entry: the archive has more than {} entries", "… the
// archive expands to more than {} bytes" or "… `{path}` is more than {} levels
// deep".
base::Result<std::uint32_t> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dir,
                                          const Bounds& bounds, const UnpackOptions& options = {});

} // namespace unpack
