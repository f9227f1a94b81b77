#include "commands/printer/printer.hpp"

#include "shell/child.hpp"
#include "shell/diag.hpp"
#include "shell/runtime.hpp"
#include "base/unicode.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace zanfer_hmis_lib::commands::printer {
namespace {

constexpr std::string_view queue_prefix = "printer ";
constexpr std::string_view default_prefix = "system default destination: ";

// Reads both pipes to their end; polled so that neither can fill up and stall the tool.
base::Result<std::string> drain_output(shell::SharedChild& child) {
    std::string out, err;
    struct Stream {
        base::Fd& fd;
        std::string& into;
    };
    Stream streams[] = {{child.stdout_fd, out}, {child.stderr_fd, err}};
    char buf[4096];
    for (;;) {
        pollfd fds[2];
        Stream* owners[2];
        nfds_t count = 0;
        for (auto& s : streams)
            if (s.fd) {
                fds[count] = {s.fd.get(), POLLIN, 0};
                owners[count++] = &s;
            }
        if (count == 0) return out;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::last_os_error());
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            Stream& s = *owners[i];
            const ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return base::fail(base::last_os_error());
            if (n == 0) s.fd.reset();
            else s.into.append(buf, static_cast<std::size_t>(n));
        }
    }
}

// Runs `lpstat` with one argument and gives its standard output whole;
// fails only when it cannot be run or followed to its end.
base::Result<std::string> lpstat_output(std::string_view query) {
    shell::Command cmd;
    cmd.program = "lpstat";
    cmd.args = {std::string(query)};
    cmd.stdin_ = shell::Stdio::null();
    cmd.stdout_ = shell::Stdio::piped();
    cmd.stderr_ = shell::Stdio::piped();
    auto child = TRY(shell::spawn(cmd));
    auto out = drain_output(*child);
    // Closed before the wait, so a tool still writing after a failed read ends instead of blocking.
    child->stdout_fd.reset();
    child->stderr_fd.reset();
    TRY(child->wait());
    return out;
}

// Writes every byte, repeating interrupted writes; a write that takes
// nothing is a failure rather than a reason to spin.
base::Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(base::last_os_error());
        if (n == 0) return base::fail("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A write to a pipe whose reader has gone raises SIGPIPE, which ends the
// whole program unless something ignores it process-wide. Held blocked on
// this thread for the writes, the signal that a write raised is taken back
// afterwards, and the write fails with EPIPE like any other error.
struct PipeSignalHeld {
    sigset_t pipe_signal;
    sigset_t previous;
    bool was_pending = false;

    PipeSignalHeld() {
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
        was_pending = pending();
    }
    ~PipeSignalHeld() {
        if (!was_pending && pending()) {
            const timespec now{};
            while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    static bool pending() {
        sigset_t set;
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
};

std::string debug_option(const std::optional<std::string>& name) {
    return name ? "Some(" + shell::json::debug_quote(*name) + ")" : "None";
}

shell::Command lp_command(const PrintReceiptPayload& payload) {
    shell::Command cmd;
    cmd.program = "lp";
    if (payload.printer_name) cmd.args = {"-d", *payload.printer_name};
    cmd.args.insert(cmd.args.end(), {"-o", "raw"});
    cmd.stdin_ = shell::Stdio::piped();
    return cmd;
}

PrintResult failed(std::string message) { return {false, std::move(message)}; }

constexpr std::string_view payload_name = "struct PrintReceiptPayload";

base::Result<std::optional<std::string>> read_printer_name(const shell::json::Value& v) {
    if (v.is_null()) return std::nullopt;
    return TRY(shell::json::as_string(v));
}

base::Result<PrintReceiptPayload> payload_from_object(const shell::json::Value& object) {
    // As in any JSON object the page builds, a repeated key means its last value.
    const shell::json::Value* content = nullptr;
    const shell::json::Value* printer_name = nullptr;
    for (const auto& m : object.object) {
        if (m.key == "content") content = &m.value;
        else if (m.key == "printer_name") printer_name = &m.value;
    }
    // Values are checked before a missing field is noticed, as the fields come.
    PrintReceiptPayload payload;
    if (content) payload.content = TRY(shell::json::as_string(*content));
    if (printer_name) payload.printer_name = TRY(read_printer_name(*printer_name));
    if (!content) return base::fail("missing field `content`");
    return payload;
}

std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
    return base::fail(fmt::format("invalid length {}, expected {}", length, expected));
}

base::Result<PrintReceiptPayload> payload_from_array(const shell::json::Value& array) {
    const auto& items = array.array;
    const std::string expected = fmt::format("{} with 2 elements", payload_name);
    if (items.empty()) return invalid_length(0, expected);
    PrintReceiptPayload payload{TRY(shell::json::as_string(items[0])), std::nullopt};
    if (items.size() < 2) return invalid_length(1, expected);
    payload.printer_name = TRY(read_printer_name(items[1]));
    if (items.size() > 2) return invalid_length(items.size(), "fewer elements in array");
    return payload;
}

} // namespace

std::optional<std::string> read_default_destination(std::string_view lpstat_d_output) {
    const std::string answer = text::from_utf8_lossy(lpstat_d_output);
    if (!std::string_view(answer).starts_with(default_prefix)) return std::nullopt;
    return std::string(text::trim_white_space(std::string_view(answer).substr(default_prefix.size())));
}

std::vector<PrinterInfo> read_printer_queues(std::string_view lpstat_p_output,
                                             const std::optional<std::string>& default_name) {
    const std::string listing = text::from_utf8_lossy(lpstat_p_output);
    std::vector<PrinterInfo> printers;
    std::string_view rest = listing;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with(queue_prefix)) continue;
        std::string name(text::first_word(line.substr(queue_prefix.size())));
        const bool is_default = default_name && *default_name == name;
        printers.push_back({std::move(name), is_default});
    }
    return printers;
}

std::vector<PrinterInfo> list_printers_unix() {
    auto queues = lpstat_output("-p");
    auto answer = lpstat_output("-d");
    const auto default_name = answer ? read_default_destination(*answer) : std::nullopt;
    if (!queues) return {};
    return read_printer_queues(*queues, default_name);
}

std::vector<PrinterInfo> list_printers() { return list_printers_unix(); }

PrintResult print_receipt(const PrintReceiptPayload& payload) {
    diag::info(diag::printer, "Print receipt requested (printer: {}, content length: {})",
               debug_option(payload.printer_name), payload.content.size());
    auto started = shell::spawn(lp_command(payload));
    if (!started) return failed("Failed to start print command: " + started.error());
    auto child = *started;
    auto written = [&] {
        PipeSignalHeld pipe_signal;
        return write_all(child->stdin_fd.get(), payload.content);
    }();
    if (!written) {
        child->stdin_fd.reset();
        // Not waited for here, but reaped off this thread so no zombie is left behind.
        shell::rt::spawn_blocking([child] { (void)child->wait(); });
        return failed("Failed to write to printer: " + written.error());
    }
    child->stdin_fd.reset();
    auto status = child->wait();
    if (!status) return failed("Failed to wait for print process: " + status.error());
    if (*status == 0) return {true, "Print job submitted"};
    return failed("Print command exited with: " + shell::exit_status_display(*status));
}

base::Result<PrintReceiptPayload> read_print_receipt_payload(const shell::json::Value& value) {
    if (value.is_object()) return payload_from_object(value);
    if (value.is_array()) return payload_from_array(value);
    return base::fail(fmt::format("invalid type: {}, expected {}", shell::json::unexpected_text(value), payload_name));
}

std::string printers_json(const std::vector<PrinterInfo>& printers) {
    std::string out = "[";
    for (const auto& p : printers) {
        if (out.size() > 1) out.push_back(',');
        out += "{\"name\":";
        shell::json::append_quoted(out, p.name);
        out += p.is_default ? ",\"is_default\":true}" : ",\"is_default\":false}";
    }
    out.push_back(']');
    return out;
}

std::string print_result_json(const PrintResult& result) {
    std::string out = result.success ? "{\"success\":true,\"message\":" : "{\"success\":false,\"message\":";
    shell::json::append_quoted(out, result.message);
    out.push_back('}');
    return out;
}

} // namespace zanfer_hmis_lib::commands::printer
