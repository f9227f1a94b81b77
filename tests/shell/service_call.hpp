#pragma once
// A service command called the way the shell calls it for a page, from the
// window "main", without a display: the binding looked up by key and run
// where it says; the outcome as the page would see it.
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"
#include "support/support.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace testing_support {

inline CallOutcome call_service_body(const shell::AppHandle& app, std::string name, shell::InvokeBody body) {
    const auto* binding = shell::services::find_binding(name);
    if (!binding) return CallOutcome{false, {}, "no binding for " + name};
    // The test's thread takes the UI thread's part.
    shell::gtk::become_ui_thread();
    auto promise = std::make_shared<std::promise<CallOutcome>>();
    auto future = promise->get_future();
    auto settled = std::make_shared<std::atomic<int>>(0);
    shell::Invoke invoke{std::move(name), std::move(body), app, shell::Window{app, "main"}, {}};
    invoke.responder.settle = [promise, settled](shell::Settlement s) {
        if (settled->fetch_add(1) != 0) return; // a second settlement: the count below shows it
        const bool resolved = s.kind != shell::Settlement::Kind::error;
        promise->set_value(CallOutcome{resolved, resolved ? s.text : "", resolved ? "" : s.text});
    };
    shell::services::run(*binding,
                         shell::services::Call{std::move(invoke), "http://127.0.0.1:50872/login", "token", true});
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return CallOutcome{false, {}, "the call never settled"};
    auto out = future.get();
    if (settled->load() != 1) return CallOutcome{false, {}, "the call was settled more than once"};
    return out;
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
