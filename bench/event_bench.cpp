// The cost of an event from the shell to a page listener, beside a bare
// script evaluation in the same page, measured in one run (medians of
// alternating rounds). Each trip ends when the page posts a script message
// back: the listener posts it, or the bare script does.
//
// Runs the real window shell with the real access check; the page comes from
// a loopback server of this program. Needs a display (bench/event.sh).
#include "base/fd.hpp"
#include "bench_window.hpp"
#include "manifest/context.hpp"
#include "manifest/settings.hpp"
#include "shell/pages.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rounds = 30;
constexpr int trips_per_round = 300;

constexpr const char* bench_page = R"HTML(<!doctype html>
<html><body><script>
const back = window.webkit.messageHandlers.bare;
window.__ZANFER__.listen("bench", (n) => back.postMessage(n)).then(() => back.postMessage("ready"));
</script></body></html>)HTML";

// Serves the page to every request.
void serve(base::Fd listener) {
    for (;;) {
        base::Fd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        std::byte buf[65536];
        (void)base::read_some(c.get(), buf);
        std::string body = bench_page;
        (void)base::send_all(c.get(),
                             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                             "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    }
}

struct Bench {
    shell::AppHandle app;
    WebKitWebView* view = nullptr;
    bool event_round = true;
    int round = 0;
    int trip = 0;
    gint64 round_start = 0;
    std::vector<double> event_us, bare_us;

    void start_trip() {
        if (event_round) {
            (void)shell::emit(app, "bench", "1");
        } else {
            webkit_web_view_evaluate_javascript(view, "window.webkit.messageHandlers.bare.postMessage(1)", -1, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }
    void start_round() {
        trip = 0;
        round_start = g_get_monotonic_time();
        start_trip();
    }
    void trip_done() {
        if (++trip < trips_per_round) return start_trip();
        double per_trip = double(g_get_monotonic_time() - round_start) / trips_per_round;
        (event_round ? event_us : bare_us).push_back(per_trip);
        // Alternating, each kind first in every other pair, so drift falls on both alike.
        event_round = !event_round;
        if (event_us.size() == rounds + 1 && bare_us.size() == rounds + 1) return finish();
        start_round();
    }
    void finish() {
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // The first round of each kind warms up and is left out.
        double e = median({event_us.begin() + 1, event_us.end()}), b = median({bare_us.begin() + 1, bare_us.end()});
        std::printf("event to a page listener  %8.1f us/trip\n", e);
        std::printf("bare script evaluation    %8.1f us/trip\n", b);
        std::printf("event/bare                %8.2f  (goal <= 1.2)\n", e / b);
        std::fflush(stdout);
        ::_exit(0);
    }
};

Bench measured;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (jsc_value_is_string(value)) {
        // "ready": the page listens.
        measured.start_round();
        return;
    }
    measured.trip_done();
}

void add_bare_handler(shell::AppHandle& app) {
    measured.app = app;
    measured.view = bench::main_web_view();
    if (!measured.view) return;
    auto* ucm = webkit_web_view_get_user_content_manager(measured.view);
    webkit_user_content_manager_register_script_message_handler(ucm, "bare");
    g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(on_message), nullptr);
}

} // namespace

int main() {
    uint16_t port = 0;
    std::thread(serve, bench::listen_loopback(port)).detach();
    auto context = manifest::build_context(manifest::builtin_settings(), shell::embedded_pages());
    auto builder = shell::Builder::default_builder().setup([port](shell::AppHandle& app) -> base::Result<void> {
        add_bare_handler(app);
        if (auto main = shell::get_window(app, "main"))
            (void)shell::navigate(*main, "http://127.0.0.1:" + std::to_string(port) + "/");
        return {};
    });
    auto r = shell::run(std::move(builder), std::move(*context));
    std::fprintf(stderr, "event_bench: %s\n", r ? "ended" : r.error().c_str());
    return 1;
}
