#pragma once
// A service command called as the bridge calls it: through the registry,
// from the window "main" of a test application, run where its binding says.
// The test's thread is the UI thread; while it waits for the answer it runs
// what was queued to the UI thread's loop (the global default main context).
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace testing_support {

// Runs the global default main context until `done` holds, or the generous
// bound (a hung call, not a timing) has passed; whether `done` holds.
template <class Done>
bool run_loop_until(Done done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    return done();
}

// The call's settlement as the shell made it: resolved with JSON text or
// bytes, or rejected with a text.
struct ServiceOutcome {
    shell::Settlement::Kind kind = shell::Settlement::Kind::error;
    std::string text; // the answer's JSON text, or the error text
    shell::Bytes bytes;

    bool ok() const { return kind != shell::Settlement::Kind::error; }
};

inline ServiceOutcome settle_service_body(const shell::AppHandle& app, std::string name, shell::InvokeBody body) {
    const auto* binding = shell::services::find_binding(name);
    if (!binding) return {shell::Settlement::Kind::error, "no binding for " + name, {}};
    // This thread stands for the UI thread: a UI binding runs right here.
    shell::gtk::become_ui_thread();
    auto promise = std::make_shared<std::promise<shell::Settlement>>();
    auto settled = promise->get_future();
    auto times = std::make_shared<std::atomic<int>>(0);
    shell::Invoke invoke{std::move(name), std::move(body), app, shell::Window{app, "main"}, {}};
    invoke.responder.settle = [promise, times](shell::Settlement s) {
        if (times->fetch_add(1) == 0) promise->set_value(std::move(s));
        else ADD_FAILURE() << "a call was settled twice";
    };
    shell::services::run(*binding, {std::move(invoke), "http://127.0.0.1:50872/login", "token", true});
    if (!run_loop_until([&] { return settled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        return {shell::Settlement::Kind::error, "the call never settled", {}};
    auto s = settled.get();
    return {s.kind, std::move(s.text), std::move(s.bytes)};
}

// With a JSON argument object.
inline ServiceOutcome settle_service(const shell::AppHandle& app, std::string name, std::string_view json_args) {
    auto args = shell::json::parse(json_args);
    if (!args) {
        ADD_FAILURE() << "bad test arguments: " << args.error();
        return {};
    }
    return settle_service_body(app, std::move(name), shell::InvokeBody{std::move(*args)});
}

// With a raw byte body.
inline ServiceOutcome settle_service_bytes(const shell::AppHandle& app, std::string name, shell::Bytes bytes) {
    return settle_service_body(app, std::move(name), shell::InvokeBody{std::move(bytes)});
}

// The outcome as the page sees a JSON answer or a rejection.
inline CallOutcome call_service_body(const shell::AppHandle& app, std::string name, shell::InvokeBody body) {
    auto s = settle_service_body(app, std::move(name), std::move(body));
    return CallOutcome{s.ok(), s.ok() ? s.text : "", s.ok() ? "" : s.text};
}

inline CallOutcome call_service(const shell::AppHandle& app, std::string name, std::string_view json_args = "{}") {
    return call_service_body(app, std::move(name), shell::InvokeBody{shell::json::parse(json_args).value()});
}

// What a case expects: the answer's JSON text, or the rejection's text.
struct Expected {
    bool resolved;
    std::string text;
};
inline Expected answer(std::string json) { return {true, std::move(json)}; }
inline Expected refusal(std::string error) { return {false, std::move(error)}; }

inline bool operator==(const CallOutcome& got, const Expected& want) {
    return got.resolved == want.resolved && (got.resolved ? got.json : got.error) == want.text;
}

inline std::ostream& operator<<(std::ostream& os, const CallOutcome& got) {
    return os << (got.resolved ? "resolved " + got.json : "rejected " + got.error);
}
inline std::ostream& operator<<(std::ostream& os, const Expected& want) {
    return os << (want.resolved ? "resolved " : "rejected ") << want.text;
}

} // namespace testing_support

namespace service_test {

using testing_support::call_service;
using testing_support::run_loop_until;

// "ok <json>" or "error <text>", for tables of calls.
inline std::string outcome_text(const testing_support::CallOutcome& o) {
    return o.resolved ? "ok " + o.json : "error " + o.error;
}

// The outcome_text of a call refused for one of its arguments.
inline std::string refused(std::string_view key, std::string_view command, std::string_view reason) {
    return "error " + shell::services::invalid_args(key, command, reason);
}

using testing_support::answer;
using testing_support::call_service_body;
using testing_support::Expected;

// What a case expects of a call that is refused.
inline Expected error(std::string text) { return testing_support::refusal(std::move(text)); }

} // namespace service_test
