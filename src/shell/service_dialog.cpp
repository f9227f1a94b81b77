// The dialog service's page commands: message, open and save dialogs,
// attached to the calling window and modal to it. Each is presented on the UI
// thread and the call settles when the dialog ends; the UI thread never waits.
#include "base/unicode.hpp"
#include "shell/gtk_dialog.hpp"
#include "shell/service_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace shell::services {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_message_bytes = 64 * 1024;
constexpr std::size_t max_title_bytes = 1024;
constexpr std::size_t max_buttons = 4;
constexpr std::size_t max_button_bytes = 256;
constexpr std::size_t max_filters = 16;
constexpr std::size_t max_filter_name_bytes = 256;
constexpr std::size_t max_extensions = 32;
constexpr std::size_t max_extension_bytes = 32;
constexpr std::size_t max_path_bytes = 4096;
// Page dialogs open at once, across windows: a page cannot bury the screen.
constexpr int max_open_dialogs = 16;
int open_dialogs = 0; // on the UI thread

struct Preset {
    std::string_view name;
    std::vector<std::string> labels; // empty: the toolkit's OK
};

const std::array<Preset, 3>& presets() {
    static const std::array<Preset, 3> all = {{
        {"ok", {}},
        {"okCancel", {"Cancel", "OK"}},
        {"yesNo", {"No", "Yes"}},
    }};
    return all;
}

std::unexpected<std::string> bad(const Call& call, std::string_view key, std::string_view reason) {
    return base::fail(invalid_args(key, call.invoke.name, reason));
}

// A text inside an argument's value.
base::Result<std::string> text_in(const Call& call, std::string_view key, const json::Value& v, std::size_t max) {
    auto text = json::as_string(v);
    if (!text) return bad(call, key, text.error());
    if (text->size() > max) return bad(call, key, fmt::format("a text longer than {} bytes", max));
    return std::move(*text);
}

base::Result<dialog::Kind> kind_arg(const Call& call) {
    auto kind = TRY(arg_optional_text(call.invoke, "kind", 16));
    if (!kind || *kind == "info") return dialog::Kind::info;
    if (*kind == "warning") return dialog::Kind::warning;
    if (*kind == "error") return dialog::Kind::error;
    return bad(call, "kind", fmt::format("unknown kind {}, expected info, warning or error", json::debug_quote(*kind)));
}

// A preset's name, or the labels left to right.
base::Result<std::vector<std::string>> buttons_arg(const Call& call) {
    const json::Value* v = TRY(arg_value(call.invoke, "buttons", false));
    if (!v || v->is_null()) return std::vector<std::string>{};
    if (v->is_string()) {
        for (const auto& p : presets())
            if (p.name == v->string) return p.labels;
        return bad(call, "buttons",
                   fmt::format("unknown buttons {}, expected ok, okCancel, yesNo or a list of labels",
                               json::debug_quote(v->string)));
    }
    if (!v->is_array() || v->array.empty() || v->array.size() > max_buttons)
        return bad(call, "buttons",
                   fmt::format("expected ok, okCancel, yesNo or a list of 1 to {} labels", max_buttons));
    std::vector<std::string> labels;
    for (const auto& label : v->array) {
        labels.push_back(TRY(text_in(call, "buttons", label, max_button_bytes)));
        if (labels.back().empty()) return bad(call, "buttons", "a button label is empty");
    }
    return labels;
}

std::string title_or(const Call& call, std::optional<std::string> title, std::string_view fallback) {
    if (title) return std::move(*title);
    return fallback.empty() ? std::string(call.invoke.app.settings().product_name) : std::string(fallback);
}

bool extension_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == '+';
}

base::Result<dialog::FileFilter> filter_in(const Call& call, const json::Value& v) {
    if (!v.is_object()) return bad(call, "filters", "a filter is an object with a name and extensions");
    dialog::FileFilter filter;
    const json::Value* extensions = nullptr;
    for (const auto& m : v.object) {
        if (m.key == "name") filter.name = TRY(text_in(call, "filters", m.value, max_filter_name_bytes));
        else if (m.key == "extensions") extensions = &m.value;
    }
    if (!extensions || !extensions->is_array() || extensions->array.empty() ||
        extensions->array.size() > max_extensions)
        return bad(call, "filters", fmt::format("a filter has 1 to {} extensions", max_extensions));
    for (const auto& e : extensions->array) {
        auto text = text_in(call, "filters", e, max_extension_bytes);
        if (!text) return std::unexpected(text.error());
        std::string extension = text->starts_with('.') ? text->substr(1) : *text;
        if (extension != "*" && (extension.empty() || !std::ranges::all_of(extension, extension_char)))
            return bad(call, "filters",
                       fmt::format("the extension {} is not letters, digits, \".\", \"-\", \"_\" and \"+\" (or \"*\" "
                                   "for any)",
                                   json::debug_quote(extension)));
        filter.extensions.push_back(std::move(extension));
    }
    if (filter.name.empty()) filter.name = "*." + filter.extensions.front();
    return filter;
}

base::Result<std::vector<dialog::FileFilter>> filters_arg(const Call& call) {
    const json::Value* v = TRY(arg_value(call.invoke, "filters", false));
    if (!v || v->is_null()) return std::vector<dialog::FileFilter>{};
    if (!v->is_array() || v->array.size() > max_filters)
        return bad(call, "filters", fmt::format("expected a list of at most {} filters", max_filters));
    std::vector<dialog::FileFilter> filters;
    for (const auto& f : v->array) filters.push_back(TRY(filter_in(call, f)));
    return filters;
}

// defaultPath: a folder to start in, or a file (the dialog starts in its
// folder; a save dialog suggests its name).
base::Result<void> default_path_arg(const Call& call, dialog::FileRequest& r) {
    auto text = TRY(arg_optional_text(call.invoke, "defaultPath", max_path_bytes));
    if (!text) return {};
    const fs::path path(*text);
    if (!path.is_absolute()) return bad(call, "defaultPath", "not an absolute path");
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        r.folder = path;
        return {};
    }
    if (fs::is_directory(path.parent_path(), ec)) r.folder = path.parent_path();
    if (r.pick == dialog::Pick::save) r.file_name = path.filename().string();
    return {};
}

// The page gets paths as text: a name that is not UTF-8 would come back as
// another path, so it is refused rather than mended.
base::Result<std::string> path_json(const fs::path& path) {
    if (!::text::is_utf8(path.native()))
        return base::fail("the chosen path " + ::text::path_text(path) + " is not valid UTF-8");
    return json::quote(path.native());
}

Answer files_answer(const dialog::FilesAnswer& chosen, bool as_list) {
    if (!chosen) return null_answer();
    if (!as_list) return json_answer(TRY(path_json(chosen->front())));
    std::string out = "[";
    for (const auto& path : *chosen) {
        if (out.size() > 1) out += ',';
        out += TRY(path_json(path));
    }
    return json_answer(out + "]");
}

// Counts the dialog while it is open and settles the call when it ends.
template <class Chosen>
std::function<void(Chosen)> settle_when_answered(const Call& call, std::function<Answer(const Chosen&)> answer) {
    ++open_dialogs;
    return [responder = call.invoke.responder, answer = std::move(answer)](Chosen chosen) {
        --open_dialogs;
        settle(responder, answer(chosen));
    };
}

base::Result<void> room_for_a_dialog() {
    if (open_dialogs >= max_open_dialogs)
        return base::fail(fmt::format("{} dialogs are open already; answer one first", max_open_dialogs));
    return {};
}

base::Result<void> present_message(const Call& call) {
    dialog::Message m;
    m.text = TRY(arg_text(call.invoke, "message", max_message_bytes));
    m.title = title_or(call, TRY(arg_optional_text(call.invoke, "title", max_title_bytes)), {});
    m.kind = TRY(kind_arg(call));
    m.buttons = TRY(buttons_arg(call));
    TRY(room_for_a_dialog());
    auto answered = settle_when_answered<dialog::MessageAnswer>(call, [](const dialog::MessageAnswer& chosen) {
        return chosen ? json_answer(json::quote(*chosen)) : null_answer();
    });
    auto shown = dialog::present_message(call.invoke.app, call.invoke.window.label, std::move(m), answered);
    if (!shown) --open_dialogs; // `answered` never runs
    return shown;
}

base::Result<void> present_files(const Call& call, dialog::Pick pick) {
    dialog::FileRequest r;
    r.pick = pick;
    if (pick != dialog::Pick::save) {
        if (TRY(arg_bool(call.invoke, "directory", false))) r.pick = dialog::Pick::folders;
        r.multiple = TRY(arg_bool(call.invoke, "multiple", false));
    }
    const std::string_view fallback = r.pick == dialog::Pick::save      ? "Save File"
                                      : r.pick == dialog::Pick::folders ? "Open Folder"
                                                                        : "Open File";
    r.title = title_or(call, TRY(arg_optional_text(call.invoke, "title", max_title_bytes)), fallback);
    r.filters = TRY(filters_arg(call));
    TRY(default_path_arg(call, r));
    TRY(room_for_a_dialog());
    auto answered = settle_when_answered<dialog::FilesAnswer>(
        call, [as_list = r.multiple](const dialog::FilesAnswer& chosen) { return files_answer(chosen, as_list); });
    auto shown = dialog::present_files(call.invoke.app, call.invoke.window.label, std::move(r), answered);
    if (!shown) --open_dialogs;
    return shown;
}

void message_command(Call call) {
    if (auto shown = present_message(call); !shown) call.invoke.responder.reject(shown.error());
}

void open_command(Call call) {
    if (auto shown = present_files(call, dialog::Pick::files); !shown) call.invoke.responder.reject(shown.error());
}

void save_command(Call call) {
    if (auto shown = present_files(call, dialog::Pick::save); !shown) call.invoke.responder.reject(shown.error());
}

constexpr Binding bindings[] = {
    {"plugin:dialog|message", RunOn::ui_thread, message_command},
    {"plugin:dialog|open", RunOn::ui_thread, open_command},
    {"plugin:dialog|save", RunOn::ui_thread, save_command},
};

} // namespace

std::span<const Binding> dialog_bindings() { return bindings; }

} // namespace shell::services
