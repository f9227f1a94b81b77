// The menu service's page commands: menus and their items as resource ids,
// changed in place, shown as a context menu or as a window's menu
// (gtk_menu.hpp has the tree and its GTK side).
#include "shell/gtk_menu.hpp"
#include "shell/gtk_tray_menu.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"
#include "shell/tray_icon.hpp"

#include <fmt/format.h>

namespace shell::services {
namespace {

using menu::Kind;
using menu::NodePtr;

resources::Table& table_of(const Call& call) { return call.invoke.app.core->services->resources; }

base::Result<NodePtr> node_arg(const Call& call, menu::Wanted wanted, std::string_view key = "rid") {
    return menu::lookup(table_of(call), TRY(arg_u64(call.invoke, key)), wanted);
}

base::Result<std::vector<NodePtr>> items_arg(const Call& call) {
    const json::Value* v = TRY(arg_value(call.invoke, "items", true));
    if (!v->is_array())
        return base::fail(invalid_args("items", call.invoke.name,
                                       "invalid type: " + json::unexpected_text(*v) + ", expected a sequence"));
    if (v->array.size() > tray::max_menu_entries)
        return base::fail(
            invalid_args("items", call.invoke.name, fmt::format("more than {} items", tray::max_menu_entries)));
    std::vector<NodePtr> items;
    for (const auto& element : v->array) {
        auto rid = json::as_u64(element);
        if (!rid) return base::fail(invalid_args("items", call.invoke.name, rid.error()));
        NodePtr item = TRY(menu::lookup(table_of(call), *rid, menu::Wanted::item));
        items.push_back(std::move(item));
    }
    return items;
}

// The window the call names under "window", else the calling one.
base::Result<Window> window_arg(const Call& call) {
    const json::Value* v = TRY(arg_value(call.invoke, "window", false));
    if (!v || v->is_null()) return call.invoke.window;
    return arg_window(call.invoke, "window");
}

std::string description(const menu::Node& node) {
    return fmt::format("{{\"rid\":{},\"id\":{},\"kind\":{}}}", node.rid, json::quote(node.id),
                       json::quote(menu::kind_name(node.kind)));
}

// Gives the node (and the items under it that have none) a resource id; the
// page's id defaults to it. All or none.
base::Result<void> add_to_table(resources::Table& table, const NodePtr& node, std::vector<resources::Id>& added) {
    if (node->rid == 0) {
        auto rid = resources::add(table, node, menu::resource_kind(*node));
        if (!rid) {
            for (auto id : added) (void)resources::close(table, id);
            return std::unexpected(rid.error());
        }
        node->rid = *rid;
        added.push_back(*rid);
        if (node->id.empty()) node->id = std::to_string(*rid);
    }
    for (const auto& child : node->children) TRY(add_to_table(table, child, added));
    return {};
}

Answer new_answer(const Call& call, const NodePtr& node) {
    std::vector<resources::Id> added;
    TRY(add_to_table(table_of(call), node, added));
    return json_answer(fmt::format("{{\"rid\":{},\"id\":{}}}", node->rid, json::quote(node->id)));
}

// ---- commands ------------------------------------------------------------------------

Answer new_node(const Call& call) {
    const auto& invoke = call.invoke;
    const auto kind_text = TRY(arg_text(invoke, "kind", 32));
    const auto kind = menu::kind_named(kind_text);
    if (!kind)
        return base::fail(
            invalid_args("kind", invoke.name,
                         "unknown kind " + json::debug_quote(kind_text) +
                             "; one of \"menu\", \"normal\", \"check\", \"separator\", \"submenu\", \"predefined\""));
    menu::NodeSpec spec{.kind = *kind};
    if (*kind == Kind::predefined) {
        const auto item = TRY(arg_text(invoke, "item", 32));
        const auto predefined = menu::predefined_named(item);
        if (!predefined)
            return base::fail(invalid_args(
                "item", invoke.name,
                "unknown predefined item " + json::debug_quote(item) +
                    "; one of \"separator\", \"copy\", \"cut\", \"paste\", \"selectAll\", \"undo\", \"redo\", "
                    "\"minimize\", \"maximize\", \"fullscreen\", \"hide\", \"closeWindow\", \"quit\""));
        spec.predefined = *predefined;
    }
    spec.id = TRY(arg_optional_text(invoke, "id", tray::detail::max_id_bytes)).value_or("");
    spec.text = TRY(arg_optional_text(invoke, "text", tray::detail::max_label_bytes));
    spec.enabled = TRY(arg_optional_bool(invoke, "enabled"));
    spec.checked = TRY(arg_optional_bool(invoke, "checked"));
    spec.accelerator = TRY(arg_optional_text(invoke, "accelerator", menu::max_accelerator_bytes));
    spec.icon_png = TRY(icon_arg(invoke, "icon", tray::detail::max_entry_icon_bytes));
    NodePtr node = TRY(menu::make_node(std::move(spec)));
    if (const json::Value* items = TRY(arg_value(invoke, "items", false)); items && !items->is_null())
        TRY(menu::insert(node, 0, TRY(items_arg(call))));
    return new_answer(call, node);
}

Answer create_default(const Call& call) { return new_answer(call, menu::default_menu()); }

Answer append(const Call& call) {
    NodePtr container = TRY(node_arg(call, menu::Wanted::container));
    TRY(menu::insert(container, container->children.size(), TRY(items_arg(call))));
    return null_answer();
}

Answer prepend(const Call& call) {
    NodePtr container = TRY(node_arg(call, menu::Wanted::container));
    TRY(menu::insert(container, 0, TRY(items_arg(call))));
    return null_answer();
}

Answer insert(const Call& call) {
    NodePtr container = TRY(node_arg(call, menu::Wanted::container));
    const auto position = TRY(arg_u64(call.invoke, "position"));
    TRY(menu::insert(container, position, TRY(items_arg(call))));
    return null_answer();
}

Answer remove(const Call& call) {
    NodePtr container = TRY(node_arg(call, menu::Wanted::container));
    NodePtr item = TRY(node_arg(call, menu::Wanted::item, "item"));
    TRY(menu::remove(*container, *item));
    return null_answer();
}

Answer remove_at(const Call& call) {
    NodePtr container = TRY(node_arg(call, menu::Wanted::container));
    const auto position = TRY(arg_u64(call.invoke, "position"));
    NodePtr item = TRY(menu::remove_at(*container, position));
    return json_answer(description(*item));
}

Answer items(const Call& call) {
    NodePtr container = TRY(node_arg(call, menu::Wanted::container));
    std::string out = "[";
    for (const auto& child : container->children) {
        if (out.size() > 1) out += ',';
        out += description(*child);
    }
    return json_answer(out + "]");
}

Answer get(const Call& call) {
    NodePtr container = TRY(node_arg(call, menu::Wanted::container));
    const auto id = TRY(arg_text(call.invoke, "id", tray::detail::max_id_bytes));
    NodePtr found = menu::find(*container, id);
    return found ? json_answer(description(*found)) : null_answer();
}

Answer text(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    return json_answer(json::quote(TRY(menu::text_of(*item))));
}

Answer set_text(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    TRY(menu::set_text(*item, TRY(arg_text(call.invoke, "text", tray::detail::max_label_bytes))));
    return null_answer();
}

Answer is_enabled(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    return json_answer(TRY(menu::is_enabled(*item)) ? "true" : "false");
}

Answer set_enabled(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    TRY(menu::set_enabled(*item, TRY(arg_bool(call.invoke, "enabled"))));
    return null_answer();
}

Answer is_checked(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    return json_answer(TRY(menu::is_checked(*item)) ? "true" : "false");
}

Answer set_checked(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    TRY(menu::set_checked(*item, TRY(arg_bool(call.invoke, "checked"))));
    return null_answer();
}

Answer set_accelerator(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    TRY(menu::set_accelerator(*item, TRY(arg_optional_text(call.invoke, "accelerator", menu::max_accelerator_bytes))));
    return null_answer();
}

Answer set_icon(const Call& call) {
    NodePtr item = TRY(node_arg(call, menu::Wanted::item));
    TRY(menu::set_icon(*item, TRY(icon_arg(call.invoke, "icon", tray::detail::max_entry_icon_bytes))));
    return null_answer();
}

Answer popup(const Call& call) {
    NodePtr menu = TRY(node_arg(call, menu::Wanted::menu));
    TRY(menu::popup(TRY(window_arg(call)), menu));
    return null_answer();
}

Answer set_as_window_menu(const Call& call) {
    NodePtr menu = TRY(node_arg(call, menu::Wanted::menu));
    TRY(menu::set_window_menu(TRY(window_arg(call)), menu));
    return null_answer();
}

// Linux has no application menu: the calling window's menu stands in for it.
Answer set_as_app_menu(const Call& call) {
    NodePtr menu = TRY(node_arg(call, menu::Wanted::menu));
    TRY(menu::set_window_menu(call.invoke.window, menu));
    return null_answer();
}

Answer macos_only(const Call& call) {
    TRY(node_arg(call, menu::Wanted::submenu));
    return base::fail(call.invoke.name + " is available on macOS only");
}

constexpr Binding bindings[] = {
    {"plugin:menu|append", RunOn::ui_thread, append},
    {"plugin:menu|create_default", RunOn::ui_thread, create_default},
    {"plugin:menu|get", RunOn::ui_thread, get},
    {"plugin:menu|insert", RunOn::ui_thread, insert},
    {"plugin:menu|is_checked", RunOn::ui_thread, is_checked},
    {"plugin:menu|is_enabled", RunOn::ui_thread, is_enabled},
    {"plugin:menu|items", RunOn::ui_thread, items},
    {"plugin:menu|new", RunOn::ui_thread, new_node},
    {"plugin:menu|popup", RunOn::ui_thread, popup},
    {"plugin:menu|prepend", RunOn::ui_thread, prepend},
    {"plugin:menu|remove", RunOn::ui_thread, remove},
    {"plugin:menu|remove_at", RunOn::ui_thread, remove_at},
    {"plugin:menu|set_accelerator", RunOn::ui_thread, set_accelerator},
    {"plugin:menu|set_as_app_menu", RunOn::ui_thread, set_as_app_menu},
    {"plugin:menu|set_as_help_menu_for_nsapp", RunOn::ui_thread, macos_only},
    {"plugin:menu|set_as_window_menu", RunOn::ui_thread, set_as_window_menu},
    {"plugin:menu|set_as_windows_menu_for_nsapp", RunOn::ui_thread, macos_only},
    {"plugin:menu|set_checked", RunOn::ui_thread, set_checked},
    {"plugin:menu|set_enabled", RunOn::ui_thread, set_enabled},
    {"plugin:menu|set_icon", RunOn::ui_thread, set_icon},
    {"plugin:menu|set_text", RunOn::ui_thread, set_text},
    {"plugin:menu|text", RunOn::ui_thread, text},
};

} // namespace

std::span<const Binding> menu_bindings() { return bindings; }

} // namespace shell::services
