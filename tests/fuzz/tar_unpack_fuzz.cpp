// Fuzzes the tar.gz unpacker with archives made from the input: a gzip file
// as it is, anything else as the tar stream inside one. Besides not crashing:
// nothing outside the target directory changes, an unpack stays within its
// bounds (small here, so that inputs reach them), no link it leaves leads
// out, and a failed one leaves the target as empty as it found it.
#include "fuzz_support.hpp"
#include "archive/tar_unpack.hpp"
#include "base/fd.hpp"
#include "tests/support/bundle_fixtures.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr unpack::Bounds bounds{.max_bytes = 256 << 10, .max_entries = 64, .max_depth = 8};
// Small queues, so that both the writers and the walk write files.
constexpr unpack::Limits limits{.queued_bytes = 4096, .queued_batches = 2, .pending_paths = 8};
constexpr std::string_view sentinel_text = "beside the target: never changed";

using fuzz::require;

// <scratch>/archive.tar.gz and <scratch>/box with the target and a sentinel file beside it.
struct Scratch {
    fs::path root;
    fs::path archive = root / "archive.tar.gz";
    fs::path box = root / "box";
    fs::path target = box / "target";
    fs::path sentinel = box / "sentinel.txt";
};

const Scratch& scratch();

void remove_scratch() {
    std::error_code ec;
    fs::remove_all(scratch().root, ec);
}

const Scratch& scratch() {
    static const Scratch s = [] {
        std::string tmpl = (fs::temp_directory_path() / "zanfer-tar-fuzz-XXXXXX").string();
        require(::mkdtemp(tmpl.data()) != nullptr);
        Scratch made{tmpl};
        fs::create_directories(made.target);
        std::ofstream(made.sentinel, std::ios::binary) << sentinel_text;
        return made;
    }();
    static const bool removed_at_exit = std::atexit(remove_scratch) == 0;
    (void)removed_at_exit;
    return s;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void check_outside_unchanged(const Scratch& s) {
    require(names_in(s.root) == std::vector<std::string>{"archive.tar.gz", "box"});
    require(names_in(s.box) == std::vector<std::string>{"sentinel.txt", "target"});
    require(fs::is_regular_file(fs::symlink_status(s.sentinel)));
    std::ifstream in(s.sentinel, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    require(text == sentinel_text);
}

// What an unpack left: within the bounds, and every link it kept leads to a
// place inside the target (or to nothing).
void check_within_bounds(const Scratch& s, std::uint32_t entries) {
    require(entries <= bounds.max_entries);
    auto root = base::open(s.target.c_str(), O_RDONLY | O_DIRECTORY);
    require(root.has_value());
    std::set<std::pair<dev_t, ino_t>> files;
    std::uint64_t bytes = 0, nodes = 0;
    for (auto it = fs::recursive_directory_iterator(s.target); it != fs::recursive_directory_iterator(); ++it) {
        ++nodes;
        require(static_cast<std::uint32_t>(it.depth()) < bounds.max_depth);
        auto rel = it->path().lexically_relative(s.target);
        struct stat st;
        require(::lstat(it->path().c_str(), &st) == 0);
        if (S_ISREG(st.st_mode) && files.insert({st.st_dev, st.st_ino}).second)
            bytes += static_cast<std::uint64_t>(st.st_size);
        if (S_ISLNK(st.st_mode)) {
            auto reached = base::open_beneath(root->get(), rel.c_str(), O_PATH);
            require(reached || reached.error().code != EXDEV);
        }
    }
    require(bytes <= bounds.max_bytes);
    require(nodes <= std::uint64_t{entries} * bounds.max_depth);
}

bool has_known_prefix(const std::string& error) {
    for (std::string_view prefix : {"Failed to open archive: ", "Failed to read archive entries: ",
                                    "Failed to read entry: ", "Failed to extract entry: "})
        if (error.starts_with(prefix)) return true;
    return false;
}

void empty_target(const Scratch& s) {
    for (const auto& e : fs::directory_iterator(s.target)) fs::remove_all(e.path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Scratch& s = scratch();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.starts_with("\x1f\x8b")) std::ofstream(s.archive, std::ios::binary | std::ios::trunc) << input;
    else testing_support::write_gz(s.archive, input);

    auto count = unpack::unpack_tar_gz(s.archive, s.target, bounds, {.writers = 2, .limits = limits});
    check_outside_unchanged(s);
    if (count) {
        check_within_bounds(s, *count);
    } else {
        require(has_known_prefix(count.error()));
        require(fs::is_empty(s.target));
    }
    empty_target(s);
    return 0;
}
