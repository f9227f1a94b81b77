#include "shell/child.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <functional>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace shell {
namespace {

const char* signal_name(int sig) {
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGSTKFLT: return "SIGSTKFLT";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
    }
}

// Children that must end with this process are forked from one thread that
// lives as long as the process: the parent-death signal follows the thread
// that forked, not the process.
class Launcher {
public:
    static Launcher& instance() {
        static Launcher* l = new Launcher; // never destroyed: its thread runs to the end
        return *l;
    }
    template <class F>
    auto run(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back([&task] { task(); });
        }
        cv_.notify_one();
        return result.get();
    }

private:
    Launcher() {
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.erase(queue_.begin());
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> queue_;
};

struct Fds {
    base::Fd child_end; // what the child gets as its stream; empty: inherited
    base::Fd our_end;   // for pipes
};

base::Sys<Fds> open_stdio(const Stdio& s, bool for_input) {
    switch (s.kind) {
    case Stdio::Kind::inherit: return Fds{};
    case Stdio::Kind::null: return Fds{TRY(base::open("/dev/null", for_input ? O_RDONLY : O_WRONLY)), {}};
    case Stdio::Kind::file: return Fds{TRY(base::open(s.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), {}};
    case Stdio::Kind::pipe: {
        auto p = TRY(base::pipe());
        if (for_input) return Fds{std::move(p.read), std::move(p.write)};
        return Fds{std::move(p.write), std::move(p.read)};
    }
    }
    return Fds{};
}

std::vector<std::string> build_env(const Command& cmd) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        vars.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    for (const auto& [k, v] : cmd.env_set) {
        auto it = std::find_if(vars.begin(), vars.end(), [&](auto& p) { return p.first == k; });
        if (it != vars.end()) it->second = v;
        else vars.emplace_back(k, v);
    }
    std::vector<std::string> out;
    for (auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

// The program to exec: a name without a slash is searched in PATH first, so
// that a missing program fails in the parent with a clear OS error.
base::Sys<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
    if (program.find('/') != std::string::npos) return program;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (auto& kv : env)
        if (kv.starts_with("PATH=")) path = kv.substr(5);
    int last_err = ENOENT;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (errno != ENOENT && errno != ENOTDIR) last_err = errno;
        start = end + 1;
    }
    return base::sys_fail("find program", last_err);
}

base::Sys<std::shared_ptr<SharedChild>> spawn_here(const Command& cmd) {
    auto env = build_env(cmd);
    auto program = TRY(resolve_program(cmd.program, env));
    Fds in = TRY(open_stdio(cmd.stdin_, true));
    Fds out = TRY(open_stdio(cmd.stdout_, false));
    Fds err = TRY(open_stdio(cmd.stderr_, false));

    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

    // The child reports a failure before exec through this pipe.
    auto report = TRY(base::pipe());
    pid_t parent = ::getpid();
    int child_fds[3] = {in.child_end.get(), out.child_end.get(), err.child_end.get()};
    int report_fd = report.write.get();
    pid_t pid = ::fork();
    if (pid < 0) return base::sys_fail("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec; nothing is destroyed.
        auto report_and_exit = [&](int e) {
            ssize_t ignored = ::write(report_fd, &e, sizeof e);
            (void)ignored;
            ::_exit(127);
        };
        if (cmd.die_with_parent) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) report_and_exit(errno);
            if (::getppid() != parent) ::_exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        for (int target = 0; target < 3; ++target)
            if (child_fds[target] >= 0 && ::dup2(child_fds[target], target) < 0) report_and_exit(errno);
        if (!cwd.empty() && ::chdir(cwd.c_str()) < 0) report_and_exit(errno);
        ::execve(argv[0], argv.data(), envp.data());
        report_and_exit(errno);
    }
    report.write.reset();
    for (Fds* f : {&in, &out, &err}) f->child_end.reset();
    int child_errno = 0;
    auto n = base::read_some(report.read.get(), std::as_writable_bytes(std::span(&child_errno, 1)));
    if (n && *n == sizeof child_errno) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return base::sys_fail("exec", child_errno);
    }
    auto child = std::make_shared<SharedChild>();
    child->pid = pid;
    child->stdin_fd = std::move(in.our_end);
    child->stdout_fd = std::move(out.our_end);
    child->stderr_fd = std::move(err.our_end);
    return child;
}

} // namespace

std::string exit_status_debug(int wait_status) { return fmt::format("ExitStatus(unix_wait_status({}))", wait_status); }

std::string exit_status_display(int wait_status) {
    if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        const char* name = signal_name(sig);
        std::string text = name ? fmt::format("signal: {} ({})", sig, name) : fmt::format("signal: {}", sig);
        if (WCOREDUMP(wait_status)) text += " (core dumped)";
        return text;
    }
    if (WIFSTOPPED(wait_status)) {
        int sig = WSTOPSIG(wait_status);
        const char* name = signal_name(sig);
        return name ? fmt::format("stopped (not terminated) by signal: {} ({})", sig, name)
                    : fmt::format("stopped (not terminated) by signal: {}", sig);
    }
    return fmt::format("unrecognized wait status: {} {:#x}", wait_status, wait_status);
}

base::Result<std::shared_ptr<SharedChild>> spawn(const Command& cmd) {
    auto here = [&] { return spawn_here(cmd); };
    auto started = cmd.die_with_parent ? Launcher::instance().run(here) : here();
    if (!started) return base::fail(base::text(started.error()));
    return std::move(*started);
}

base::Result<std::optional<int>> SharedChild::try_wait() {
    std::lock_guard lock(mutex_);
    if (status_) return status_;
    int status;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r < 0) return base::fail(base::last_os_error());
    if (r == 0) return std::optional<int>{};
    status_ = status;
    return status_;
}

base::Result<int> SharedChild::wait() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (status_) return *status_;
        if (waiter_) {
            reaped_cv_.wait(lock);
            continue;
        }
        waiter_ = true;
        lock.unlock();
        // Wait without reaping, so a concurrent kill never hits a reused pid.
        siginfo_t info{};
        int r;
        do r = ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
        while (r < 0 && errno == EINTR);
        int err = errno;
        lock.lock();
        waiter_ = false;
        if (r < 0) {
            reaped_cv_.notify_all();
            return base::fail(base::os_error_text(err));
        }
        int status;
        if (!status_ && ::waitpid(pid, &status, WNOHANG) == pid) status_ = status;
        reaped_cv_.notify_all();
    }
}

base::Result<void> SharedChild::kill() {
    std::lock_guard lock(mutex_);
    if (status_) return {};
    if (::kill(pid, SIGKILL) < 0) return base::fail(base::last_os_error());
    return {};
}

} // namespace shell
