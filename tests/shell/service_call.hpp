#pragma once
// Calls a service command through the registry as the bridge does, from the
// window "main" of the test's application, with the test's thread as the UI
// thread: a UI-thread command has settled when the call returns.
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace service_test {

struct Outcome {
    bool ok = false;
    std::string text; // the answer's JSON text, or the error text
    bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.ok ? "answer " : "error ") << o.text;
}

inline Outcome call(const shell::AppHandle& app, const std::string& name, shell::InvokeBody body) {
    shell::gtk::become_ui_thread();
    const auto* binding = shell::services::find_binding(name);
    if (!binding) return {false, "no binding for " + name};
    Outcome out{false, "never settled"};
    shell::Invoke invoke{name, std::move(body), app, shell::Window{app, "main"}, {}};
    invoke.responder.settle = [&out](shell::Settlement s) {
        out = {s.kind != shell::Settlement::Kind::error, std::move(s.text)};
    };
    shell::services::run(*binding,
                         shell::services::Call{std::move(invoke), "http://127.0.0.1:50872/login", "token", true});
    return out;
}

inline Outcome call(const shell::AppHandle& app, const std::string& name, std::string_view json_args) {
    auto args = shell::json::parse(json_args);
    if (!args) return {false, "bad test arguments: " + args.error()};
    return call(app, name, shell::InvokeBody{std::move(*args)});
}

inline Outcome answer(std::string json) { return {true, std::move(json)}; }
inline Outcome error(std::string text) { return {false, std::move(text)}; }

} // namespace service_test
