#include "archive/tar_unpack.hpp"
#include "support/bundle_fixtures.hpp"
#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace tar = unpack;
using testing_support::read_text;
using testing_support::tar_dir;
using testing_support::tar_file;
using testing_support::tar_hardlink;
using testing_support::tar_symlink;
using testing_support::TarEntry;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// Far more than any archive here holds.
constexpr unpack::Bounds roomy{.max_bytes = std::uint64_t{1} << 40, .max_entries = 1 << 20, .max_depth = 1 << 12};

// An archive and the directory it unpacks into, with a sibling directory
// standing for everything outside it.
struct Unpack {
    TempDir tmp;
    fs::path archive = tmp.path / "bundle.tar.gz";
    fs::path target = tmp.path / "box" / "standalone";
    fs::path outside = tmp.path / "box" / "outside";

    Unpack() {
        fs::create_directories(target);
        fs::create_directories(outside);
        write_text(outside / "keep.txt", "untouched");
    }
    base::Result<std::uint32_t> run(const std::vector<TarEntry>& entries, unsigned writers = 4) {
        testing_support::write_tar_gz(archive, entries);
        unpack::UnpackOptions options;
        options.writers = writers;
        return unpack::unpack_tar_gz(archive, target, roomy, options);
    }
    // Every path in the target's tree.
    std::vector<std::string> target_paths() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(target))
            out.push_back(e.path().lexically_relative(target).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Every path below the box other than the target's own tree.
    std::vector<std::string> outside_paths() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(target.parent_path())) {
            auto rel = e.path().lexically_relative(target.parent_path()).string();
            if (rel != "standalone" && !rel.starts_with("standalone/")) out.push_back(rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// One ustar header block.
std::string tar_header(std::string_view name, char type, std::size_t size) {
    std::string h(512, '\0');
    auto put = [&](std::size_t at, std::string_view field) { h.replace(at, field.size(), field); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, fmt::format("{:011o}", size));
    put(136, "14524770400");
    put(148, "        ");
    h[156] = type;
    put(257, std::string_view("ustar\0"
                              "00",
                              8));
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    put(148, fmt::format("{:06o}", sum));
    h[154] = '\0';
    return h;
}

std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

// A file of `size` bytes whose one stored byte, "x", a pax sparse map places
// at `offset`; without a map it is the first byte, the rest a hole all the same.
std::string sparse_entry(std::string_view name, std::size_t size, std::optional<std::uint64_t> offset) {
    std::vector<std::string> keys = {fmt::format("GNU.sparse.size={}", size)};
    if (offset) keys.insert(keys.end(), {"GNU.sparse.numblocks=1", fmt::format("GNU.sparse.map={},1", *offset)});
    std::string records;
    for (const auto& kv : keys) {
        std::size_t length = kv.size() + 3; // the space, the line feed and at least one digit
        while (std::to_string(length).size() + kv.size() + 2 != length) ++length;
        records += fmt::format("{} {}\n", length, kv);
    }
    return tar_header(fmt::format("PaxHeaders/{}", name), 'x', records.size()) + padded(records) +
           tar_header(name, '0', 1) + padded("x");
}

std::string sparse_tar(std::size_t size, std::uint64_t offset) {
    return sparse_entry("sparse.bin", size, offset) + std::string(1024, '\0');
}

mode_t mode_of(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

TEST(TarUnpack, WritesFilesDirectoriesAndLinksOfTheArchive) {
    for (unsigned writers : {0u, 1u, 4u}) {
        Unpack u;
        std::string big(9 << 20, 'b'); // past what the writers take: written by the walk itself
        auto count = u.run(
            {
                tar_dir("./"),
                tar_dir("./app", 0750),
                tar_file("./app/main.js", "main", 0600),
                tar_file("app/run.sh", "#!/bin/sh\n", 0755),
                tar_file("app/empty.txt", ""),
                tar_file("app/big.js", big),
                tar_symlink("current", "app"),
                tar_symlink("app/self.js", "../app/main.js"),
                tar_hardlink("app/main-copy.js", "app/main.js"),
                tar_file("deep/er/still/file.txt", "made with its parents"),
                tar_file("app/\xc3\xa9t\xc3\xa9.txt", "utf-8 name"),
            },
            writers);
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(*count, 11u);
        EXPECT_EQ(read_text(u.target / "app/main.js"), "main");
        EXPECT_EQ(mode_of(u.target / "app/main.js") & 07777, 0600u);
        EXPECT_EQ(mode_of(u.target / "app/run.sh") & 07777, 0755u);
        EXPECT_EQ(mode_of(u.target / "app") & 07777, 0750u);
        EXPECT_EQ(fs::file_size(u.target / "app/empty.txt"), 0u);
        EXPECT_EQ(read_text(u.target / "app/big.js"), big);
        EXPECT_EQ(fs::read_symlink(u.target / "current"), "app");
        EXPECT_EQ(read_text(u.target / "app/self.js"), "main");
        EXPECT_TRUE(fs::equivalent(u.target / "app/main-copy.js", u.target / "app/main.js"));
        EXPECT_EQ(read_text(u.target / "deep/er/still/file.txt"), "made with its parents");
        EXPECT_EQ(read_text(u.target / "app/\xc3\xa9t\xc3\xa9.txt"), "utf-8 name");
        EXPECT_EQ(fs::last_write_time(u.target / "app/main.js").time_since_epoch(),
                  fs::last_write_time(u.target / "app/run.sh").time_since_epoch());
        struct stat st;
        ASSERT_EQ(::stat((u.target / "app/main.js").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1700000000) << "the archive's time is kept";
    }
}

TEST(TarUnpack, ManyFilesKeepTheirContentsAndLaterEntriesWin) {
    std::vector<TarEntry> entries;
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 100; ++f)
            entries.push_back(tar_file(fmt::format("d{}/f{}.js", d, f), fmt::format("dir {} file {}\n", d, f)));
    entries.push_back(tar_file("d3/f7.js", "second copy wins"));
    entries.push_back(tar_file("d0/f0.js", "and again"));
    struct Case {
        const char* what;
        unpack::Limits limits;
    } cases[] = {
        {"the default limits", {}},
        // Most files streamed, one batch at a time, a wait for the writers before each queued one.
        {"tight limits", {.queued_bytes = 14, .queued_batches = 1, .pending_paths = 1}},
    };
    for (const auto& c : cases) {
        Unpack u;
        testing_support::write_tar_gz(u.archive, entries);
        auto count = unpack::unpack_tar_gz(u.archive, u.target, roomy, {.writers = 4, .limits = c.limits});
        ASSERT_TRUE(count) << c.what << ": " << count.error();
        EXPECT_EQ(*count, 3002u) << c.what;
        for (int d = 0; d < 30; ++d)
            for (int f = 0; f < 100; ++f) {
                auto p = u.target / fmt::format("d{}/f{}.js", d, f);
                if (d == 3 && f == 7) EXPECT_EQ(read_text(p), "second copy wins") << c.what;
                else if (d == 0 && f == 0) EXPECT_EQ(read_text(p), "and again") << c.what;
                else ASSERT_EQ(read_text(p), fmt::format("dir {} file {}\n", d, f)) << c.what << ": " << p;
            }
    }
}

TEST(TarUnpack, OverwritesWhatIsAlreadyThere) {
    Unpack u;
    write_text(u.target / "file.txt", "old");
    write_text(u.target / "readonly.txt", "old");
    fs::permissions(u.target / "readonly.txt", fs::perms::owner_read);
    write_text(u.target / "was-a-file", "now a directory");
    fs::create_symlink("file.txt", u.target / "was-a-link");
    auto count = u.run({tar_file("file.txt", "new"), tar_file("readonly.txt", "new"), tar_dir("was-a-file"),
                        tar_file("was-a-file/inside.txt", "in"), tar_file("was-a-link", "plain file now")});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(read_text(u.target / "file.txt"), "new");
    EXPECT_EQ(read_text(u.target / "readonly.txt"), "new");
    EXPECT_EQ(read_text(u.target / "was-a-file/inside.txt"), "in");
    EXPECT_FALSE(fs::is_symlink(u.target / "was-a-link"));
    EXPECT_EQ(read_text(u.target / "was-a-link"), "plain file now");
    EXPECT_EQ(read_text(u.target / "file.txt"), "new") << "the link's target was not written through";
}

TEST(TarUnpack, HostileEntriesAreSkippedAndWriteNothingOutside) {
    Unpack u;
    std::string absolute = (u.outside / "absolute.txt").string();
    TarEntry fifo{"pipe", TarEntry::Kind::fifo};
    TarEntry device{"null-device", TarEntry::Kind::char_device};
    auto count = u.run({
        tar_file("../escape.txt", "climbs out"),
        tar_file("sub/../../escape2.txt", "climbs out in the middle"),
        tar_file(absolute, "absolute path"),
        tar_symlink("up", "../outside"),
        tar_file("up/through-up.txt", "through a link that leads out"),
        tar_symlink("abs", u.outside.string()),
        tar_file("abs/through-abs.txt", "through an absolute link"),
        tar_symlink("sub/deep", "../../outside"),
        tar_dir("x"),
        tar_dir("y"),
        tar_symlink("x/to-y", "../y"),
        tar_symlink("chained", "x/to-y/../.."),
        tar_symlink("inside", "x/to-y/.."),
        tar_hardlink("hard-abs", (u.outside / "keep.txt").string()),
        tar_hardlink("hard-up", "../outside/keep.txt"),
        fifo,
        device,
        tar_file("setuid", "s", 06755),
        tar_dir("sticky", 01777),
        tar_file("fine.txt", "still unpacked"),
    });
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 20u) << "skipped entries count too";
    EXPECT_THAT(u.outside_paths(), testing::ElementsAre("outside", "outside/keep.txt"));
    EXPECT_EQ(read_text(u.outside / "keep.txt"), "untouched");
    for (const char* link : {"up", "abs", "sub/deep"})
        EXPECT_FALSE(fs::is_symlink(u.target / link)) << link << ": the entries after it made a plain directory";
    EXPECT_EQ(read_text(u.target / "up/through-up.txt"), "through a link that leads out");
    EXPECT_FALSE(fs::exists(fs::symlink_status(u.target / "chained"))) << "leads out through another link";
    EXPECT_TRUE(fs::equivalent(u.target / "inside", u.target)) << "a chain that stays inside is kept";
    for (const char* skipped : {"sub/deep", "hard-abs", "hard-up", "pipe", "null-device"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(u.target / skipped))) << skipped;
    EXPECT_EQ(mode_of(u.target / "setuid") & 07777, 0755u) << "no set-id bits";
    EXPECT_EQ(mode_of(u.target / "sticky") & 07777, 0777u) << "no sticky bit";
    EXPECT_EQ(read_text(u.target / "fine.txt"), "still unpacked");
}

TEST(TarUnpack, LinksAlreadyInTheTreeAreNotFollowed) {
    Unpack u;
    fs::create_directory_symlink(u.outside, u.target / "node_modules");
    fs::create_directory_symlink("../outside", u.target / "relative");
    // A hard link through such a link is refused: HardLinksLeadOnlyToFilesUnpackedBeforeThem.
    auto count = u.run({tar_file("node_modules/next/package.json", "{}"), tar_file("relative/keep.txt", "overwrite?"),
                        tar_file("fine.txt", "ok")});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3u);
    EXPECT_THAT(u.outside_paths(), testing::ElementsAre("outside", "outside/keep.txt"));
    EXPECT_EQ(read_text(u.outside / "keep.txt"), "untouched");
    // The archive's directories take the place of what was there, as its files do.
    for (const char* dir : {"node_modules", "relative"}) EXPECT_FALSE(fs::is_symlink(u.target / dir)) << dir;
    EXPECT_EQ(read_text(u.target / "node_modules/next/package.json"), "{}");
    EXPECT_EQ(read_text(u.target / "relative/keep.txt"), "overwrite?");
    EXPECT_EQ(read_text(u.target / "fine.txt"), "ok");
}

TEST(TarUnpack, EntriesBeneathALinkOfTheArchiveFail) {
    // Tar writers never put an entry beneath a symbolic link; dropping it would leave the tree without it.
    std::vector<TarEntry> app = {tar_dir("app"), tar_file("app/a.js", "a"), tar_symlink("current", "app")};
    std::vector<TarEntry> pnpm = {tar_dir("pkgs"), tar_dir("pkgs/pkg"), tar_dir("lib"), tar_dir("lib/node_modules"),
                                  tar_symlink("lib/node_modules/pkg", "../../pkgs/pkg")};
    struct Case {
        std::vector<TarEntry> before;
        TarEntry entry;
        const char* link;
    } cases[] = {
        {app, tar_file("current/x.js", "x"), "current"},
        {app, tar_file("current/deeper/x.js", "x"), "current"},
        {app, tar_dir("current/sub"), "current"},
        {app, tar_symlink("current/self.js", "a.js"), "current"},
        {app, tar_hardlink("current/copy.js", "app/a.js"), "current"},
        {pnpm, tar_file("lib/node_modules/pkg/index.js", "x"), "lib/node_modules/pkg"},
    };
    for (unsigned writers : {0u, 4u})
        for (const auto& c : cases) {
            Unpack u;
            auto entries = c.before;
            entries.push_back(c.entry);
            auto count = u.run(entries, writers);
            ASSERT_FALSE(count) << c.entry.path;
            EXPECT_EQ(count.error(), fmt::format("Failed to extract entry: `{}` lies beneath `{}`, a symbolic link of "
                                                 "the archive",
                                                 (u.target / c.entry.path).string(), (u.target / c.link).string()));
            EXPECT_THAT(u.outside_paths(), testing::ElementsAre("outside", "outside/keep.txt")) << c.entry.path;
        }
}

TEST(TarUnpack, HardLinksLeadOnlyToFilesUnpackedBeforeThem) {
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        const char* target; // of the hard link `hard` that follows them
    } cases[] = {
        {"a link of the archive that stays inside", {tar_file("a.txt", "a"), tar_symlink("link", "a.txt")}, "link"},
        // `chained` leads out through `x/to-y`: a hard link to it would keep its way out.
        {"a link that leads out through another",
         {tar_dir("x"), tar_dir("y"), tar_symlink("x/to-y", "../y"), tar_symlink("chained", "x/to-y/../../outside")},
         "chained"},
        {"a directory", {tar_dir("d")}, "d"},
        {"a file that was there before", {}, "old.txt"},
        {"a file beneath a link that was there before", {}, "node_modules/keep.txt"},
        {"a name that is not there", {}, "missing.txt"},
        {"a name in directories that are not there", {}, "a/b/missing.txt"},
    };
    for (const auto& c : cases) {
        Unpack u;
        write_text(u.target / "old.txt", "there before the unpack");
        fs::create_directory_symlink(u.outside, u.target / "node_modules");
        auto entries = c.entries;
        entries.push_back(tar_hardlink("hard", c.target));
        auto count = u.run(entries);
        ASSERT_FALSE(count) << c.what;
        EXPECT_EQ(count.error(),
                  fmt::format("Failed to extract entry: the hard link `{}` leads to `{}`, which is not a file "
                              "unpacked before it",
                              (u.target / "hard").string(), c.target))
            << c.what;
        EXPECT_THAT(u.outside_paths(), testing::ElementsAre("outside", "outside/keep.txt")) << c.what;
        EXPECT_EQ(read_text(u.outside / "keep.txt"), "untouched") << c.what;
        EXPECT_EQ(read_text(u.target / "old.txt"), "there before the unpack") << c.what;
        EXPECT_THAT(u.target_paths(), testing::ElementsAre("node_modules", "old.txt")) << c.what << ": nothing made";
    }
}

TEST(TarUnpack, AFailedUnpackRemovesWhatItWrote) {
    // A file past what the writers hold is written by the walk as it comes, like the large file
    // that once filled the disk at every start.
    std::vector<TarEntry> written = {
        tar_dir("app"),
        tar_file("app/main.js", "main"),
        tar_file("app/big.js", std::string(9 << 20, 'b')),
        tar_symlink("current", "app"),
        tar_hardlink("app/main-copy.js", "app/main.js"),
        tar_file("deep/er/still/file.txt", "made with its parents"),
        tar_file("keep/new.txt", "into a directory that was there"),
        tar_file("replaced.txt", "over a file that was there"),
    };
    struct Case {
        const char* what;
        TarEntry failing;
    } cases[] = {
        {"a file in the way of a directory", tar_file("app/main.js/x", "x")},
        {"an entry beneath a link", tar_file("current/x.js", "x")},
        {"a hard link to a link", tar_hardlink("hard", "current")},
    };
    for (unsigned writers : {0u, 4u})
        for (const auto& c : cases) {
            Unpack u;
            write_text(u.target / "keep/old.txt", "there before");
            write_text(u.target / "replaced.txt", "there before");
            write_text(u.target / "old.txt", "there before");
            auto entries = written;
            entries.push_back(c.failing);
            auto count = u.run(entries, writers);
            ASSERT_FALSE(count) << c.what;
            // What the archive replaced is gone with the rest of what it wrote.
            EXPECT_THAT(u.target_paths(), testing::ElementsAre("keep", "keep/old.txt", "old.txt"))
                << c.what << ", " << writers << " writers";
            EXPECT_EQ(read_text(u.target / "keep/old.txt"), "there before");
        }
}

TEST(TarUnpack, DescriptorsStayFewAtAnyDepth) {
    // One descriptor per level would run out here, and starve every other open of the process meanwhile.
    rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 128;
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += fmt::format("d{}/", i % 10);
    std::vector<TarEntry> entries;
    for (int f = 0; f < 20; ++f) entries.push_back(tar_file(fmt::format("{}f{}.js", deep, f), "deep"));
    for (int level = 300; level > 0; level -= 37)
        entries.push_back(tar_file(deep.substr(0, level * 3) + "back-up.js", "shallower"));
    entries.push_back(tar_file(deep + "last.js", "deep again"));
    for (unsigned writers : {0u, 4u}) {
        Unpack u;
        testing_support::write_tar_gz(u.archive, entries);
        int most = 0;
        unpack::UnpackOptions options{.writers = writers};
        options.on_entry = [&](std::uint32_t) {
            auto open = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
            most = std::max(most, static_cast<int>(open));
        };
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        auto count = unpack::unpack_tar_gz(u.archive, u.target, roomy, options);
        ::setrlimit(RLIMIT_NOFILE, &old);
        ASSERT_TRUE(count) << writers << " writers: " << count.error();
        EXPECT_LT(most, 64) << writers << " writers";
        EXPECT_EQ(read_text(u.target / (deep + "last.js")), "deep again");
        EXPECT_EQ(read_text(u.target / (deep.substr(0, 4 * 3) + "back-up.js")), "shallower");
    }
}

TEST(TarUnpack, FailuresNameTheEntry) {
    Unpack u;
    auto count = u.run({tar_file("a", "a file"), tar_file("a/b", "below a file")});
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(),
              fmt::format("Failed to extract entry: failed to unpack `{}`: Not a directory (os error 20)",
                          (u.target / "a/b").string()));

    EXPECT_EQ(unpack::unpack_tar_gz(u.tmp.path / "missing.tar.gz", u.target, roomy).error(),
              "Failed to open archive: No such file or directory (os error 2)");
}

TEST(TarUnpack, AWalkThatCannotBeginDiffersFromAReadThatFails) {
    std::string tar = tar_header("a.txt", '0', 3) + padded("abc") + tar_header("b.txt", '0', 3) + padded("def") +
                      std::string(1024, '\0');
    std::string bad_checksum = tar;
    bad_checksum[512 + 512] ^= 1; // the second header's name
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> write;
        std::string error;
    } cases[] = {
        {"not gzip", [](const fs::path& p) { write_text(p, "just some text"); },
         "Failed to read entry: invalid gzip header"},
        {"an empty file", [](const fs::path& p) { write_text(p, ""); }, "Failed to read entry: unexpected end of file"},
        {"gzip cut short",
         [&](const fs::path& p) {
             testing_support::write_gz(p, tar);
             fs::resize_file(p, fs::file_size(p) - 12);
         },
         "Failed to read entry: unexpected end of file"},
        {"a damaged second header", [&](const fs::path& p) { testing_support::write_gz(p, bad_checksum); },
         "Failed to read entry: Damaged tar archive"},
        {"gzip that holds no tar archive",
         [](const fs::path& p) { testing_support::write_gz(p, std::string(600, 'x')); },
         "Failed to read archive entries: Unrecognized archive format"},
    };
    for (const auto& c : cases) {
        Unpack u;
        c.write(u.archive);
        auto count = unpack::unpack_tar_gz(u.archive, u.target, roomy);
        ASSERT_FALSE(count) << c.what;
        EXPECT_EQ(count.error(), c.error) << c.what;
    }
}

TEST(TarUnpack, SparseDataIsWrittenInPlaceAroundHoles) {
    // Each file is small enough for the writers to hold; its holes must still not be written as zeros.
    constexpr std::size_t size = (8 << 20) - 1;
    for (std::optional<std::uint64_t> offset :
         {std::optional<std::uint64_t>(4 << 20), std::optional<std::uint64_t>()}) {
        std::string tar;
        for (int i = 0; i < 8; ++i) tar += sparse_entry(fmt::format("s{}.bin", i), size, offset);
        tar += std::string(1024, '\0');
        for (unsigned writers : {0u, 4u}) {
            Unpack u;
            testing_support::write_gz(u.archive, tar);
            auto count = unpack::unpack_tar_gz(u.archive, u.target, roomy, {.writers = writers});
            ASSERT_TRUE(count) << count.error();
            std::uint64_t allocated = 0;
            for (int i = 0; i < 8; ++i) {
                struct stat st;
                ASSERT_EQ(::stat((u.target / fmt::format("s{}.bin", i)).c_str(), &st), 0);
                EXPECT_EQ(static_cast<std::size_t>(st.st_size), size);
                allocated += static_cast<std::uint64_t>(st.st_blocks) * 512;
            }
            EXPECT_LT(allocated, 1u << 20)
                << writers << " writers, map " << offset.has_value() << ": 64 MiB of holes written as zeros";
            std::string expected(size, '\0');
            expected[offset.value_or(0)] = 'x';
            EXPECT_TRUE(read_text(u.target / "s7.bin") == expected) << "the holes read as zeros";
        }
    }
}

TEST(TarUnpack, ArchivesPastTheirBoundsAreRefused) {
    constexpr unpack::Bounds tight{.max_bytes = 64 << 10, .max_entries = 4, .max_depth = 3};
    auto packed = [](std::vector<TarEntry> entries) {
        return [entries](const fs::path& p) { testing_support::write_tar_gz(p, entries); };
    };
    auto gzipped = [](std::string tar) {
        return [tar](const fs::path& p) { testing_support::write_gz(p, tar + std::string(1024, '\0')); };
    };
    // A sparse file that claims ten bytes but stores far more than the bound,
    // all of it inflated to be passed over.
    std::string stored(200000, 's');
    std::string records = "20 GNU.sparse.size=10\n25 GNU.sparse.numblocks=1\n22 GNU.sparse.map=0,10\n";
    std::string overstored = tar_header("PaxHeaders/small.bin", 'x', records.size()) + padded(records) +
                             tar_header("small.bin", '0', stored.size()) + padded(stored);
    std::string five_thousand_levels;
    for (int i = 0; i < 5000; ++i) five_thousand_levels += "d/";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> write;
        std::string error; // after "Failed to extract entry: "; empty: unpacks
    } cases[] = {
        {"as many entries as allowed, as deep as allowed",
         packed({tar_dir("a"), tar_dir("a/b"), tar_file("a/b/c.txt", "c"), tar_file("d.txt", "d")}), ""},
        {"one entry too many",
         packed({tar_file("1", ""), tar_file("2", ""), tar_file("3", ""), tar_file("4", ""), tar_file("5", "")}),
         "the archive has more than 4 entries"},
        {"a path one level too deep", packed({tar_file("a/b/c/d.txt", "d")}),
         fmt::format("`{}` is more than 3 levels deep", "{target}/a/b/c/d.txt")},
        {"a path of 5,000 levels", packed({tar_file(five_thousand_levels + "f.txt", "f")}),
         fmt::format("`{}` is more than 3 levels deep", "{target}/" + five_thousand_levels + "f.txt")},
        {"a name longer than a file system takes", packed({tar_file(std::string(256, 'n'), "n")}),
         fmt::format("failed to unpack `{}`: File name too long (os error 36)", "{target}/" + std::string(256, 'n'))},
        {"a file larger than the bound", packed({tar_file("big.txt", std::string(100 << 10, 'b'))}),
         "the archive expands to more than 65536 bytes"},
        {"a sparse file that claims more than the bound", gzipped(sparse_entry("big.bin", 1 << 20, 0)),
         "the archive expands to more than 65536 bytes"},
        {"a sparse file that stores more than the bound", gzipped(overstored),
         "the archive expands to more than 65536 bytes"},
    };
    for (const auto& c : cases) {
        Unpack u;
        c.write(u.archive);
        auto count = unpack::unpack_tar_gz(u.archive, u.target, tight);
        EXPECT_THAT(u.outside_paths(), testing::ElementsAre("outside", "outside/keep.txt")) << c.what;
        if (c.error.empty()) {
            EXPECT_TRUE(count) << c.what << ": " << count.error();
            continue;
        }
        ASSERT_FALSE(count) << c.what;
        EXPECT_EQ(count.error(), "Failed to extract entry: " +
                                     fmt::format(fmt::runtime(c.error), fmt::arg("target", u.target.string())))
            << c.what;
        EXPECT_THAT(u.target_paths(), testing::IsEmpty()) << c.what;
    }
}

TEST(TarUnpack, DataPastTheEntrySizeFailsWithoutHoldingIt) {
    for (unsigned writers : {0u, 4u}) {
        Unpack u;
        testing_support::write_gz(u.archive, sparse_tar(6, 5));
        auto count = unpack::unpack_tar_gz(u.archive, u.target, roomy, {.writers = writers});
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(read_text(u.target / "sparse.bin"), std::string(5, '\0') + "x") << "the hole reads as zeros";

        // A map may place the data a terabyte out, past what memory or the disk would hold.
        for (std::uint64_t offset : {std::uint64_t{6}, std::uint64_t{1} << 40}) {
            testing_support::write_gz(u.archive, sparse_tar(6, offset));
            EXPECT_EQ(unpack::unpack_tar_gz(u.archive, u.target, roomy, {.writers = writers}).error(),
                      fmt::format("Failed to extract entry: failed to unpack `{}`: File too large (os error 27)",
                                  (u.target / "sparse.bin").string()))
                << writers << " writers, offset " << offset;
        }
    }
}
