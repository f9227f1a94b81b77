#include "base/fd.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }
bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// <dir>/root with sub/in.txt and links that stay inside or lead out of it to
// <dir>/out.txt; the root, opened.
base::Fd tree_with_links(const fs::path& dir) {
    fs::create_directories(dir / "root/sub");
    write_text(dir / "root/sub/in.txt", "in");
    write_text(dir / "out.txt", "out");
    fs::create_symlink("sub/in.txt", dir / "root/inside");
    fs::create_directory_symlink("sub", dir / "root/sub-link");
    fs::create_symlink("../out.txt", dir / "root/up");
    fs::create_symlink((dir / "out.txt").string(), dir / "root/absolute");
    fs::create_symlink("sub/../..", dir / "root/chain");
    return *base::open((dir / "root").c_str(), O_RDONLY | O_DIRECTORY);
}

mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

base::Fd open_null() { return *base::open("/dev/null", O_RDONLY); }

} // namespace

TEST(Fd, EachDescriptorIsClosedOnceByItsLastOwner) {
    int raw;
    {
        base::Fd first = open_null();
        raw = first.get();
        base::Fd second = std::move(first);
        EXPECT_FALSE(first) << "the moved-from owner holds nothing";
        EXPECT_TRUE(is_open(raw));
        base::Fd third;
        third = std::move(second);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "closed when the last owner ends";

    base::Fd held = open_null();
    int replaced = held.get();
    held.reset(open_null().release());
    EXPECT_FALSE(is_open(replaced)) << "reset closes what was held";
    int released = held.release();
    EXPECT_FALSE(held);
    EXPECT_TRUE(is_open(released)) << "release hands the descriptor on unclosed";
    ::close(released);
}

TEST(Fd, OpenAndPipeCloseOnExec) {
    TempDir tmp;
    write_text(tmp.path / "f", "x");
    auto file = base::open((tmp.path / "f").c_str(), O_RDONLY);
    ASSERT_TRUE(file);
    EXPECT_TRUE(closes_on_exec(file->get()));
    auto dir = base::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(dir);
    auto at = base::open_at(dir->get(), "f", O_RDONLY);
    ASSERT_TRUE(at);
    EXPECT_TRUE(closes_on_exec(at->get()));
    auto p = base::pipe();
    ASSERT_TRUE(p);
    EXPECT_TRUE(closes_on_exec(p->read.get()));
    EXPECT_TRUE(closes_on_exec(p->write.get()));

    auto missing = base::open((tmp.path / "missing").c_str(), O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().step, "open");
}

TEST(Fd, OpenBeneathRefusesPathsThatLeadOut) {
    TempDir tmp;
    base::Fd root = tree_with_links(tmp.path);
    struct Case {
        const char* path;
        int error; // 0: opens
    } cases[] = {
        {"sub/in.txt", 0}, {"inside", 0},         {"up", EXDEV},           {"absolute", EXDEV},
        {"chain", EXDEV},  {"../out.txt", EXDEV}, {"missing.txt", ENOENT},
    };
    for (const auto& c : cases) {
        auto fd = base::open_beneath(root.get(), c.path, O_PATH);
        if (c.error == 0) EXPECT_TRUE(fd) << c.path << ": " << base::text(fd.error());
        else EXPECT_EQ(fd ? 0 : fd.error().code, c.error) << c.path;
    }
}

TEST(Fd, OpenBeneathWithoutLinksFollowsNone) {
    TempDir tmp;
    base::Fd root = tree_with_links(tmp.path);
    struct Case {
        const char* path;
        int flags;
        int error; // 0: opens
    } cases[] = {
        {"sub/in.txt", O_RDONLY, 0},           {"inside", O_RDONLY, ELOOP}, // a link at the end, though it stays inside
        {"sub-link/in.txt", O_RDONLY, ELOOP},                               // a link on the way
        {"up", O_WRONLY | O_TRUNC, ELOOP},                                  // nothing is written through it
        {"inside", O_WRONLY | O_CREAT, ELOOP},                              // nor created through it
        {"../out.txt", O_RDONLY, EXDEV},       {"sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0},
    };
    for (const auto& c : cases) {
        auto fd = base::open_beneath_no_links(root.get(), c.path, c.flags, 0640);
        if (c.error == 0) EXPECT_TRUE(fd) << c.path << ": " << base::text(fd.error());
        else EXPECT_EQ(fd ? 0 : fd.error().code, c.error) << c.path;
    }
    EXPECT_EQ(read_text(tmp.path / "out.txt"), "out");
    EXPECT_EQ(read_text(tmp.path / "root/sub/in.txt"), "in");
    struct stat st;
    ASSERT_EQ(::stat((tmp.path / "root/sub/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~current_umask()) << "a created file gets the mode";
}

TEST(Fd, LargeTransfersArriveWhole) {
    auto p = base::pipe();
    ASSERT_TRUE(p);
    // Far more than a pipe holds, read while it is written.
    std::string sent(4 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
    std::string received;
    base::Sys<void> read;
    std::thread reader([&] { read = base::read_all(p->read.get(), received, sent.size()); });
    auto written = base::write_all(p->write.get(), sent);
    p->write.reset();
    reader.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(read);
    EXPECT_TRUE(received == sent);
}

TEST(Fd, ReadAllStopsAtTheLimit) {
    auto p = base::pipe();
    ASSERT_TRUE(p);
    ASSERT_TRUE(base::write_all(p->write.get(), "0123456789"));
    p->write.reset();
    std::string out = "ab";
    auto read = base::read_all(p->read.get(), out, 11);
    ASSERT_FALSE(read) << "two held and ten more are past eleven";
    EXPECT_EQ(read.error().code, EFBIG);
}

TEST(Fd, PwriteAllWritesAtTheOffsetWithoutMovingTheFile) {
    TempDir tmp;
    write_text(tmp.path / "f", "0123456789");
    auto fd = base::open((tmp.path / "f").c_str(), O_RDWR);
    ASSERT_TRUE(fd);
    std::string big(200000, 'b');
    ASSERT_TRUE(base::pwrite_all(fd->get(), "abc", 3));
    ASSERT_TRUE(base::pwrite_all(fd->get(), big, 20));
    ASSERT_TRUE(base::write_all(fd->get(), "W"));
    EXPECT_EQ(read_text(tmp.path / "f"), "W12abc6789" + std::string(10, '\0') + big);
}

TEST(Fd, SendToAClosedPeerFailsWithoutASignal) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    base::Fd ours(ends[0]);
    ::close(ends[1]);
    auto old = std::signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end the test program
    auto sent = base::send_all(ours.get(), "hello");
    std::signal(SIGPIPE, old);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, EPIPE);
    EXPECT_EQ(sent.error().step, "send");
}
