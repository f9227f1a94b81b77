#include "lib/sidecar/launch.hpp"

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "config/app_config.hpp"
#include "lib/sidecar/probe.hpp"
#include "shell/diag.hpp"
#include "shell/json.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zanfer_hmis_lib::launch {

namespace fs = std::filesystem;
using base::fail;
using base::Result;

namespace {

// A listener on 127.0.0.1 at the port, as the server would open it.
base::Sys<base::Fd> listen_on_loopback(std::uint16_t port) {
    base::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return base::sys_fail("socket");
    int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = probe::loopback_address(port);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return base::sys_fail("bind");
    if (::listen(listener.get(), 128) < 0) return base::sys_fail("listen");
    return listener;
}

std::string runtime_program(const fs::path& resource_dir) {
    fs::path in_binaries = resource_dir / "binaries" / runtime_name;
    fs::path beside = resource_dir / runtime_name;
    if (base::exists(in_binaries)) return ::text::path_text(in_binaries);
    if (base::exists(beside)) return ::text::path_text(beside);
    diag::warn(diag::lib, "Bundled node not found at {} or {}, falling back to system node",
               shell::json::debug_quote(::text::path_text(in_binaries)),
               shell::json::debug_quote(::text::path_text(beside)));
    return "node";
}

// The log file as the stream, created or emptied now; discarded when it cannot be created.
shell::Stdio log_stream(const fs::path& file) {
    if (!base::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) return shell::Stdio::null();
    return shell::Stdio::to_file(file);
}

void attach_logs(const shell::AppHandle& app, shell::Command& cmd) {
    auto logs = sidecar_log_paths(app);
    if (!logs) {
        cmd.stdout_ = cmd.stderr_ = shell::Stdio::null();
        return;
    }
    std::error_code ec;
    fs::create_directories(logs->first.parent_path(), ec);
    cmd.stdout_ = log_stream(logs->first);
    cmd.stderr_ = log_stream(logs->second);
    diag::info(diag::lib, "Sidecar stdout -> {} | stderr -> {}", ::text::path_text(logs->first),
               ::text::path_text(logs->second));
}

} // namespace

Result<std::uint16_t> choose_port(std::uint16_t preferred) {
    if (listen_on_loopback(preferred)) return preferred;
    auto listener = listen_on_loopback(0);
    if (!listener) return fail("Failed to bind to a free port");
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        return fail("Failed to get local address");
    std::uint16_t port = ntohs(addr.sin_port);
    diag::warn(diag::lib, "Preferred sidecar port {} is unavailable; using fallback port {}", preferred, port);
    return port;
}

Result<std::uint16_t> spawn_sidecar(const shell::AppHandle& app, const LaunchOptions& options) {
    std::uint16_t port = TRY(choose_port(options.preferred_port));
    fs::path dir = TRY(bundle::ensure_standalone_extracted(app, options.extract));

    const auto& resource_dir = app.paths().resource_dir;
    if (!resource_dir) return fail("Failed to get resource dir: " + resource_dir.error());
    std::string program = runtime_program(*resource_dir);

    fs::path node_modules = dir / "node_modules";
    if (!base::exists(node_modules / "next"))
        return fail(fmt::format("node_modules/next not found at: {}. The standalone bundle may be incomplete.",
                                ::text::path_text(node_modules / "next")));

    shell::Command cmd;
    cmd.program = program;
    cmd.args = {::text::path_text(dir / "server.js")};
    cmd.env_set = {
        {"PORT", std::to_string(port)},
        {"HOSTNAME", "127.0.0.1"},
        {"NEXT_PUBLIC_API_URL", config::load_api_url(app)},
        {"ZANFER_DESKTOP", "1"},
        {"NODE_PATH", ::text::path_text(node_modules)},
    };
    cmd.cwd = dir;
    cmd.die_with_parent = true;
    attach_logs(app, cmd);

    auto child = shell::spawn(cmd);
    if (!child) return fail("Failed to spawn Node sidecar: " + child.error());
    auto state = app.state<SidecarState>();
    if (!state) {
        // Nothing would ever stop a server that is not recorded.
        (void)(*child)->kill();
        (void)(*child)->wait();
        return fail("Failed to record Node sidecar: no SidecarState is managed");
    }
    state->record(std::move(*child), port);
    return port;
}

std::optional<std::pair<fs::path, fs::path>> sidecar_log_paths(const shell::AppHandle& app) {
    fs::path dir;
    if (const auto& logs = app.paths().app_log_dir) dir = *logs;
    else if (const auto& data = app.paths().app_data_dir) dir = *data / "logs";
    else return std::nullopt;
    return std::pair{dir / "sidecar-stdout.log", dir / "sidecar-stderr.log"};
}

} // namespace zanfer_hmis_lib::launch
