#include "shell/service_commands.hpp"

#include "base/fatal.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace shell::services {
namespace {

// Every service's table. A new service file adds its table here.
constexpr std::array tables = {
    app_bindings,     autostart_bindings, deep_link_bindings,    dialog_bindings,       event_bindings,
    fs_bindings,      image_bindings,     menu_bindings,         notification_bindings, path_bindings,
    process_bindings, resources_bindings, shell_bindings,        tray_bindings,         updater_bindings,
    webview_bindings, window_bindings,    window_state_bindings,
};

std::vector<Binding> sorted_bindings() {
    std::vector<Binding> all;
    for (auto table : tables) {
        auto bindings = table();
        all.insert(all.end(), bindings.begin(), bindings.end());
    }
    std::sort(all.begin(), all.end(), [](const Binding& a, const Binding& b) { return a.key < b.key; });
    auto twice =
        std::adjacent_find(all.begin(), all.end(), [](const Binding& a, const Binding& b) { return a.key == b.key; });
    if (twice != all.end()) base::die(fmt::format("the service command {} is bound twice", twice->key));
    return all;
}

void answer_now(Answer (*handler)(const Call&), const Call& call) { settle(call.invoke.responder, handler(call)); }

} // namespace

void settle(const Responder& responder, Answer answer) {
    if (!answer) return responder.reject(answer.error());
    if (auto* bytes = std::get_if<Bytes>(&*answer)) return responder.resolve_bytes(std::move(*bytes));
    responder.resolve(std::get<std::string>(std::move(*answer)));
}

std::span<const Binding> all_bindings() {
    static const std::vector<Binding> all = sorted_bindings();
    return all;
}

const Binding* find_binding(std::string_view key) {
    auto all = all_bindings();
    auto it =
        std::lower_bound(all.begin(), all.end(), key, [](const Binding& b, std::string_view k) { return b.key < k; });
    return it != all.end() && it->key == key ? &*it : nullptr;
}

void run(const Binding& binding, Call call) {
    auto work = [handler = binding.handler](Call c) {
        if (auto* now = std::get_if<Answer (*)(const Call&)>(&handler)) return answer_now(*now, c);
        std::get<void (*)(Call)>(handler)(std::move(c));
    };
    if (binding.run_on == RunOn::ui_thread) {
        gtk::post_to_ui([work, call = std::move(call)]() mutable { work(std::move(call)); });
        return;
    }
    auto shared = std::make_shared<Call>(std::move(call));
    if (binding.run_on == RunOn::blocking) return rt::spawn_blocking([work, shared] { work(std::move(*shared)); });
    rt::spawn([work, shared] { work(std::move(*shared)); });
}

// ---- arguments -----------------------------------------------------------------------

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

base::Result<const json::Value*> arg_value(const Invoke& invoke, std::string_view key, bool required) {
    if (invoke.body.is_bytes())
        return base::fail(
            invalid_args(key, invoke.name,
                         fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                     invoke.name, key)));
    const json::Value* found = nullptr;
    if (const json::Value* body = invoke.body.object(); body && body->is_object())
        for (const auto& m : body->object)
            if (m.key == key) found = &m.value;
    if (!found && required)
        return base::fail(
            invalid_args(key, invoke.name, fmt::format("command {} missing required key {}", invoke.name, key)));
    return found;
}

base::Result<std::string> arg_text(const Invoke& invoke, std::string_view key, std::size_t max_bytes) {
    const json::Value* v = TRY(arg_value(invoke, key, true));
    if (v->is_string() && v->string.size() > max_bytes)
        return base::fail(invalid_args(key, invoke.name, fmt::format("a text longer than {} bytes", max_bytes)));
    auto text = json::as_string(*v);
    if (!text) return base::fail(invalid_args(key, invoke.name, text.error()));
    return std::move(*text);
}

base::Result<std::optional<std::string>> arg_optional_text(const Invoke& invoke, std::string_view key,
                                                           std::size_t max_bytes) {
    const json::Value* v = TRY(arg_value(invoke, key, false));
    if (!v || v->is_null()) return std::optional<std::string>();
    return TRY(arg_text(invoke, key, max_bytes));
}

base::Result<std::vector<std::string>> arg_texts(const Invoke& invoke, std::string_view key, std::size_t max_count,
                                                 std::size_t max_bytes) {
    const json::Value* v = TRY(arg_value(invoke, key, true));
    if (!v->is_array())
        return base::fail(invalid_args(
            key, invoke.name, fmt::format("invalid type: {}, expected a sequence", json::unexpected_text(*v))));
    if (v->array.size() > max_count)
        return base::fail(invalid_args(key, invoke.name, fmt::format("more than {} texts", max_count)));
    std::vector<std::string> texts;
    texts.reserve(v->array.size());
    for (const auto& item : v->array) {
        if (item.is_string() && item.string.size() > max_bytes)
            return base::fail(invalid_args(key, invoke.name, fmt::format("a text longer than {} bytes", max_bytes)));
        auto text = json::as_string(item);
        if (!text) return base::fail(invalid_args(key, invoke.name, text.error()));
        texts.push_back(std::move(*text));
    }
    return texts;
}

base::Result<std::uint64_t> arg_u64(const Invoke& invoke, std::string_view key) {
    const json::Value* v = TRY(arg_value(invoke, key, true));
    auto n = json::as_u64(*v);
    if (!n) return base::fail(invalid_args(key, invoke.name, n.error()));
    return *n;
}

base::Result<bool> arg_bool(const Invoke& invoke, std::string_view key) {
    const json::Value* v = TRY(arg_value(invoke, key, true));
    auto b = json::as_bool(*v);
    if (!b) return base::fail(invalid_args(key, invoke.name, b.error()));
    return *b;
}

base::Result<bool> arg_bool(const Invoke& invoke, std::string_view key, bool absent) {
    return TRY(arg_optional_bool(invoke, key)).value_or(absent);
}

base::Result<double> arg_f64(const Invoke& invoke, std::string_view key) {
    const json::Value* v = TRY(arg_value(invoke, key, true));
    switch (v->kind) {
    case json::Value::Kind::unsigned_int: return static_cast<double>(v->unsigned_int);
    case json::Value::Kind::negative_int: return static_cast<double>(v->negative_int);
    case json::Value::Kind::floating:
        if (std::isfinite(v->floating)) return v->floating;
        break;
    default: break;
    }
    return base::fail(
        invalid_args(key, invoke.name, fmt::format("invalid type: {}, expected f64", json::unexpected_text(*v))));
}

base::Result<std::optional<bool>> arg_optional_bool(const Invoke& invoke, std::string_view key) {
    const json::Value* v = TRY(arg_value(invoke, key, false));
    if (!v || v->is_null()) return std::nullopt;
    return TRY(arg_bool(invoke, key));
}

base::Result<Bytes> arg_byte_array(const json::Value& value, std::string_view key, std::string_view command,
                                   std::size_t max_bytes) {
    if (!value.is_array())
        return base::fail(invalid_args(
            key, command, "invalid type: " + json::unexpected_text(value) + ", expected an array of bytes"));
    if (value.array.size() > max_bytes)
        return base::fail(invalid_args(key, command, fmt::format("more than {} bytes", max_bytes)));
    Bytes out;
    out.reserve(value.array.size());
    for (const auto& element : value.array) {
        auto n = json::as_u64(element);
        if (!n || *n > 255)
            return base::fail(invalid_args(
                key, command, "invalid value: " + json::unexpected_text(element) + ", expected a byte from 0 to 255"));
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

base::Result<Window> arg_window(const Invoke& invoke, std::string_view key) {
    auto label = TRY(arg_text(invoke, key, max_label_bytes));
    auto window = get_window(invoke.app, label);
    if (!window) return base::fail(invalid_args(key, invoke.name, "no window is labelled " + json::debug_quote(label)));
    return std::move(*window);
}

base::Result<Window> arg_window_or_caller(const Invoke& invoke, std::string_view key) {
    const json::Value* v = TRY(arg_value(invoke, key, false));
    if (v && !v->is_null()) return arg_window(invoke, key);
    auto window = get_window(invoke.app, invoke.window.label);
    if (!window)
        return base::fail(
            invalid_args(key, invoke.name, "no window is labelled " + json::debug_quote(invoke.window.label)));
    return std::move(*window);
}

// ---- a service's own state ----------------------------------------------------------

namespace {

struct StateSlot {
    std::weak_ptr<AppCore> app;
    std::type_index type;
    std::shared_ptr<void> state;
};

bool same_app(const std::weak_ptr<AppCore>& a, const std::shared_ptr<AppCore>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

std::shared_ptr<void> app_state(const AppHandle& app, std::type_index type, std::shared_ptr<void> (*make)()) {
    static std::mutex mutex;
    static std::vector<StateSlot> slots;
    std::vector<std::shared_ptr<void>> released; // let go after the lock: a state's end may take time
    std::lock_guard lock(mutex);
    for (auto it = slots.begin(); it != slots.end();) {
        if (!it->app.expired()) {
            ++it;
            continue;
        }
        released.push_back(std::move(it->state));
        it = slots.erase(it);
    }
    for (const auto& slot : slots)
        if (slot.type == type && same_app(slot.app, app.core)) return slot.state;
    slots.push_back(StateSlot{app.core, type, make()});
    return slots.back().state;
}

} // namespace shell::services
