#include "lib/sidecar/bundle.hpp"

#include "archive/block_pipe.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "archive/tar_unpack.hpp"
#include "shell/settings.hpp"
#include "shell/diag.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zanfer_hmis_lib {

using base::fail;
using base::Result;

namespace bundle {
namespace {

constexpr const char* marker_name = ".zanfer-desktop-version";
constexpr std::array required_paths = {"server.js", "node_modules/next", ".next/static/chunks", ".next/static/media"};
constexpr int fingerprint_blocks_ahead = 16;
constexpr int removal_attempts = 5;
constexpr auto removal_backoff = std::chrono::milliseconds(500);
// Many times the marker this program writes; a larger one is not its own.
constexpr std::size_t marker_limit = 4096;

// The marker's text, trimmed; a missing, unreadable, oversized or non-UTF-8
// marker (or something that is not a file) reads as empty.
std::string read_marker(const fs::path& marker) {
    auto bytes = base::read_file(marker, marker_limit);
    if (!bytes || !::text::is_utf8(*bytes)) return {};
    return std::string(::text::trim_white_space(*bytes));
}

// The unpacked files reach the disk before the marker vouches for them, so a
// power cut cannot leave a marked but empty tree. Whatever the archive left
// under the marker's name goes first: the marker is made afresh beneath the
// tree, never written through a link (hard or symbolic) into another file.
base::Sys<void> write_marker(const fs::path& dir, const std::string& expected) {
    base::Fd tree = TRY(base::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (::syncfs(tree.get()) < 0) return base::sys_fail("sync");
    if (::unlinkat(tree.get(), marker_name, 0) < 0 && errno != ENOENT) return base::sys_fail("unlink");
    base::Fd marker =
        TRY(base::open_beneath_no_links(tree.get(), marker_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    TRY(base::write_all(marker.get(), expected + "\n"));
    return marker.close();
}

Result<void> remove_stale_tree(const fs::path& dir, const files::Sleep& sleep) {
    auto removed =
        files::remove_tree(dir, removal_attempts, removal_backoff, sleep, [&](int attempt, const std::string& error) {
            diag::warn(diag::lib, "Failed to remove stale standalone dir {} (attempt {}/{}): {}",
                       ::text::path_text(dir), attempt, removal_attempts, error);
        });
    if (removed) return {};
    return fail(fmt::format(
        "Could not remove stale standalone dir {}; files are locked. Close any running Zanfer processes and try again.",
        ::text::path_text(dir)));
}

Result<void> unpack(const fs::path& archive, const fs::path& dir, const ExtractOptions& extract) {
    diag::info(diag::lib, "Extracting standalone bundle from {} to {}", ::text::path_text(archive),
               ::text::path_text(dir));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("Failed to create standalone dir: " + base::error_code_text(ec));
    auto started = std::chrono::steady_clock::now();
    unpack::UnpackOptions options;
    options.writers = extract.writers;
    options.on_entry = [](std::uint32_t count) {
        if (count % 500 == 0) diag::info(diag::lib, "Extracted {} files so far...", count);
    };
    auto count = TRY(unpack::unpack_tar_gz(archive, dir, extract.bounds, options));
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    diag::info(diag::lib, "Extracted {} files in {:.1f}s", count, elapsed.count());
    return {};
}

} // namespace

Result<std::uint64_t> fingerprint_archive(const fs::path& archive) {
    auto opened = base::open(archive.c_str(), O_RDONLY);
    if (!opened) return fail("Failed to open archive for fingerprinting: " + base::text(opened.error()));
    ::posix_fadvise(opened->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Reading runs ahead on a thread of its own, so the hash never waits for the copy.
    auto read_block = [file = std::move(*opened)](std::span<std::byte> block) -> base::Sys<unpack::pipe::Filled> {
        std::size_t n = TRY(base::read_some(file.get(), block));
        return unpack::pipe::Filled{n, n == 0};
    };
    auto blocks = unpack::pipe::start(std::move(read_block), fingerprint_block_size, fingerprint_blocks_ahead,
                                      "fingerprint-read");
    if (!blocks) return fail("Failed to read archive for fingerprinting: " + base::text(blocks.error()));
    std::uint64_t hash = fnv_offset_basis;
    for (;;) {
        auto block = unpack::pipe::next_block(**blocks);
        if (!block) return fail("Failed to read archive for fingerprinting: " + base::text(block.error()));
        if (block->empty()) return hash;
        hash = fnv1a(hash, *block);
    }
}

std::string fingerprint_hex(std::uint64_t fingerprint) { return fmt::format("{:016x}", fingerprint); }

Result<fs::path> ensure_standalone_extracted(const shell::AppHandle& app, const ExtractOptions& options) {
    const auto& data_dir = app.paths().app_data_dir;
    if (!data_dir) return fail("Failed to get app data dir: " + data_dir.error());
    fs::path dir = *data_dir / "standalone";
    fs::path entry_script = dir / "server.js";
    fs::path marker = dir / marker_name;
    std::string_view version = shell::app_version(app.settings());

    const auto& resource_dir = app.paths().resource_dir;
    if (!resource_dir) return fail("Failed to get resource dir: " + resource_dir.error());
    fs::path archive = *resource_dir / "standalone.tar.gz";
    if (!base::exists(archive))
        return fail(
            fmt::format("standalone.tar.gz not found at: {}. Is the archive bundled?", ::text::path_text(archive)));

    std::string fingerprint = fingerprint_hex(TRY(fingerprint_archive(archive)));
    std::string expected = fmt::format("version={}\narchive_fnv1a={}", version, fingerprint);

    if (base::exists(entry_script)) {
        std::string extracted = read_marker(marker);
        if (extracted == expected) {
            auto valid = validate_standalone_dir(dir);
            if (valid) {
                diag::info(diag::lib, "Standalone already extracted for v{} ({}) at: {}", version, fingerprint,
                           ::text::path_text(dir));
                return dir;
            }
            diag::warn(diag::lib, "Standalone marker matched but extracted bundle is incomplete: {}; re-extracting",
                       valid.error());
        }
        diag::info(diag::lib, "Standalone marker mismatch (extracted='{}', expected='{}'); re-extracting", extracted,
                   expected);
        TRY(remove_stale_tree(dir, options.sleep));
    }

    TRY(unpack(archive, dir, options));
    TRY(validate_standalone_dir(dir));
    if (auto written = write_marker(dir, expected); !written)
        return fail("Failed to write standalone version marker: " + base::text(written.error()));
    diag::info(diag::lib, "Standalone bundle extracted successfully for v{} ({})", version, fingerprint);
    return dir;
}

Result<void> validate_standalone_dir(const fs::path& dir) {
    for (const char* required : required_paths) {
        fs::path p = dir / required;
        if (!base::exists(p)) return fail("Required standalone path missing: " + ::text::path_text(p));
    }
    return {};
}

} // namespace bundle
} // namespace zanfer_hmis_lib
