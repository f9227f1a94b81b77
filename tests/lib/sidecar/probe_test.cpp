#include "base/fd.hpp"
#include "lib/sidecar/probe.hpp"
#include "lib/sidecar/state.hpp"
#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace probe = zanfer_hmis_lib::probe;
using namespace std::chrono_literals;
using testing::StartsWith;
using testing_support::CapturedLog;
using testing_support::TempDir;
using testing_support::write_text;
using zanfer_hmis_lib::SidecarState;

namespace {

// A loopback server that answers each connection with `answer(n)`, n counting
// connections from 0, after reading the request.
class HealthServer {
public:
    using Answer = std::function<void(int n, int fd)>;

    explicit HealthServer(Answer answer) : answer_(std::move(answer)) {
        sockaddr_in addr = probe::loopback_address(0);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_.get(), 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HealthServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    std::string first_request() const {
        std::lock_guard lock(mutex_);
        return first_request_;
    }

    static void send(int fd, std::string_view bytes) {
        ssize_t ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        (void)ignored;
    }

private:
    void serve() {
        for (int n = 0;; ++n) {
            base::Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd) return;
            ++connections_;
            char buf[256];
            ssize_t got = ::recv(fd.get(), buf, sizeof buf, 0);
            if (n == 0) {
                std::lock_guard lock(mutex_);
                first_request_.assign(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
            }
            answer_(n, fd.get());
        }
    }

    Answer answer_;
    base::Fd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_;
    std::thread thread_;
    std::atomic<int> connections_ = 0;
    mutable std::mutex mutex_;
    std::string first_request_;
};

HealthServer::Answer always(std::string answer) {
    return [answer](int, int fd) { HealthServer::send(fd, answer); };
}

// A clock that moves only when the wait pauses, by the pause.
struct PausedClock {
    std::chrono::steady_clock::time_point at{};
    int pauses = 0;
    probe::Pacing pacing() {
        return {[this] { return at; },
                [this](std::chrono::milliseconds d) {
                    at += d;
                    ++pauses;
                }};
    }
};

// A clock that never moves: only the server's exit ends the wait. The pause
// is real and short, to let the server get on.
probe::Pacing stopped_clock() {
    return {[] { return std::chrono::steady_clock::time_point{}; },
            [](std::chrono::milliseconds) { std::this_thread::sleep_for(10ms); }};
}

// A state whose port slot holds the port, as after a start.
std::shared_ptr<SidecarState> started_on(std::uint16_t port, std::shared_ptr<shell::SharedChild> child = nullptr) {
    auto state = std::make_shared<SidecarState>();
    state->record(std::move(child), port);
    return state;
}

} // namespace

TEST(ReadinessProbe, ReadyAnswersStartWithHttp1And200) {
    struct Case {
        std::string_view first_read;
        bool ready;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", true},
        {"HTTP/1.0 200 OK\r\n", true},
        {"HTTP/1.1 200", true},
        {"HTTP/1.1 2000", true},
        {"HTTP/1.1 20", false},
        {"HTTP/1.1 204 No Content\r\n", false},
        {"HTTP/1.1 503 Service Unavailable\r\n", false},
        {"HTTP/2 200\r\n", false},
        {"http/1.1 200 OK\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(probe::is_ready_answer(c.first_read), c.ready) << c.first_read;
}

TEST(ReadinessProbe, ServerAnswering200IsReadyAtOnce) {
    HealthServer server(always("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    auto state = started_on(server.port());
    CapturedLog log;
    PausedClock clock;
    auto ready = probe::wait_for_ready(*state, 5s, std::nullopt, clock.pacing());
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(clock.pauses, 0);
    EXPECT_EQ(server.first_request(),
              "GET /api/desktop-health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(log.contains(fmt::format("Sidecar became ready on port {} after 0.0s", server.port())));
}

TEST(ReadinessProbe, WaitsThroughUnreadyAnswers) {
    struct Case {
        const char* what;
        HealthServer::Answer answer;
        int connections;
    } cases[] = {
        {"503 twice, then 200",
         [](int n, int fd) {
             HealthServer::send(fd, n < 2 ? "HTTP/1.1 503 Service Unavailable\r\n\r\n" : "HTTP/1.1 200 OK\r\n\r\n");
         },
         3},
        {"first answer in pieces",
         [](int n, int fd) {
             if (n == 0) {
                 // The rest only once the probe has given up on this connection.
                 HealthServer::send(fd, "HTTP/1.1");
                 char rest[64];
                 while (::recv(fd, rest, sizeof rest, 0) > 0) {}
                 HealthServer::send(fd, " 200 OK\r\n\r\n");
             } else {
                 HealthServer::send(fd, "HTTP/1.1 200 OK\r\n\r\n");
             }
         },
         2},
        {"closed without an answer, then 200",
         [](int n, int fd) {
             if (n > 0) HealthServer::send(fd, "HTTP/1.0 200 OK\r\n\r\n");
         },
         2},
    };
    for (const auto& c : cases) {
        HealthServer server(c.answer);
        auto state = started_on(server.port());
        PausedClock clock;
        auto ready = probe::wait_for_ready(*state, 10s, std::nullopt, clock.pacing());
        ASSERT_TRUE(ready) << c.what << ": " << ready.error();
        EXPECT_EQ(server.connections(), c.connections) << c.what;
        EXPECT_EQ(clock.pauses, c.connections - 1) << c.what;
    }
}

TEST(ReadinessProbe, OtherAnswersNeverCount) {
    for (std::string answer : {"HTTP/2 200\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"}) {
        HealthServer server(always(answer));
        auto state = started_on(server.port());
        PausedClock clock;
        auto ready = probe::wait_for_ready(*state, 1s, std::nullopt, clock.pacing());
        ASSERT_FALSE(ready) << answer;
        EXPECT_EQ(ready.error(), fmt::format("Sidecar did not become ready on port {} within 1s. Check "
                                             "sidecar-stderr.log for details.",
                                             server.port()));
        EXPECT_EQ(server.connections(), 4) << "one attempt every 250 ms: at 0, 250, 500 and 750 ms";
    }
}

TEST(ReadinessProbe, ServerThatExitsFailsWithItsStatusAndErrorLog) {
    TempDir tmp;
    fs::path log_path = tmp.path / "sidecar-stderr.log";
    shell::Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", "echo 'Error: Cannot find module next' >&2; exit 1"};
    cmd.stderr_ = shell::Stdio::to_file(log_path);
    auto child = shell::spawn(cmd);
    ASSERT_TRUE(child) << child.error();
    auto state = started_on(0, *child); // never listening: only the exit can end the wait
    auto ready = probe::wait_for_ready(*state, 30s, log_path, stopped_clock());
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), fmt::format("Sidecar exited prematurely with ExitStatus(unix_wait_status(256)). Check {}. "
                                         "Last stderr output:\nError: Cannot find module next",
                                         log_path.string()));
}

TEST(ReadinessProbe, ErrorLogHintShowsTheTrimmedTail) {
    TempDir tmp;
    fs::path p = tmp.path / "sidecar-stderr.log";
    std::string shown = p.string();
    std::string ascii_head(3000, 'a');
    std::string tail;                                  // 2000 characters, 3998 bytes
    for (int i = 0; i < 1999; ++i) tail += "\xd0\xb6"; // ж
    tail += "\xe2\x82\xac";                            // €
    // Longer than what is read of its end, which begins inside a character.
    std::string long_log;
    for (int i = 0; i < 35000; ++i) long_log += "\xd0\xb6";
    std::string long_tail;
    for (int i = 0; i < 1987; ++i) long_tail += "\xd0\xb6";
    long_tail += "\nError: last!";
    struct Case {
        const char* what;
        std::optional<std::string> content; // nothing: no file
        std::string hint;
    } cases[] = {
        {"a short log", "  \nError: boom\n\n", fmt::format("Check {}. Last stderr output:\nError: boom", shown)},
        {"5000 characters", ascii_head + tail + "\n", fmt::format("Check {}. Last stderr output:\n{}", shown, tail)},
        {"70,013 bytes", long_log + "\nError: last!",
         fmt::format("Check {}. Last stderr output:\n{}", shown, long_tail)},
        {"Unicode spaces around", "\u3000\u00a0boom\u2003", fmt::format("Check {}. Last stderr output:\nboom", shown)},
        {"only white space", " \n\t\r\n ", fmt::format("Check {} for details.", shown)},
        {"empty", "", fmt::format("Check {} for details.", shown)},
        {"not UTF-8", "boom \xff\xfe", fmt::format("Check {} for details.", shown)},
        {"missing", std::nullopt, fmt::format("Check {} for details.", shown)},
    };
    for (const auto& c : cases) {
        fs::remove(p);
        if (c.content) write_text(p, *c.content);
        EXPECT_EQ(probe::stderr_hint(p), c.hint) << c.what;
    }
    EXPECT_EQ(probe::stderr_hint(std::nullopt), "Check sidecar-stderr.log for details.");
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    EXPECT_EQ(probe::stderr_hint(p), fmt::format("Check {} for details.", shown)) << "a FIFO is not waited on";
}
