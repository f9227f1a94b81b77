// Round-trip cost of a page call through the shell's bridge (a program
// command, and a service's getter), beside a bare WebKit script message with
// no bridge, measured in one run on one page (medians of rotating rounds).
//
// Runs the real window shell with the real dispatcher and access check; the
// page comes from a loopback server of this program and reports its figures
// back to it. Needs a display (use xvfb-run).
#include "base/fd.hpp"
#include "bench_window.hpp"
#include "lib/app.hpp"
#include "lib/sidecar/probe.hpp"
#include "manifest/context.hpp"
#include "manifest/settings.hpp"
#include "shell/pages.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* bench_page = R"HTML(<!doctype html>
<html><body><pre id="out">running</pre><script>
const ROUNDS = 30, SEQUENTIAL = 300, IN_FLIGHT = 64, BATCHES = 25;
const bridge = () => window.__ZANFER__.invoke("get_app_version");
const getter = () => window.__ZANFER__.invoke("plugin:window|is_maximized");
const bare = () => window.webkit.messageHandlers.bare.postMessage("get_app_version");
// Microseconds per call: one after the other, and 64 at a time.
async function sequential(call) {
  const t0 = performance.now();
  for (let i = 0; i < SEQUENTIAL; i++) await call();
  return (performance.now() - t0) * 1000 / SEQUENTIAL;
}
async function inFlight(call) {
  const t0 = performance.now();
  for (let b = 0; b < BATCHES; b++) {
    const calls = [];
    for (let i = 0; i < IN_FLIGHT; i++) calls.push(call());
    await Promise.all(calls);
  }
  return (performance.now() - t0) * 1000 / (BATCHES * IN_FLIGHT);
}
const median = xs => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
(async () => {
  const check = await bridge(), getterCheck = await getter();
  for (let i = 0; i < 1000; i++) { await bridge(); await getter(); await bare(); }
  // Short rounds that take turns to go first, so that drift of the machine
  // falls on all alike; the medians are reported.
  const calls = [["bridge", bridge], ["getter", getter], ["bare", bare]];
  const t = {};
  for (const [name] of calls) t[name + "_sequential"] = [], t[name + "_in_flight"] = [];
  for (let r = 0; r < ROUNDS; r++) {
    const order = calls.slice(r % calls.length).concat(calls.slice(0, r % calls.length));
    for (const [name, call] of order) {
      t[name + "_sequential"].push(await sequential(call));
      t[name + "_in_flight"].push(await inFlight(call));
    }
  }
  const r = { answer: check, getter_answer: getterCheck };
  for (const k in t) r[k + "_us"] = median(t[k]);
  document.getElementById("out").textContent = JSON.stringify(r);
  await fetch("/result", { method: "POST", body: JSON.stringify(r) });
})().catch(e => fetch("/result", { method: "POST", body: JSON.stringify({ error: String(e) }) }));
</script></body></html>)HTML";

// A loopback server with two answers: the page, and the place for the figures.
void serve(base::Fd listener) {
    for (;;) {
        base::Fd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        std::string req;
        std::byte buf[65536];
        while (auto n = base::read_some(c.get(), buf)) {
            if (*n == 0) break;
            req.append(reinterpret_cast<const char*>(buf), *n);
            auto head_end = req.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            size_t len = 0;
            if (auto cl = req.find("Content-Length: "); cl != std::string::npos) len = std::stoul(req.substr(cl + 16));
            if (req.size() >= head_end + 4 + len) break;
        }
        if (req.starts_with("POST /result")) {
            std::printf("%s\n", req.substr(req.find("\r\n\r\n") + 4).c_str());
            std::fflush(stdout);
            (void)base::send_all(c.get(), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            c.reset();
            ::_exit(0);
        }
        std::string body = bench_page;
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)base::send_all(c.get(), resp);
    }
}

// The bare transport: a script message answered at once with the version.
gboolean bare_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "1.0.37");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void add_bare_handler() {
    WebKitWebView* view = bench::main_web_view();
    if (!view) return;
    auto* ucm = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(bare_reply), nullptr);
}

} // namespace

int main() {
    uint16_t port = 0;
    std::thread(serve, bench::listen_loopback(port)).detach();
    auto context = manifest::build_context(manifest::builtin_settings(), shell::embedded_pages());
    auto builder = shell::Builder::default_builder()
                       .invoke(zanfer_hmis_lib::dispatch_command)
                       .setup([port](shell::AppHandle& app) -> base::Result<void> {
                           add_bare_handler();
                           if (auto main = shell::get_window(app, "main"))
                               (void)shell::navigate(*main, "http://127.0.0.1:" + std::to_string(port) + "/");
                           return {};
                       });
    auto r = shell::run(std::move(builder), std::move(*context));
    std::fprintf(stderr, "bridge_bench: %s\n", r ? "ended" : r.error().c_str());
    return 1;
}
