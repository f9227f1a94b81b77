#pragma once
// A service command called as the bridge calls it: through the registry,
// from the window "main" of a test application, run where its binding says.
// The test's thread is the UI thread; while it waits for the answer it runs
// what was queued to the UI thread's loop (the global default main context).
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"
#include "support/support.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace service_test {

// Runs the global default main context until `done` holds, or the generous
// bound (a hung call, not a timing) has passed; whether `done` holds.
template <class Done>
bool run_loop_until(Done done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    return done();
}

inline testing_support::CallOutcome call_service(const shell::AppHandle& app, std::string name,
                                                 std::string_view args = "{}") {
    shell::gtk::become_ui_thread();
    const shell::services::Binding* binding = shell::services::find_binding(name);
    if (!binding) return {false, {}, "no binding for " + name};
    auto promise = std::make_shared<std::promise<testing_support::CallOutcome>>();
    auto future = promise->get_future();
    shell::Invoke invoke{std::move(name), {}, app, shell::Window{app, "main"}, {}};
    invoke.body.data = shell::json::parse(args).value();
    invoke.responder.settle = [promise, settled = std::make_shared<std::atomic<int>>(0)](shell::Settlement s) {
        if (settled->fetch_add(1) != 0) throw std::logic_error("a call was settled twice");
        testing_support::CallOutcome out;
        out.resolved = s.kind != shell::Settlement::Kind::error;
        (out.resolved ? out.json : out.error) = std::move(s.text);
        promise->set_value(std::move(out));
    };
    shell::services::run(*binding,
                         shell::services::Call{std::move(invoke), "http://127.0.0.1:50872/login", "doc", true});
    if (!run_loop_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        return {false, {}, "the call never settled"};
    return future.get();
}

// "ok <json>" or "error <text>", for tables of calls.
inline std::string outcome_text(const testing_support::CallOutcome& o) {
    return o.resolved ? "ok " + o.json : "error " + o.error;
}

// The outcome_text of a call refused for one of its arguments.
inline std::string refused(std::string_view key, std::string_view command, std::string_view reason) {
    return "error " + shell::services::invalid_args(key, command, reason);
}

} // namespace service_test
