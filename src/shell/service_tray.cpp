// The tray service's page commands: trays the page makes, as further
// StatusNotifierItems beside the program's own (gtk_tray.hpp), with menus
// of the menu service (gtk_menu.hpp). A tray lives as long as its resource
// id: closing the id takes it off the bus.
#include "shell/diag.hpp"
#include "shell/gtk_menu.hpp"
#include "shell/gtk_tray_menu.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"
#include "shell/tray_icon.hpp"

#include <fmt/format.h>

namespace shell::services {
namespace {

constexpr std::string_view tray_kind = "tray";
// Each tray holds a bus connection of its own.
constexpr std::size_t max_page_trays = 32;
constexpr std::size_t max_path_bytes = 4096;
// The host's activation of a page's tray icon.
constexpr std::string_view activate_event = "tray://activate";

struct PageTray {
    std::string id;
    resources::Id rid = 0;
    tray::ItemHandle item;
    menu::NodePtr menu;
    menu::Watch watch;             // follows the menu's changes
    bool icon_as_template = false; // kept: only macOS draws template icons
    std::string temp_dir_path;     // kept: icons travel over the bus, never through files
};

resources::Table& table_of(const Call& call) { return call.invoke.app.core->services->resources; }

std::vector<std::shared_ptr<PageTray>> page_trays(resources::Table& table) {
    std::vector<std::shared_ptr<PageTray>> out;
    std::lock_guard lock(table.mutex);
    for (const auto& [rid, entry] : table.entries)
        if (entry.type == typeid(PageTray)) out.push_back(std::static_pointer_cast<PageTray>(entry.object));
    return out;
}

std::shared_ptr<PageTray> tray_with_id(resources::Table& table, std::string_view id) {
    for (auto& t : page_trays(table))
        if (t->id == id) return t;
    return nullptr;
}

base::Result<std::shared_ptr<PageTray>> tray_arg(const Call& call) {
    return resources::get<PageTray>(table_of(call), TRY(arg_u64(call.invoke, "rid")), tray_kind);
}

// The menu under the key; none for an absent key or null.
base::Result<menu::NodePtr> menu_arg(const Call& call) {
    const json::Value* v = TRY(arg_value(call.invoke, "menu", false));
    if (!v || v->is_null()) return nullptr;
    return menu::lookup(table_of(call), TRY(arg_u64(call.invoke, "menu")), menu::Wanted::menu);
}

std::vector<tray::MenuEntry> entries(const menu::NodePtr& menu) {
    return menu ? menu::entries_of(*menu) : std::vector<tray::MenuEntry>{};
}

// Shows the menu and follows its changes from now on.
void follow_menu(const std::shared_ptr<PageTray>& t, menu::NodePtr menu) {
    t->menu = std::move(menu);
    t->watch = {};
    if (!t->menu) return;
    t->watch = menu::watch(t->menu, [weak = std::weak_ptr<PageTray>(t)] {
        auto t = weak.lock();
        if (!t || !t->item) return;
        if (auto shown = tray::set_menu(*t->item, entries(t->menu)); !shown)
            diag::warn(diag::lib, "tray {}: the menu's change is not shown: {}", t->id, shown.error());
    });
}

tray::Callbacks callbacks(const std::weak_ptr<AppCore>& weak_app, const std::weak_ptr<PageTray>& weak_tray) {
    auto activation = [weak_app, weak_tray](std::string_view kind) {
        return [weak_app, weak_tray, kind](int x, int y) {
            auto core = weak_app.lock();
            auto t = weak_tray.lock();
            if (!core || !t) return;
            (void)shell::emit(AppHandle{core}, activate_event,
                              fmt::format("{{\"id\":{},\"rid\":{},\"kind\":\"{}\",\"x\":{},\"y\":{}}}",
                                          json::quote(t->id), t->rid, kind, x, y));
        };
    };
    return {
        .activate = activation("activate"),
        .secondary_activate = activation("secondaryActivate"),
        .menu_choice =
            [weak_app, weak_tray](const std::string& entry) {
                auto core = weak_app.lock();
                auto t = weak_tray.lock();
                if (!core || !t || !t->menu) return;
                menu::NodePtr shown = t->menu; // the choice may give the tray another menu
                menu::choose(AppHandle{core}, *shown, entry, menu::Place{.window = {}, .tray = t->id});
            },
    };
}

std::string description(const PageTray& t) { return fmt::format("{{\"rid\":{},\"id\":{}}}", t.rid, json::quote(t.id)); }

// ---- commands ------------------------------------------------------------------------

Answer new_tray(const Call& call) {
    const auto& invoke = call.invoke;
    auto& table = table_of(call);
    const auto id = TRY(arg_optional_text(invoke, "id", tray::detail::max_id_bytes)).value_or("");
    tray::ItemSpec spec{
        .id = id.empty() ? "0" : id, // the resource id stands in for a missing one, below
        .icon_png = TRY(icon_arg(invoke, "icon", tray::max_icon_bytes)),
        .tooltip = TRY(arg_optional_text(invoke, "tooltip", tray::detail::max_text_bytes)).value_or(""),
        .title = TRY(arg_optional_text(invoke, "title", tray::detail::max_text_bytes)).value_or(""),
    };
    menu::NodePtr menu = TRY(menu_arg(call));
    spec.menu = entries(menu);
    TRY(tray::check_item(spec));
    if (page_trays(table).size() >= max_page_trays)
        return base::fail(fmt::format("there are {} trays already; remove one first", max_page_trays));
    if (!id.empty() && tray_with_id(table, id))
        return base::fail("there is a tray with the id " + json::debug_quote(id) + " already");

    auto t = std::make_shared<PageTray>();
    const resources::Id rid = TRY(resources::add(table, t, tray_kind));
    // The default id may be one the page gave another tray.
    const std::string default_id = std::to_string(rid);
    if (id.empty() && tray_with_id(table, default_id)) {
        (void)resources::close(table, rid);
        return base::fail("there is a tray with the id " + json::debug_quote(default_id) + " already");
    }
    t->rid = rid;
    t->id = id.empty() ? default_id : id;
    spec.id = t->id;
    spec.callbacks = callbacks(invoke.app.core, t);
    auto item = tray::create_item(std::move(spec));
    if (!item) {
        (void)resources::close(table, t->rid);
        return base::fail(item.error());
    }
    t->item = std::move(*item);
    follow_menu(t, std::move(menu));
    return json_answer(description(*t));
}

Answer get_by_id(const Call& call) {
    const auto id = TRY(arg_text(call.invoke, "id", tray::detail::max_id_bytes));
    auto t = tray_with_id(table_of(call), id);
    return t ? json_answer(description(*t)) : null_answer();
}

Answer remove_by_id(const Call& call) {
    const auto id = TRY(arg_text(call.invoke, "id", tray::detail::max_id_bytes));
    auto t = tray_with_id(table_of(call), id);
    if (!t) return base::fail("no tray has the id " + json::debug_quote(id));
    TRY(resources::close(table_of(call), t->rid));
    return null_answer(); // the tray leaves the bus with the last hold on it, here
}

Answer set_icon(const Call& call) {
    auto t = TRY(tray_arg(call));
    TRY(tray::set_icon(*t->item, TRY(icon_arg(call.invoke, "icon", tray::max_icon_bytes))));
    return null_answer();
}

Answer set_icon_with_as_template(const Call& call) {
    auto t = TRY(tray_arg(call));
    const bool as_template = TRY(arg_bool(call.invoke, "asTemplate"));
    TRY(tray::set_icon(*t->item, TRY(icon_arg(call.invoke, "icon", tray::max_icon_bytes))));
    t->icon_as_template = as_template;
    return null_answer();
}

Answer set_icon_as_template(const Call& call) {
    auto t = TRY(tray_arg(call));
    t->icon_as_template = TRY(arg_bool(call.invoke, "asTemplate"));
    return null_answer();
}

Answer set_menu(const Call& call) {
    auto t = TRY(tray_arg(call));
    menu::NodePtr menu = TRY(menu_arg(call));
    TRY(tray::set_menu(*t->item, entries(menu)));
    follow_menu(t, std::move(menu));
    return null_answer();
}

Answer set_tooltip(const Call& call) {
    auto t = TRY(tray_arg(call));
    auto tooltip = TRY(arg_optional_text(call.invoke, "tooltip", tray::detail::max_text_bytes));
    TRY(tray::set_tooltip(*t->item, tooltip.value_or("")));
    return null_answer();
}

Answer set_title(const Call& call) {
    auto t = TRY(tray_arg(call));
    auto title = TRY(arg_optional_text(call.invoke, "title", tray::detail::max_text_bytes));
    TRY(tray::set_title(*t->item, title.value_or("")));
    return null_answer();
}

Answer set_visible(const Call& call) {
    auto t = TRY(tray_arg(call));
    tray::set_visible(*t->item, TRY(arg_bool(call.invoke, "visible")));
    return null_answer();
}

Answer set_show_menu_on_left_click(const Call& call) {
    auto t = TRY(tray_arg(call));
    tray::set_item_is_menu(*t->item, TRY(arg_bool(call.invoke, "onLeftClick")));
    return null_answer();
}

Answer set_temp_dir_path(const Call& call) {
    auto t = TRY(tray_arg(call));
    t->temp_dir_path = TRY(arg_optional_text(call.invoke, "path", max_path_bytes)).value_or("");
    return null_answer();
}

constexpr Binding bindings[] = {
    {"plugin:tray|get_by_id", RunOn::ui_thread, get_by_id},
    {"plugin:tray|new", RunOn::ui_thread, new_tray},
    {"plugin:tray|remove_by_id", RunOn::ui_thread, remove_by_id},
    {"plugin:tray|set_icon", RunOn::ui_thread, set_icon},
    {"plugin:tray|set_icon_as_template", RunOn::ui_thread, set_icon_as_template},
    {"plugin:tray|set_icon_with_as_template", RunOn::ui_thread, set_icon_with_as_template},
    {"plugin:tray|set_menu", RunOn::ui_thread, set_menu},
    {"plugin:tray|set_show_menu_on_left_click", RunOn::ui_thread, set_show_menu_on_left_click},
    {"plugin:tray|set_temp_dir_path", RunOn::ui_thread, set_temp_dir_path},
    {"plugin:tray|set_title", RunOn::ui_thread, set_title},
    {"plugin:tray|set_tooltip", RunOn::ui_thread, set_tooltip},
    {"plugin:tray|set_visible", RunOn::ui_thread, set_visible},
};

} // namespace

std::span<const Binding> tray_bindings() { return bindings; }

} // namespace shell::services
