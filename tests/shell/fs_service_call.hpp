#pragma once
// A page call of a service command, made the way the shell makes it (the
// binding found by its key, run where it says) from the window "main" of an
// application without windows, and waited for. Header-only, for the file and
// image services' tests.
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace testing_support {

struct ServiceOutcome {
    shell::Settlement::Kind kind = shell::Settlement::Kind::error;
    std::string text; // the answer's JSON text, or the error text
    shell::Bytes bytes;

    bool ok() const { return kind != shell::Settlement::Kind::error; }
};

inline ServiceOutcome call_service_body(const shell::AppHandle& app, std::string name, shell::InvokeBody body) {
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
    if (settled.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return {shell::Settlement::Kind::error, "the call never settled", {}};
    auto s = settled.get();
    return {s.kind, std::move(s.text), std::move(s.bytes)};
}

// With a JSON argument object.
inline ServiceOutcome call_service(const shell::AppHandle& app, std::string name, std::string_view json_args) {
    auto args = shell::json::parse(json_args);
    if (!args) {
        ADD_FAILURE() << "bad test arguments: " << args.error();
        return {};
    }
    return call_service_body(app, std::move(name), shell::InvokeBody{std::move(*args)});
}

// With a raw byte body.
inline ServiceOutcome call_service_bytes(const shell::AppHandle& app, std::string name, shell::Bytes bytes) {
    return call_service_body(app, std::move(name), shell::InvokeBody{std::move(bytes)});
}

} // namespace testing_support
