#pragma once
// The server bundle: the archive's fingerprint, the version marker of the
// unpacked tree and the decision to reuse or unpack it afresh.
#include "archive/tar_unpack.hpp"
#include "base/result.hpp"
#include "lib/sidecar/files.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace zanfer_hmis_lib::bundle {

namespace fs = std::filesystem;

inline constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325;
inline constexpr std::uint64_t fnv_prime = 0x100000001b3;
inline constexpr std::size_t fingerprint_block_size = 65536;

inline std::uint64_t fnv1a(std::uint64_t hash, std::span<const std::byte> bytes) {
    for (std::byte b : bytes) hash = (hash ^ static_cast<std::uint8_t>(b)) * fnv_prime;
    return hash;
}

// 64-bit FNV-1a over every byte of the file.
base::Result<std::uint64_t> fingerprint_archive(const fs::path& archive);
// Sixteen lower-case hexadecimal digits.
std::string fingerprint_hex(std::uint64_t fingerprint);

// What a server bundle may unpack to. The web application's tree is about
// 60 MB in a few thousand files, some twenty levels deep at most; the bounds
// leave a wide margin above that.
inline constexpr unpack::Bounds bundle_bounds{
    .max_bytes = std::uint64_t{2} << 30, .max_entries = 200'000, .max_depth = 128};

struct ExtractOptions {
    files::Sleep sleep;                           // between removal attempts; empty: really sleep
    unsigned writers = unpack::default_writers(); // threads writing file contents during the unpack
    unpack::Bounds bounds = bundle_bounds;
};

// Returns the unpacked bundle directory, unpacking the shipped archive when
// the tree is missing, stale or incomplete.
base::Result<fs::path> ensure_standalone_extracted(const shell::AppHandle& app, const ExtractOptions& options = {});

// Whether the tree holds what the server needs; the error names the first path missing.
base::Result<void> validate_standalone_dir(const fs::path& dir);

} // namespace zanfer_hmis_lib::bundle
