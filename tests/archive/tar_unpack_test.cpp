#include "archive/tar_unpack.hpp"
#include "support/bundle_fixtures.hpp"
#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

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
        return unpack::unpack_tar_gz(archive, target, options);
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
    Unpack u;
    std::vector<TarEntry> entries;
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 100; ++f)
            entries.push_back(tar_file(fmt::format("d{}/f{}.js", d, f), fmt::format("dir {} file {}\n", d, f)));
    entries.push_back(tar_file("d3/f7.js", "second copy wins"));
    entries.push_back(tar_file("d0/f0.js", "and again"));
    auto count = u.run(entries);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3002u);
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 100; ++f) {
            auto p = u.target / fmt::format("d{}/f{}.js", d, f);
            if (d == 3 && f == 7) EXPECT_EQ(read_text(p), "second copy wins");
            else if (d == 0 && f == 0) EXPECT_EQ(read_text(p), "and again");
            else ASSERT_EQ(read_text(p), fmt::format("dir {} file {}\n", d, f)) << p;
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
    auto count = u.run({tar_file("node_modules/next/package.json", "{}"), tar_file("relative/keep.txt", "overwrite?"),
                        tar_hardlink("hard", "node_modules/keep.txt"), tar_file("fine.txt", "ok")});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 4u);
    EXPECT_THAT(u.outside_paths(), testing::ElementsAre("outside", "outside/keep.txt"));
    EXPECT_EQ(read_text(u.outside / "keep.txt"), "untouched");
    EXPECT_FALSE(fs::exists(fs::symlink_status(u.target / "hard")));
    EXPECT_EQ(read_text(u.target / "fine.txt"), "ok");
}

TEST(TarUnpack, FailuresNameTheEntry) {
    Unpack u;
    auto count = u.run({tar_file("a", "a file"), tar_file("a/b", "below a file")});
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(),
              fmt::format("Failed to extract entry: failed to unpack `{}`: Not a directory (os error 20)",
                          (u.target / "a/b").string()));

    EXPECT_EQ(unpack::unpack_tar_gz(u.tmp.path / "missing.tar.gz", u.target).error(),
              "Failed to open archive: No such file or directory (os error 2)");
}
