#pragma once
// Tray icons with their menus, spoken over D-Bus: each item is an
// org.kde.StatusNotifierItem registered with org.kde.StatusNotifierWatcher,
// its menu a com.canonical.dbusmenu object beside it.
//
// Threading: call every function here on the UI thread. An item serves its
// D-Bus calls and runs its callbacks on the GLib main context that was that
// thread's default when it was created, so the callbacks too run there.
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace shell::tray {

using Bytes = std::vector<std::uint8_t>;

enum class EntryKind { normal, check, separator, submenu };

struct MenuEntry {
    std::string id;    // reported when chosen; unique in the menu; a separator may leave it empty
    std::string label; // shown as written: an underscore is no access key
    EntryKind kind = EntryKind::normal;
    bool enabled = true;
    bool visible = true;
    bool checked = false; // check entries
    Bytes icon_png;       // empty: no picture
    // One key combination in the menu protocol's names, e.g. {"Control", "q"}; empty: none.
    std::vector<std::string> accelerator;
    std::vector<MenuEntry> children; // submenu entries
};

struct Callbacks {
    std::function<void(int x, int y)> activate;           // the host's primary click on the icon
    std::function<void(int x, int y)> secondary_activate; // usually a middle click
    std::function<void(const std::string& entry_id)> menu_choice;
};

struct ItemSpec {
    std::string id; // the application's name for the item, as hosts see it
    Bytes icon_png; // empty: no picture
    std::string tooltip;
    std::string title;
    std::vector<MenuEntry> menu;
    bool item_is_menu = true; // a click opens the menu rather than activating
    bool visible = true;      // Status Active, else Passive
    Callbacks callbacks;
};

// What the program accepts, so that a host or a page cannot make it hold
// more. Menu entry icons have their own, smaller bounds.
inline constexpr std::size_t max_icon_bytes = 1 << 20;
inline constexpr int max_icon_side = 512;
inline constexpr std::size_t max_menu_entries = 500;
inline constexpr std::size_t max_menu_depth = 8; // submenus within submenus

struct Item;
struct ItemDeleter {
    void operator()(Item* item) const;
};
// Dropping the handle removes the item from the bus.
using ItemHandle = std::unique_ptr<Item, ItemDeleter>;

// Puts an item on the bus at `bus_address` (empty: the session bus) on a
// connection of its own, and registers it with the watcher now or whenever
// one appears. A missing tray host is no failure; a bad icon, menu or text is.
base::Result<ItemHandle> create_item(ItemSpec spec, const std::string& bus_address = {});
// The checks create_item makes before it uses a bus: once they pass, only
// the bus can make it fail.
base::Result<void> check_item(const ItemSpec& spec);

// Each change is checked first and leaves the item as it was when refused.
base::Result<void> set_icon(Item& item, std::span<const std::uint8_t> png);
base::Result<void> set_tooltip(Item& item, std::string tooltip);
base::Result<void> set_title(Item& item, std::string title);
base::Result<void> set_menu(Item& item, std::vector<MenuEntry> menu);
void set_item_is_menu(Item& item, bool item_is_menu);
void set_visible(Item& item, bool visible);

// Same as dropping the handle. Safe from inside the item's own callbacks.
void remove_item(ItemHandle item);

// Where the item lives on the bus: its connection's unique name and its
// object paths.
std::string bus_name(const Item& item);
std::string object_path(const Item& item);
std::string menu_path(const Item& item);

} // namespace shell::tray
