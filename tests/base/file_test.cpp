#include "base/file.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// A folder with one thing of each kind a reader may meet.
struct Things {
    TempDir tmp;
    fs::path file = tmp.path / "file";
    fs::path link = tmp.path / "link";
    fs::path dangling = tmp.path / "dangling";
    fs::path fifo = tmp.path / "fifo";
    fs::path dir = tmp.path / "dir";
    fs::path missing = tmp.path / "missing";

    explicit Things(std::string_view content) {
        write_text(file, content);
        fs::create_symlink(file, link);
        fs::create_symlink(missing, dangling);
        ::mkfifo(fifo.c_str(), 0600);
        fs::create_directory(dir);
    }
};

// The error code of a failed read, 0 when it succeeded.
template <class T>
int code(const base::Sys<T>& r) {
    return r ? 0 : r.error().code;
}

} // namespace

TEST(ReadFile, WholeOrTailOfRegularFilesOnly) {
    Things t("0123456789");
    struct Expected {
        int error;
        std::string bytes;
    };
    struct Case {
        const char* what;
        fs::path path;
        std::size_t limit;
        Expected whole;
        Expected tail;
    } cases[] = {
        {"shorter than the limit", t.file, 100, {0, "0123456789"}, {0, "0123456789"}},
        {"as long as the limit", t.file, 10, {0, "0123456789"}, {0, "0123456789"}},
        {"one byte over the limit", t.file, 9, {EFBIG, ""}, {0, "123456789"}},
        {"through a link, over the limit", t.link, 3, {EFBIG, ""}, {0, "789"}},
        {"no bytes wanted", t.file, 0, {EFBIG, ""}, {0, ""}},
        {"a FIFO, without blocking", t.fifo, 100, {EINVAL, ""}, {EINVAL, ""}},
        {"a directory", t.dir, 100, {EINVAL, ""}, {EINVAL, ""}},
        {"a dangling link", t.dangling, 100, {ENOENT, ""}, {ENOENT, ""}},
        {"nothing", t.missing, 100, {ENOENT, ""}, {ENOENT, ""}},
    };
    for (const auto& c : cases) {
        auto whole = base::read_file(c.path, c.limit);
        EXPECT_EQ(code(whole), c.whole.error) << c.what;
        EXPECT_EQ(whole.value_or(""), c.whole.bytes) << c.what;
        auto tail = base::read_file_tail(c.path, c.limit);
        EXPECT_EQ(code(tail), c.tail.error) << c.what << " (tail)";
        EXPECT_EQ(tail.value_or(""), c.tail.bytes) << c.what << " (tail)";
    }
}

TEST(WriteFile, CreatesOrReplacesTheWholeContent) {
    TempDir tmp;
    fs::path p = tmp.path / "f";
    ASSERT_TRUE(base::write_file(p, "a longer first content", 0600));
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(base::write_file(p, "short"));
    EXPECT_EQ(read_text(p), "short") << "nothing of the longer content is left";
    auto into_dir = base::write_file(tmp.path, "x");
    ASSERT_FALSE(into_dir);
    EXPECT_EQ(into_dir.error().code, EISDIR);
}

TEST(Exists, FollowsLinks) {
    Things t("x");
    EXPECT_TRUE(base::exists(t.file));
    EXPECT_TRUE(base::exists(t.link));
    EXPECT_TRUE(base::exists(t.dir));
    EXPECT_TRUE(base::exists(t.fifo));
    EXPECT_FALSE(base::exists(t.dangling));
    EXPECT_FALSE(base::exists(t.missing));
}
