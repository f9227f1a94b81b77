#include "shell/atomic_file.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplaceLeavesNothingBesideWhenTheRenameFails) {
    TempDir tmp;
    // A folder in the file's place: the rename over it fails after the temporary file was written.
    fs::create_directories(tmp.path / "state" / "inside");
    auto replaced = shell::atomic_file::replace(tmp.path / "state", "text");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().step, "rename");
    EXPECT_EQ(entries_in(tmp.path), 1u);
    EXPECT_TRUE(fs::is_directory(tmp.path / "state" / "inside"));
}

TEST(AtomicFile, NewFileGetsTheModeAndAnExistingOneKeepsItsOwn) {
    TempDir tmp;
    const fs::path file = tmp.path / "entry";
    ASSERT_TRUE(shell::atomic_file::replace(file, "one", 0600)); // no umask takes the owner's bits
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    ASSERT_TRUE(shell::atomic_file::replace(file, "two", 0600));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(read_text(file), "two");
    EXPECT_EQ(entries_in(tmp.path), 1u);
}

TEST(AtomicFile, KeptCopiesNeverOverwriteEachOther) {
    TempDir tmp;
    const fs::path file = tmp.path / "state.json";
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(42));
    write_text(file, "first");
    EXPECT_EQ(shell::atomic_file::keep_aside(file, std::nullopt, now).value(), tmp.path / "state.json.unreadable-42");
    write_text(tmp.path / "other", "second");
    fs::rename(tmp.path / "other", file);
    EXPECT_EQ(shell::atomic_file::keep_aside(file, std::nullopt, now).value(), tmp.path / "state.json.unreadable-42-1");
    EXPECT_EQ(read_text(tmp.path / "state.json.unreadable-42"), "first");
    EXPECT_EQ(read_text(tmp.path / "state.json.unreadable-42-1"), "second");
    EXPECT_FALSE(shell::atomic_file::keep_aside(tmp.path / "missing", std::nullopt, now));
}

} // namespace
