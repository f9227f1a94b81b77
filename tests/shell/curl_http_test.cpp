// The HTTPS client against a loopback server (tests/shell/https_test_server.py)
// whose certificate comes from an authority made here with openssl.
#include "shell/curl_http.hpp"
#include "base/fd.hpp"
#include "shell/child.hpp"
#include "support/support.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace http = shell::http;
using testing_support::run_quietly;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

std::string big_body() {
    std::string out;
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
    return out;
}

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        make_authority();
        server_ = new testing_support::ScriptServer(testing_support::source_dir() / "tests/shell/https_test_server.py",
                                                    {path("server.pem"), path("server.key")});
        port_ = server_->port;
        ASSERT_NE(port_, 0) << "the test server did not start: " << server_->error;
    }
    static void TearDownTestSuite() {
        delete server_; // the server ends when its input closes
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    static std::string path(std::string_view name) { return (dir_->path / name).string(); }

    // A certificate authority and a server certificate for 127.0.0.1 signed
    // by it, and another authority that signed nothing.
    static void make_authority() {
        auto new_key = [](std::vector<std::string> args) { // a fresh P-256 key, not encrypted
            const char* key_args[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
            args.insert(args.begin() + 1, std::begin(key_args), std::end(key_args));
            return args;
        };
        for (const char* name : {"ca", "other-ca"})
            ASSERT_TRUE(run_quietly(
                "openssl",
                new_key({"req", "-x509", "-keyout", path(name) + ".key", "-out", path(name) + ".pem", "-days", "2",
                         "-subj", fmt::format("/CN=Zanfer test {}", name), "-addext",
                         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})));
        ASSERT_TRUE(
            run_quietly("openssl", new_key({"req", "-keyout", path("server.key"), "-out", path("server.csr"), "-subj",
                                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"})));
        ASSERT_TRUE(run_quietly(
            "openssl", {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                        "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-copy_extensions", "copy"}));
    }

    static std::string url(std::string_view where) { return fmt::format("https://127.0.0.1:{}{}", port_, where); }

    // Short enough that a fault cannot hang the suite; no test depends on them.
    static http::Options options() {
        http::Options o;
        o.ca_file = path("ca.pem");
        o.connect_timeout = std::chrono::seconds(20);
        o.total_timeout = std::chrono::seconds(60);
        o.proxy = ""; // whatever the environment says
        return o;
    }

    static TempDir* dir_;
    static testing_support::ScriptServer* server_;
    static int port_;
};

TempDir* Https::dir_ = nullptr;
testing_support::ScriptServer* Https::server_ = nullptr;
int Https::port_ = 0;

} // namespace

TEST_F(Https, Answers) {
    struct Case {
        std::string path;
        long status;
        std::string body;
    } cases[] = {
        {"/body", 200, "hello, update"},
        {"/empty", 204, ""},
        {"/missing", 404, ""}, // the body of an error is not passed on
        {"/to-https", 200, "hello, update"},
        {"/big", 200, big_body()},
        {"/big-unannounced", 200, big_body()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = http::get_body(url(c.path), options());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
    }
}

TEST_F(Https, PiecesCarryTheAnnouncedLength) {
    for (auto [where, announced] : {std::pair{"/big", true}, std::pair{"/big-unannounced", false}}) {
        SCOPED_TRACE(where);
        std::string body;
        std::vector<std::optional<std::uint64_t>> totals;
        auto status = http::get(
            url(where),
            [&](std::string_view piece, std::optional<std::uint64_t> total) -> base::Result<void> {
                body.append(piece);
                totals.push_back(total);
                return {};
            },
            options());
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, 200);
        EXPECT_EQ(body, big_body());
        ASSERT_FALSE(totals.empty());
        for (auto t : totals) EXPECT_EQ(t, announced ? std::optional<std::uint64_t>(4096) : std::nullopt);
    }
}

TEST_F(Https, RefusedTransfers) {
    struct Case {
        std::string name;
        std::string address;
        std::function<void(http::Options&)> adjust;
        std::string error_start; // the error begins so
        std::string error_has;   // and holds this
    } cases[] = {
        {"redirect to http", url("/to-http"), [](http::Options&) {},
         fmt::format("GET {} failed: Unsupported protocol", url("/to-http")),
         "only https addresses are fetched, redirects included"},
        {"an http address", fmt::format("http://127.0.0.1:{}/body", port_), [](http::Options&) {},
         fmt::format("GET http://127.0.0.1:{}/body failed: Unsupported protocol", port_), "only https"},
        {"announced body over the cap", url("/big"), [](http::Options& o) { o.max_body_bytes = 4095; },
         fmt::format("the answer from {} is larger than 4095 bytes", url("/big")), ""},
        {"unannounced body over the cap", url("/big-unannounced"), [](http::Options& o) { o.max_body_bytes = 1000; },
         fmt::format("the answer from {} is larger than 1000 bytes", url("/big-unannounced")), ""},
        {"certificate from an unknown authority", url("/body"),
         [](http::Options& o) { o.ca_file = path("other-ca.pem"); }, fmt::format("GET {} failed: ", url("/body")),
         "certificate"},
        {"system store does not know the test authority", url("/body"), [](http::Options& o) { o.ca_file.clear(); },
         fmt::format("GET {} failed: ", url("/body")), "certificate"},
        // The server sends a byte every tenth of a second and never ends: one
        // of the two limits must end it, whichever comes first.
        {"slow drip", url("/drip"),
         [](http::Options& o) {
             o.low_speed_bytes = 1000;
             o.low_speed_time = std::chrono::seconds(1);
             o.total_timeout = std::chrono::seconds(3);
         },
         fmt::format("GET {} failed: Timeout was reached", url("/drip")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        c.adjust(o);
        auto r = http::get_body(c.address, o);
        ASSERT_FALSE(r) << "status " << r->status;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        EXPECT_NE(r.error().find(c.error_has), std::string::npos) << r.error();
    }
}

TEST_F(Https, ExactlyAtTheCap) {
    auto o = options();
    o.max_body_bytes = 4096;
    for (auto* where : {"/big", "/big-unannounced"}) {
        auto r = http::get_body(url(where), o);
        ASSERT_TRUE(r) << where << ": " << r.error();
        EXPECT_EQ(r->body.size(), 4096u);
    }
}

TEST_F(Https, AFailingPieceStopsTheTransfer) {
    int pieces = 0;
    auto r = http::get(
        url("/drip"),
        [&](std::string_view, std::optional<std::uint64_t>) -> base::Result<void> {
            ++pieces;
            return base::fail("writing the package: No space left on device (os error 28)");
        },
        options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "writing the package: No space left on device (os error 28)");
    EXPECT_EQ(pieces, 1);
}

// With no proxy given, the standard variables apply: the request goes to a
// loopback listener of the test's own, which refuses the tunnel.
TEST_F(Https, ProxyVariablesAreHonoured) {
    base::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string proxy = fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));

    std::string request;
    std::thread proxy_side([&] {
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1) return; // the client never came: the checks below fail
        base::Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::byte buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto n = base::read_some(conn.get(), buf);
            if (!n || *n == 0) break;
            request.append(reinterpret_cast<const char*>(buf), *n);
        }
        (void)base::write_all(conn.get(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    ScopedEnv https_proxy("https_proxy", proxy), all_proxy("ALL_PROXY", std::nullopt), all("all_proxy", std::nullopt),
        no_proxy("no_proxy", std::nullopt), no_proxy_upper("NO_PROXY", std::nullopt),
        upper("HTTPS_PROXY", std::nullopt);
    auto o = options();
    o.proxy.reset();
    auto r = http::get_body(url("/body"), o);
    proxy_side.join();
    EXPECT_FALSE(r) << "went around the proxy";
    EXPECT_TRUE(request.starts_with(fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n", port_))) << request;
}
