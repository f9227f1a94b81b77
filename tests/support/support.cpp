#include "support/support.hpp"

#include "base/fd.hpp"
#include "manifest/settings.hpp"
#include "shell/child.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <poll.h>
#include <span>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zanfer-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission that a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

CapturedLog::CapturedLog() {
    diag::set_sink([this](diag::Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, std::string(target), std::string(message)});
    });
}

CapturedLog::~CapturedLog() { diag::set_sink({}); }

std::vector<LogLine> CapturedLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> CapturedLog::messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
}

bool CapturedLog::contains(std::string_view message) const {
    for (auto& l : lines())
        if (l.message == message) return true;
    return false;
}

shell::AppHandle test_app(const fs::path& root, const fs::path& resources) {
    return shell::make_app(manifest::builtin_settings(),
                           shell::paths_under(root, resources.empty() ? root / "resources" : resources));
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool run_quietly(std::string program, std::vector<std::string> args) {
    shell::Command cmd;
    cmd.program = std::move(program);
    cmd.args = std::move(args);
    cmd.stdin_ = shell::Stdio::null();
    cmd.stdout_ = shell::Stdio::null();
    cmd.stderr_ = shell::Stdio::null();
    auto child = shell::spawn(cmd);
    if (!child) return false;
    auto status = (*child)->wait();
    return status && *status == 0;
}

fs::path build_dir() { return ZANFER_TEST_BUILD_DIR; }
fs::path resource_dir() { return build_dir() / "lib" / "zanfer-hmis"; }
fs::path source_dir() { return ZANFER_TEST_SOURCE_DIR; }

std::string first_line(int fd) {
    constexpr int wait_ms = 30'000;
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c = 0;
        const auto n = base::read_some(fd, std::as_writable_bytes(std::span(&c, 1)));
        if (!n || *n == 0 || c == '\n' || line.size() >= 4096) return line;
        line += c;
    }
}

ScriptServer::ScriptServer(const fs::path& script, std::vector<std::string> args) {
    shell::Command cmd;
    cmd.program = "python3";
    cmd.args = {script.string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.stdin_ = shell::Stdio::piped();
    cmd.stdout_ = shell::Stdio::piped();
    cmd.die_with_parent = true;
    auto spawned = shell::spawn(cmd);
    if (!spawned) {
        error = spawned.error();
        return;
    }
    child = *spawned;
    const std::string line = first_line(child->stdout_fd.get());
    port = line.empty() ? 0 : std::atoi(line.c_str());
    if (port == 0) error = script.filename().string() + " printed no port";
}

ScriptServer::~ScriptServer() {
    if (!child) return;
    child->stdin_fd.reset();
    (void)child->wait();
}

} // namespace testing_support

#include "lib/app.hpp"

#include <future>

namespace testing_support {
namespace {

CallOutcome dispatch(const shell::AppHandle& app, std::string name, shell::InvokeBody body) {
    auto promise = std::make_shared<std::promise<CallOutcome>>();
    auto future = promise->get_future();
    auto settled = std::make_shared<std::atomic<int>>(0);
    shell::Invoke invoke{std::move(name), std::move(body), app, shell::Window{app, "main"}, {}};
    invoke.responder.settle = [promise, settled](shell::Settlement s) {
        if (settled->fetch_add(1) != 0) throw std::logic_error("a call was settled twice");
        CallOutcome out;
        out.resolved = s.kind != shell::Settlement::Kind::error;
        if (out.resolved) out.json = std::move(s.text);
        else out.error = std::move(s.text);
        promise->set_value(std::move(out));
    };
    std::string called = invoke.name;
    if (!zanfer_hmis_lib::dispatch_command(invoke)) return CallOutcome{false, {}, "Command " + called + " not found"};
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return CallOutcome{false, {}, "the call never settled"};
    return future.get();
}

} // namespace

CallOutcome call_command(const shell::AppHandle& app, std::string name, std::string_view json_args) {
    auto args = shell::json::parse(json_args);
    if (!args) throw std::invalid_argument("bad test arguments: " + args.error());
    return dispatch(app, std::move(name), shell::InvokeBody{std::move(*args)});
}

CallOutcome call_command_with_bytes(const shell::AppHandle& app, std::string name, shell::Bytes bytes) {
    return dispatch(app, std::move(name), shell::InvokeBody{std::move(bytes)});
}

void ScopedEnv::set(std::string name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

} // namespace testing_support
