// Whose answer the readiness probe got: the server's own, from it or one of
// its descendants, or another program's that holds the port.
#include "base/fd.hpp"
#include "lib/sidecar/probe.hpp"
#include "lib/sidecar/state.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <csignal>
#include <map>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace probe = zanfer_hmis_lib::probe;
using testing_support::TempDir;
using testing_support::write_text;
using zanfer_hmis_lib::SidecarState;

namespace {

constexpr std::uint16_t port = 50872;

// Addresses as a socket table shows them: each 32 bits as they lie in memory.
std::string v4(std::uint32_t address) { return fmt::format("{:08X}", htonl(address)); }
std::string v6(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return fmt::format("{:08X}{:08X}{:08X}{:08X}", htonl(a), htonl(b), htonl(c), htonl(d));
}
const std::string loopback = v4(INADDR_LOOPBACK), any = v4(INADDR_ANY), other_host = v4(0x0A000005);
const std::string any6 = v6(0, 0, 0, 0), mapped_loopback6 = v6(0, 0, 0xFFFF, INADDR_LOOPBACK);

struct Socket {
    std::string address;
    std::uint16_t port;
    const char* state; // 0A: listening, 01: connected
    std::uint64_t inode;
};

// A line of /proc/net/tcp or tcp6, as the kernel writes it.
std::string table_line(int n, const Socket& s) {
    std::string remote = s.address.size() == 8 ? "00000000" : std::string(32, '0');
    return fmt::format(
        "{:4}: {}:{:04X} {}:0000 {} 00000000:00000000 00:00000000 00000000  1000        0 {} 1 "
        "0000000000000000 100 0 0 10 0\n",
        n, s.address, s.port, remote, s.state, s.inode);
}

// A /proc of the test's making. The server is 100, with a second thread 101;
// 100 started 200, which started 400; 101 started 300; 500 is no kin.
struct FakeProc {
    TempDir dir;
    fs::path root = dir.path / "proc";

    FakeProc() {
        children(100, 100, "200 ");
        children(100, 101, "300 ");
        children(200, 200, "400");
        for (pid_t pid : {300, 400, 500}) children(pid, pid, "");
    }
    void children(pid_t pid, pid_t thread, std::string_view list) {
        write_text(root / std::to_string(pid) / "task" / std::to_string(thread) / "children", list);
        fs::create_directories(root / std::to_string(pid) / "fd");
    }
    void table(const char* name, const std::vector<Socket>& sockets) {
        std::string text =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
            "inode\n";
        for (std::size_t i = 0; i < sockets.size(); ++i) text += table_line(static_cast<int>(i), sockets[i]);
        write_text(root / "net" / name, text);
    }
    // The process holds the socket at descriptor `fd`, beside its standard streams.
    void holds(pid_t pid, int fd, std::uint64_t inode) {
        fs::path dir = root / std::to_string(pid) / "fd";
        fs::create_symlink("/dev/pts/0", dir / "0");
        fs::create_symlink("pipe:[77]", dir / "1");
        fs::create_symlink(fmt::format("socket:[{}]", inode), dir / std::to_string(fd));
    }
};

} // namespace

TEST(PortOwner, OnlyTheServersTreeMayListenOnItsPort) {
    struct Case {
        const char* what;
        std::vector<Socket> tcp, tcp6;
        std::map<pid_t, std::uint64_t> holders;
        bool ours;
    } cases[] = {
        {"the server listens", {{loopback, port, "0A", 11}}, {}, {{100, 11}}, true},
        {"a grandchild listens", {{loopback, port, "0A", 11}}, {}, {{400, 11}}, true},
        {"a child of the server's second thread listens", {{loopback, port, "0A", 11}}, {}, {{300, 11}}, true},
        {"another program listens", {{loopback, port, "0A", 11}}, {}, {{500, 11}}, false},
        {"another program listens on every address", {{any, port, "0A", 11}}, {}, {{500, 11}}, false},
        {"the server listens on every address", {{any, port, "0A", 11}}, {}, {{100, 11}}, true},
        {"another program listens on every IPv6 address",
         {{loopback, port, "0A", 11}},
         {{any6, port, "0A", 12}},
         {{100, 11}, {500, 12}},
         false},
        {"the server listens on IPv4-mapped loopback", {}, {{mapped_loopback6, port, "0A", 12}}, {{200, 12}}, true},
        {"the port shared with another program",
         {{loopback, port, "0A", 11}, {loopback, port, "0A", 13}},
         {},
         {{100, 11}, {500, 13}},
         false},
        {"other programs elsewhere do not count",
         {{other_host, port, "0A", 14},
          {loopback, port + 1, "0A", 15},
          {loopback, port, "01", 16},
          {loopback, port, "0A", 11}},
         {},
         {{100, 11}, {500, 14}, {300, 15}},
         true},
        {"nobody listens", {{loopback, port, "01", 16}}, {}, {{100, 16}}, false},
        {"the listener is in no process's hands", {{loopback, port, "0A", 11}}, {}, {}, false},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        proc.table("tcp", c.tcp);
        if (!c.tcp6.empty()) proc.table("tcp6", c.tcp6);
        for (const auto& [pid, inode] : c.holders) proc.holds(pid, 9, inode);
        auto held = probe::listener_held_by(100, port, proc.root);
        ASSERT_TRUE(held) << c.what << ": " << held.error();
        EXPECT_EQ(*held, c.ours) << c.what;
    }
}

namespace {

// When this test program is started as a listening helper, it listens on a
// loopback port, writes the port to its standard output and waits, ending
// with its parent.
const bool run_as_listening_helper = [] {
    if (!std::getenv("ZANFER_TEST_LISTENING_HELPER")) return false;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    base::Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr = probe::loopback_address(0);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ::_exit(1);
    (void)base::write_all(STDOUT_FILENO, fmt::format("{}\n", ntohs(addr.sin_port)));
    for (;;) ::pause();
}();

std::shared_ptr<shell::SharedChild> spawn(const std::string& script, bool piped_output = false) {
    shell::Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", script, fs::read_symlink("/proc/self/exe").string()};
    cmd.env_set = {{"ZANFER_TEST_LISTENING_HELPER", "1"}};
    if (piped_output) cmd.stdout_ = shell::Stdio::piped();
    cmd.die_with_parent = true;
    auto child = shell::spawn(cmd);
    EXPECT_TRUE(child) << child.error();
    return child ? *child : nullptr;
}

} // namespace

TEST(PortOwner, RealProcesses) {
    // The server's child listens: the port is the server's.
    auto server = spawn("\"$0\" --gtest_filter=-* & wait", true);
    ASSERT_TRUE(server);
    const std::string line = testing_support::first_line(server->stdout_fd.get());
    ASSERT_FALSE(line.empty()) << "the helper did not listen";
    auto state = std::make_shared<SidecarState>();
    state->record(server, static_cast<std::uint16_t>(std::stoi(line)));
    auto ours = probe::check_server_owns_port(*state, std::nullopt);
    EXPECT_TRUE(ours) << ours.error();

    // This test program listens, and the server is a process of its own.
    base::Fd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = probe::loopback_address(0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::uint16_t taken_port = ntohs(addr.sin_port);
    auto other = std::make_shared<SidecarState>();
    other->record(spawn("exec sleep 60"), taken_port);
    auto owned = probe::check_server_owns_port(*other, std::nullopt);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error(), fmt::format("Another program answers on port {}, not the application server. Check "
                                         "sidecar-stderr.log for details.",
                                         taken_port));
}

TEST(PortOwner, WithoutTheSocketTableNothingIsTrusted) {
    FakeProc proc;
    SidecarState state;
    state.record(spawn("exec sleep 60"), port);
    auto owned = probe::check_server_owns_port(state, std::nullopt, proc.root);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error(), fmt::format("Could not tell which program answers on port 50872: cannot read {}: No such "
                                         "file or directory (os error 2). Check sidecar-stderr.log for details.",
                                         (proc.root / "net/tcp").string()));
}
