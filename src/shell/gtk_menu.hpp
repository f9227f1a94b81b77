#pragma once
// The menus pages build (plugin:menu) and where they are shown.
//
// A page's menu is a tree of nodes it names by resource id and changes in
// place. What is shown is the tree's snapshot as the tray's menu entries
// (gtk_tray.hpp): one bounded model of items with ids and kinds serves the
// GTK menus here (a context menu at the pointer, a window's menu bar) and the
// tray's D-Bus menus. Each entry's id is its node's resource id, which is
// never used twice, so a choice finds its node again whatever the page named
// its items.
//
// Everything here runs on the UI thread.
#include "shell/gtk_tray.hpp"
#include "shell/menu_accelerator.hpp"
#include "shell/resources.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::menu {

enum class Kind { menu, normal, check, separator, submenu, predefined };

// Items whose work the shell does itself.
enum class Predefined {
    none,
    separator,
    copy,
    cut,
    paste,
    select_all,
    undo,
    redo,
    minimize,
    maximize,
    fullscreen,
    hide,
    close_window,
    quit
};

// The page's names: "normal", "selectAll", ...
std::string_view kind_name(Kind kind);
std::optional<Kind> kind_named(std::string_view name);
std::string_view predefined_name(Predefined item);
std::optional<Predefined> predefined_named(std::string_view name);

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Watcher {
    std::uint64_t id = 0;
    std::function<void()> changed;
};

struct Node {
    Kind kind = Kind::normal;
    Predefined predefined = Predefined::none;
    std::string id;        // the page's name for it, reported when it is chosen
    resources::Id rid = 0; // the page's handle, once the resource table gave one
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::string> accelerator; // in the menu protocol's key names; empty: none
    Bytes icon_png;                       // empty: none
    std::vector<NodePtr> children;        // of a menu or a submenu
    std::weak_ptr<Node> parent;           // an item sits in one menu or submenu at a time
    std::vector<Watcher> watchers;        // who shows this menu: told after every change in it
};

// What the page asks a new node to be; the texts are checked by make_node.
struct NodeSpec {
    Kind kind = Kind::normal;
    Predefined predefined = Predefined::none;
    std::string id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<std::string> accelerator;
    Bytes icon_png;
};
base::Result<NodePtr> make_node(NodeSpec spec);

// "menu 3" or "menu item 7", for the page's error texts.
std::string describe(const Node& node);

// ---- the page's handles -------------------------------------------------------------
// A menu is in the resource table as kind "menu", each item as "menu item".
std::string_view resource_kind(const Node& node);
enum class Wanted {
    menu,      // a menu
    item,      // any item
    container, // a menu or a submenu
    submenu,
};
// The node `rid` names, refused with the resource table's texts when it is
// another kind of resource or node.
base::Result<NodePtr> lookup(resources::Table& table, resources::Id rid, Wanted wanted);

// ---- the tree ----------------------------------------------------------------------
// Puts free items into a menu or submenu at `at`, all or none: an item sits
// in one place at a time, a submenu never inside itself, and the tree stays
// within the tray's bounds (entries and depth).
base::Result<void> insert(const NodePtr& container, std::size_t at, const std::vector<NodePtr>& items);
base::Result<void> remove(Node& container, const Node& item);
base::Result<NodePtr> remove_at(Node& container, std::size_t at);
// The first item with the page's id, depth first through the submenus; null when none.
NodePtr find(const Node& container, std::string_view id);

// ---- the items' properties (each refused for a kind that has none) ----------------
base::Result<std::string> text_of(const Node& item);
base::Result<void> set_text(Node& item, std::string text);
base::Result<bool> is_enabled(const Node& item);
base::Result<void> set_enabled(Node& item, bool enabled);
base::Result<bool> is_checked(const Node& item);
base::Result<void> set_checked(Node& item, bool checked);
// Null takes the accelerator away.
base::Result<void> set_accelerator(Node& item, const std::optional<std::string>& accelerator);
// Empty takes the icon away.
base::Result<void> set_icon(Node& item, Bytes png);

// ---- showing ------------------------------------------------------------------------
// The menu as the tray's entries, each named by its node's resource id.
// The tree's checks keep it within the tray's bounds.
std::vector<tray::MenuEntry> entries_of(const Node& menu);

// Tells `changed` after every change in the menu's tree while the watch lives.
struct Watch {
    std::weak_ptr<Node> menu;
    std::uint64_t id = 0;
    Watch() = default;
    Watch(std::weak_ptr<Node> m, std::uint64_t i) : menu(std::move(m)), id(i) {}
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    ~Watch();
};
Watch watch(const NodePtr& menu, std::function<void()> changed);

// A menu of the platform's usual submenus (File, Edit, View, Window) of
// predefined items.
NodePtr default_menu();

// Where a menu is shown, for the choice's event and the predefined items' work.
struct Place {
    std::string window; // a context menu or window menu: the window's label
    std::string tray;   // a tray's menu: the tray's id
};

// The event a chosen item raises.
inline constexpr std::string_view chosen_event = "menu://chosen";

// An entry of the menu's snapshot was chosen: a predefined item does its
// work, a check item flips, and any other raises chosen_event.
void choose(const AppHandle& app, const Node& menu, std::string_view entry_id, const Place& place);

// ---- GTK --------------------------------------------------------------------------
// Shows the menu at the pointer over the window's web view; a menu without
// items is refused.
base::Result<void> popup(const Window& window, const NodePtr& menu);
// Puts the menu above the window's web view as its menu bar, in place of
// the one it had; the bar follows the menu's changes.
base::Result<void> set_window_menu(const Window& window, const NodePtr& menu);

} // namespace shell::menu
