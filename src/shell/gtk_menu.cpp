// The page's menus: the tree, its snapshot as the tray's entries, the
// choices, and their GTK side (context menus and window menu bars).
#include "shell/gtk_menu.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/gtk_tray_menu.hpp"
#include "shell/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

namespace shell::menu {

// Where a choice in a GTK menu goes. The menu shown is held: the page may
// let go of its handle while the menu is up.
struct Chooser {
    AppHandle app;
    NodePtr menu;
    Place place;
};

// The page's menus in one window (WindowEntry::menus). Their widgets are
// changed in place while a menu keeps its shape: the accessibility bridge
// can be left holding a destroyed check item it has seen (GTK 3.24 with
// at-spi2-atk 2.46 then logs criticals on every later read), so items are
// destroyed only when the shape changes.
struct WindowMenus {
    // The context menu, one for the window.
    GtkWidget* popup = nullptr; // held
    std::shared_ptr<Chooser> popup_chooser;
    std::vector<tray::MenuEntry> popup_shown;
    // The menu bar and the menu it shows.
    NodePtr menu;
    GtkWidget* bar = nullptr;
    GObjectPtr<GtkAccelGroup> accel;
    std::shared_ptr<Chooser> bar_chooser;
    std::vector<tray::MenuEntry> bar_shown;
    Watch watch;
    bool refresh_queued = false;

    WindowMenus() = default;
    WindowMenus(const WindowMenus&) = delete;
    WindowMenus& operator=(const WindowMenus&) = delete;
    ~WindowMenus() {
        if (!popup) return;
        gtk_widget_destroy(popup);
        g_object_unref(popup);
    }
};

namespace {

namespace detail = tray::detail;

// ---- names --------------------------------------------------------------------------

struct KindInfo {
    Kind kind;
    std::string_view name;
    std::string_view phrase; // in error texts: "a separator has no text"
};
constexpr std::array<KindInfo, 6> kinds = {{
    {Kind::menu, "menu", "menu"},
    {Kind::normal, "normal", "normal item"},
    {Kind::check, "check", "check item"},
    {Kind::separator, "separator", "separator"},
    {Kind::submenu, "submenu", "submenu"},
    {Kind::predefined, "predefined", "predefined item"},
}};

struct PredefinedInfo {
    Predefined item;
    std::string_view name;
    std::string_view text;
    std::string_view accelerator;
};
constexpr std::array<PredefinedInfo, 13> predefined_items = {{
    {Predefined::separator, "separator", "", ""},
    {Predefined::copy, "copy", "Copy", "Ctrl+C"},
    {Predefined::cut, "cut", "Cut", "Ctrl+X"},
    {Predefined::paste, "paste", "Paste", "Ctrl+V"},
    {Predefined::select_all, "selectAll", "Select All", "Ctrl+A"},
    {Predefined::undo, "undo", "Undo", "Ctrl+Z"},
    {Predefined::redo, "redo", "Redo", "Ctrl+Shift+Z"},
    {Predefined::minimize, "minimize", "Minimize", ""},
    {Predefined::maximize, "maximize", "Maximize", ""},
    {Predefined::fullscreen, "fullscreen", "Toggle Full Screen", "F11"},
    {Predefined::hide, "hide", "Hide", ""},
    {Predefined::close_window, "closeWindow", "Close Window", "Ctrl+W"},
    {Predefined::quit, "quit", "Quit", "Ctrl+Q"},
}};

const PredefinedInfo& info_of(Predefined item) {
    return *std::find_if(predefined_items.begin(), predefined_items.end(),
                         [&](const PredefinedInfo& i) { return i.item == item; });
}

std::string_view phrase_of(const Node& node) {
    if (node.kind == Kind::predefined && node.predefined == Predefined::separator) return "separator";
    return std::find_if(kinds.begin(), kinds.end(), [&](const KindInfo& k) { return k.kind == node.kind; })->phrase;
}

bool is_separator(const Node& n) {
    return n.kind == Kind::separator || (n.kind == Kind::predefined && n.predefined == Predefined::separator);
}

// ---- what each kind has ---------------------------------------------------------------

enum class Property { text, enabled, checked, accelerator, icon, items };

std::string_view property_phrase(Property p) {
    switch (p) {
    case Property::text: return "text";
    case Property::enabled: return "enabled state";
    case Property::checked: return "check mark";
    case Property::accelerator: return "accelerator";
    case Property::icon: return "icon";
    case Property::items: return "items";
    }
    return "";
}

bool has(const Node& n, Property p) {
    if (is_separator(n)) return false;
    switch (p) {
    case Property::text:
    case Property::enabled: return n.kind != Kind::menu;
    case Property::checked: return n.kind == Kind::check;
    case Property::accelerator: return n.kind == Kind::normal || n.kind == Kind::check || n.kind == Kind::predefined;
    case Property::icon: return n.kind == Kind::normal || n.kind == Kind::check || n.kind == Kind::submenu;
    case Property::items: return n.kind == Kind::menu || n.kind == Kind::submenu;
    }
    return false;
}

base::Result<void> need(const Node& n, Property p) {
    if (has(n, p)) return {};
    if (!n.rid) return base::fail(fmt::format("a {} has no {}", phrase_of(n), property_phrase(p)));
    return base::fail(fmt::format("{} is a {} and has no {}", describe(n), phrase_of(n), property_phrase(p)));
}

base::Result<void> check_text(const std::string& text) {
    return detail::check_text(text, detail::max_label_bytes, "the text");
}

base::Result<void> check_icon(const Bytes& png) {
    if (png.empty()) return {};
    auto decoded = detail::decode_png(png, detail::max_entry_icon_bytes, detail::max_entry_icon_side);
    if (!decoded) return base::fail("the icon is refused: " + decoded.error());
    return {};
}

// ---- the tree ---------------------------------------------------------------------------

// The top of the node's tree: the node itself when it sits nowhere. `keep`
// holds the top while the caller uses it.
const Node& top_of(const Node& node, NodePtr& keep) {
    const Node* top = &node;
    while (NodePtr up = top->parent.lock()) {
        keep = std::move(up);
        top = keep.get();
    }
    return *top;
}

// Tells whoever shows the tree that it changed.
void touched(const Node& node) {
    NodePtr keep;
    const auto watchers = top_of(node, keep).watchers; // a watcher may add or end watches
    for (const auto& w : watchers) w.changed();
}

// What a subtree holds, counted as the tray counts it.
struct Load {
    std::size_t entries = 0;
    std::size_t icon_bytes = 0;
    std::size_t height = 0; // submenu levels below the node
};

Load load_of(const Node& node) {
    Load load;
    if (node.kind != Kind::menu) load.entries = 1;
    load.icon_bytes = node.icon_png.size();
    for (const auto& child : node.children) {
        const Load c = load_of(*child);
        load.entries += c.entries;
        load.icon_bytes += c.icon_bytes;
        load.height = std::max(load.height, c.height);
    }
    // A submenu opens a level even while it is empty, as the tray counts it.
    if (node.kind == Kind::submenu) ++load.height;
    return load;
}

// The submenu level of the container's items: 0 in a menu (or a submenu that
// sits nowhere yet), one more for each submenu around them.
std::size_t level_of_items(const Node& container) {
    std::size_t level = container.kind == Kind::submenu ? 1 : 0;
    for (NodePtr up = container.parent.lock(); up; up = up->parent.lock())
        if (up->kind == Kind::submenu) ++level;
    return level;
}

base::Result<void> within_bounds(const Load& tree) {
    if (tree.entries > tray::max_menu_entries)
        return base::fail(fmt::format("a menu holds at most {} items", tray::max_menu_entries));
    if (tree.icon_bytes > detail::max_menu_icon_bytes)
        return base::fail(
            fmt::format("the icons of a menu are at most {} bytes together", detail::max_menu_icon_bytes));
    return {};
}

bool contains(const Node& ancestor_candidate, const Node& node) {
    for (const Node* n = &node; n;) {
        if (n == &ancestor_candidate) return true;
        NodePtr up = n->parent.lock();
        n = up.get();
    }
    return false;
}

NodePtr find_node(const Node& container, const std::function<bool(const Node&)>& wanted) {
    for (const auto& child : container.children) {
        if (wanted(*child)) return child;
        if (NodePtr found = find_node(*child, wanted)) return found;
    }
    return nullptr;
}

// ---- the snapshot -----------------------------------------------------------------------

tray::MenuEntry entry_of(const Node& n) {
    tray::MenuEntry e;
    e.id = std::to_string(n.rid);
    e.label = n.text;
    e.enabled = n.enabled;
    e.checked = n.checked;
    e.icon_png = n.icon_png;
    e.accelerator = n.accelerator;
    switch (n.kind) {
    case Kind::check: e.kind = tray::EntryKind::check; break;
    case Kind::separator: e.kind = tray::EntryKind::separator; break;
    case Kind::submenu: e.kind = tray::EntryKind::submenu; break;
    case Kind::predefined:
        e.kind = n.predefined == Predefined::separator ? tray::EntryKind::separator : tray::EntryKind::normal;
        break;
    case Kind::menu:
    case Kind::normal: e.kind = tray::EntryKind::normal; break;
    }
    for (const auto& child : n.children) e.children.push_back(entry_of(*child));
    return e;
}

// ---- GTK --------------------------------------------------------------------------------

WindowEntry* entry_named(Backend* b, const std::string& label) {
    if (!b) return nullptr;
    std::lock_guard lock(b->windows_mutex);
    auto it = b->windows.find(label);
    return it == b->windows.end() ? nullptr : it->second;
}

WindowEntry* focused_entry(Backend* b) {
    if (!b) return nullptr;
    std::lock_guard lock(b->windows_mutex);
    for (auto& [label, e] : b->windows)
        if (gtk_window_is_active(GTK_WINDOW(e->window))) return e;
    return nullptr;
}

void edit(WindowEntry& e, const char* command) { webkit_web_view_execute_editing_command(e.view, command); }

void toggle_fullscreen(WindowEntry& e) {
    GdkWindow* surface = gtk_widget_get_window(e.window);
    const bool on = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
    if (on) gtk_window_unfullscreen(GTK_WINDOW(e.window));
    else gtk_window_fullscreen(GTK_WINDOW(e.window));
}

void do_predefined(const AppHandle& app, Predefined item, const Place& place) {
    if (item == Predefined::quit) return shell::exit(app, 0);
    Backend* b = app.core->backend;
    // In a tray's menu the window items act on the window with the focus.
    WindowEntry* e = place.window.empty() ? focused_entry(b) : entry_named(b, place.window);
    if (!e) return;
    const Window w{app, e->label};
    switch (item) {
    case Predefined::copy: return edit(*e, WEBKIT_EDITING_COMMAND_COPY);
    case Predefined::cut: return edit(*e, WEBKIT_EDITING_COMMAND_CUT);
    case Predefined::paste: return edit(*e, WEBKIT_EDITING_COMMAND_PASTE);
    case Predefined::select_all: return edit(*e, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case Predefined::undo: return edit(*e, WEBKIT_EDITING_COMMAND_UNDO);
    case Predefined::redo: return edit(*e, WEBKIT_EDITING_COMMAND_REDO);
    case Predefined::minimize: gtk_window_iconify(GTK_WINDOW(e->window)); return;
    case Predefined::maximize: {
        auto maximized = shell::is_maximized(w);
        (void)(maximized && *maximized ? shell::unmaximize(w) : shell::maximize(w));
        return;
    }
    case Predefined::fullscreen: return toggle_fullscreen(*e);
    case Predefined::hide: gtk_widget_hide(e->window); return;
    case Predefined::close_window: (void)shell::close(w); return;
    case Predefined::none:
    case Predefined::separator:
    case Predefined::quit: return;
    }
}

struct Activation {
    std::shared_ptr<Chooser> chooser;
    std::string entry_id;
};

// What an item's widget carries for changes in place.
constexpr const char* label_key = "zanfer-menu-label";
constexpr const char* activation_key = "zanfer-menu-activation";

void on_activate(GtkMenuItem*, gpointer data) {
    const auto* a = static_cast<const Activation*>(data);
    // After the menu has closed: the choice may change the menu or end the
    // program. It belongs to the menu shown now, whatever is shown by then.
    gtk::queue_on_ui(
        [app = a->chooser->app, menu = a->chooser->menu, place = a->chooser->place, id = a->entry_id] {
            if (menu) choose(app, *menu, id, place);
        },
        G_PRIORITY_DEFAULT);
}

struct KeyCombo {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

std::optional<KeyCombo> key_combo(const std::vector<std::string>& keys) {
    if (keys.empty()) return std::nullopt;
    KeyCombo a;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const std::string& m = keys[i];
        if (m == "Control") a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
        else if (m == "Shift") a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
        else if (m == "Alt") a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
        else if (m == "Super") a.mods = GdkModifierType(a.mods | GDK_SUPER_MASK);
    }
    a.key = gdk_keyval_from_name(keys.back().c_str());
    if (a.key == GDK_KEY_VoidSymbol || a.key == 0) return std::nullopt;
    return a;
}

GObjectPtr<GdkPixbuf> menu_icon(const Bytes& png) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf) return nullptr;
    int width = 16, height = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height);
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR));
}

// The item's widget: its label shown as written (an underscore is no access
// key), its icon, its accelerator (working too where `accel` is given).
GtkWidget* item_widget(const tray::MenuEntry& e, GtkAccelGroup* accel) {
    if (e.kind == tray::EntryKind::separator) return gtk_separator_menu_item_new();
    GtkWidget* item = e.kind == tray::EntryKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* label = gtk_accel_label_new(e.label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    g_object_set_data(G_OBJECT(item), label_key, label);
    GObjectPtr<GdkPixbuf> icon = e.icon_png.empty() ? nullptr : menu_icon(e.icon_png);
    if (icon) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(icon.get()), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        gtk_container_add(GTK_CONTAINER(item), label);
    }
    if (auto a = key_combo(e.accelerator)) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), a->key, a->mods);
        if (accel) gtk_widget_add_accelerator(item, "activate", accel, a->key, a->mods, GTK_ACCEL_VISIBLE);
    }
    // Set before the choice is connected: setting it activates the item.
    if (e.kind == tray::EntryKind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
    gtk_widget_set_sensitive(item, e.enabled);
    return item;
}

void fill(GtkMenuShell* shell, const std::vector<tray::MenuEntry>& entries, const std::shared_ptr<Chooser>& chooser,
          GtkAccelGroup* accel) {
    for (const auto& e : entries) {
        GtkWidget* item = item_widget(e, accel);
        if (e.kind == tray::EntryKind::submenu) {
            GtkWidget* sub = gtk_menu_new();
            if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
            fill(GTK_MENU_SHELL(sub), e.children, chooser, accel);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        } else if (e.kind != tray::EntryKind::separator) {
            auto* activation = new Activation{chooser, e.id};
            g_object_set_data(G_OBJECT(item), activation_key, activation);
            g_signal_connect_data(
                item, "activate", G_CALLBACK(on_activate), activation,
                [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
        }
        gtk_menu_shell_append(shell, item);
    }
}

// Alike but for texts, states and ids: what can change in place.
bool same_shape(const std::vector<tray::MenuEntry>& a, const std::vector<tray::MenuEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const tray::MenuEntry& x, const tray::MenuEntry& y) {
        return x.kind == y.kind && x.accelerator == y.accelerator && x.icon_png == y.icon_png &&
               same_shape(x.children, y.children);
    });
}

void update(GtkMenuShell* shell, const std::vector<tray::MenuEntry>& entries) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    auto e = entries.begin();
    for (GList* l = items; l && e != entries.end(); l = l->next, ++e) {
        GtkWidget* item = GTK_WIDGET(l->data);
        if (e->kind == tray::EntryKind::separator) continue;
        gtk_widget_set_sensitive(item, e->enabled);
        if (auto* label = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), label_key)))
            gtk_label_set_text(label, e->label.c_str());
        if (auto* activation = static_cast<Activation*>(g_object_get_data(G_OBJECT(item), activation_key)))
            activation->entry_id = e->id;
        if (e->kind == tray::EntryKind::check) {
            // Setting the state activates the item: that is no choice.
            g_signal_handlers_block_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                            reinterpret_cast<gpointer>(G_CALLBACK(on_activate)), nullptr);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e->checked);
            g_signal_handlers_unblock_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                              reinterpret_cast<gpointer>(G_CALLBACK(on_activate)), nullptr);
        }
        if (e->kind == tray::EntryKind::submenu)
            update(GTK_MENU_SHELL(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))), e->children);
    }
    g_list_free(items);
}

// Shows the entries in the shell, in place while the shape stays (see WindowMenus).
void show_entries(GtkMenuShell* shell, std::vector<tray::MenuEntry>& shown, std::vector<tray::MenuEntry> entries,
                  const std::shared_ptr<Chooser>& chooser, GtkAccelGroup* accel) {
    if (same_shape(shown, entries) && !entries.empty()) {
        update(shell, entries);
    } else {
        gtk_container_foreach(
            GTK_CONTAINER(shell), [](GtkWidget* item, gpointer) { gtk_widget_destroy(item); }, nullptr);
        fill(shell, entries, chooser, accel);
        gtk_widget_show_all(GTK_WIDGET(shell));
    }
    shown = std::move(entries);
}

WindowMenus& menus_of(WindowEntry& e) {
    if (!e.menus) e.menus = std::make_shared<WindowMenus>();
    return *e.menus;
}

// Changes come in runs (a page builds a menu call by call): one refresh after them.
void queue_refresh(const std::weak_ptr<WindowMenus>& weak) {
    auto menus = weak.lock();
    if (!menus || menus->refresh_queued) return;
    menus->refresh_queued = true;
    gtk::queue_on_ui(
        [weak] {
            auto menus = weak.lock();
            if (!menus || !menus->menu) return;
            menus->refresh_queued = false;
            show_entries(GTK_MENU_SHELL(menus->bar), menus->bar_shown, entries_of(*menus->menu), menus->bar_chooser,
                         menus->accel.get());
        },
        G_PRIORITY_DEFAULT_IDLE);
}

base::Result<WindowEntry*> shown_window(const Window& window) {
    WindowEntry* e = entry_named(window.app.core->backend, window.label);
    if (!e) return base::fail("no window is labelled " + json::debug_quote(window.label));
    return e;
}

} // namespace

// ---- names ----------------------------------------------------------------------------

std::string_view kind_name(Kind kind) {
    return std::find_if(kinds.begin(), kinds.end(), [&](const KindInfo& k) { return k.kind == kind; })->name;
}

std::optional<Kind> kind_named(std::string_view name) {
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const KindInfo& k) { return k.name == name; });
    return it == kinds.end() ? std::nullopt : std::optional(it->kind);
}

std::string_view predefined_name(Predefined item) { return item == Predefined::none ? "" : info_of(item).name; }

std::optional<Predefined> predefined_named(std::string_view name) {
    auto it = std::find_if(predefined_items.begin(), predefined_items.end(),
                           [&](const PredefinedInfo& i) { return i.name == name; });
    return it == predefined_items.end() ? std::nullopt : std::optional(it->item);
}

std::string describe(const Node& node) {
    return fmt::format("{} {}", node.kind == Kind::menu ? "menu" : "menu item", node.rid);
}

std::string_view resource_kind(const Node& node) { return node.kind == Kind::menu ? "menu" : "menu item"; }

base::Result<NodePtr> lookup(resources::Table& table, resources::Id rid, Wanted wanted) {
    struct Rule {
        std::string_view name;
        bool (*fits)(const Node&);
    };
    static constexpr Rule rules[] = {
        {"menu", [](const Node& n) { return n.kind == Kind::menu; }},
        {"menu item", [](const Node& n) { return n.kind != Kind::menu; }},
        {"menu or submenu", [](const Node& n) { return n.kind == Kind::menu || n.kind == Kind::submenu; }},
        {"submenu", [](const Node& n) { return n.kind == Kind::submenu; }},
    };
    const Rule& rule = rules[static_cast<int>(wanted)];
    NodePtr node = TRY(resources::get<Node>(table, rid, rule.name));
    if (!rule.fits(*node))
        return base::fail(fmt::format("resource {} is of kind {}, not {}", rid, resource_kind(*node), rule.name));
    return node;
}

base::Result<NodePtr> make_node(NodeSpec spec) {
    auto node = std::make_shared<Node>();
    node->kind = spec.kind;
    node->predefined = spec.kind == Kind::predefined ? spec.predefined : Predefined::none;
    if (node->kind == Kind::predefined && node->predefined == Predefined::none)
        return base::fail("a predefined item needs the item it is");
    if (!spec.id.empty()) TRY(detail::check_id(spec.id, "the id"));
    node->id = std::move(spec.id);
    if (node->kind == Kind::predefined) {
        const PredefinedInfo& info = info_of(node->predefined);
        node->text = info.text;
        if (!info.accelerator.empty()) node->accelerator = TRY(parse_accelerator(info.accelerator));
    }
    if (spec.text) {
        TRY(need(*node, Property::text));
        TRY(check_text(*spec.text));
        node->text = std::move(*spec.text);
    }
    if (spec.enabled) {
        TRY(need(*node, Property::enabled));
        node->enabled = *spec.enabled;
    }
    if (spec.checked) {
        TRY(need(*node, Property::checked));
        node->checked = *spec.checked;
    }
    if (spec.accelerator) {
        TRY(need(*node, Property::accelerator));
        node->accelerator = TRY(parse_accelerator(*spec.accelerator));
    }
    if (!spec.icon_png.empty()) {
        TRY(need(*node, Property::icon));
        TRY(check_icon(spec.icon_png));
        node->icon_png = std::move(spec.icon_png);
    }
    return node;
}

// ---- the tree ---------------------------------------------------------------------------

base::Result<void> insert(const NodePtr& container, std::size_t at, const std::vector<NodePtr>& items) {
    TRY(need(*container, Property::items));
    if (at > container->children.size())
        return base::fail(fmt::format("position {} is past the end of {}, which holds {} items", at,
                                      describe(*container), container->children.size()));
    std::unordered_set<const Node*> seen;
    NodePtr keep;
    Load tree = load_of(top_of(*container, keep));
    const std::size_t level = level_of_items(*container);
    for (const auto& item : items) {
        if (item->kind == Kind::menu)
            return base::fail(describe(*item) + " is a menu: a menu goes into another as a submenu");
        if (!seen.insert(item.get()).second) return base::fail(describe(*item) + " is given twice");
        if (!item->parent.expired())
            return base::fail(describe(*item) + " is in a menu already: remove it there first");
        if (contains(*item, *container)) return base::fail(describe(*item) + " cannot go into itself");
        const Load load = load_of(*item);
        if (level + load.height > tray::max_menu_depth)
            return base::fail(
                fmt::format("{} would nest submenus deeper than {}", describe(*item), tray::max_menu_depth));
        tree.entries += load.entries;
        tree.icon_bytes += load.icon_bytes;
    }
    TRY(within_bounds(tree));
    for (const auto& item : items) item->parent = container;
    container->children.insert(container->children.begin() + static_cast<std::ptrdiff_t>(at), items.begin(),
                               items.end());
    touched(*container);
    return {};
}

base::Result<void> remove(Node& container, const Node& item) {
    TRY(need(container, Property::items));
    auto it = std::find_if(container.children.begin(), container.children.end(),
                           [&](const NodePtr& c) { return c.get() == &item; });
    if (it == container.children.end()) return base::fail(describe(item) + " is not in " + describe(container));
    (*it)->parent.reset();
    container.children.erase(it);
    touched(container);
    return {};
}

base::Result<NodePtr> remove_at(Node& container, std::size_t at) {
    TRY(need(container, Property::items));
    if (at >= container.children.size())
        return base::fail(fmt::format("there is no item at position {} of {}, which holds {} items", at,
                                      describe(container), container.children.size()));
    NodePtr item = container.children[at];
    item->parent.reset();
    container.children.erase(container.children.begin() + static_cast<std::ptrdiff_t>(at));
    touched(container);
    return item;
}

NodePtr find(const Node& container, std::string_view id) {
    return find_node(container, [&](const Node& n) { return n.id == id; });
}

// ---- the items' properties ---------------------------------------------------------------

base::Result<std::string> text_of(const Node& item) {
    TRY(need(item, Property::text));
    return item.text;
}

base::Result<void> set_text(Node& item, std::string text) {
    TRY(need(item, Property::text));
    TRY(check_text(text));
    item.text = std::move(text);
    touched(item);
    return {};
}

base::Result<bool> is_enabled(const Node& item) {
    TRY(need(item, Property::enabled));
    return item.enabled;
}

base::Result<void> set_enabled(Node& item, bool enabled) {
    TRY(need(item, Property::enabled));
    item.enabled = enabled;
    touched(item);
    return {};
}

base::Result<bool> is_checked(const Node& item) {
    TRY(need(item, Property::checked));
    return item.checked;
}

base::Result<void> set_checked(Node& item, bool checked) {
    TRY(need(item, Property::checked));
    item.checked = checked;
    touched(item);
    return {};
}

base::Result<void> set_accelerator(Node& item, const std::optional<std::string>& accelerator) {
    TRY(need(item, Property::accelerator));
    item.accelerator = accelerator ? TRY(parse_accelerator(*accelerator)) : std::vector<std::string>{};
    touched(item);
    return {};
}

base::Result<void> set_icon(Node& item, Bytes png) {
    TRY(need(item, Property::icon));
    TRY(check_icon(png));
    // The tree's icons stay within the tray's bound.
    NodePtr keep;
    Load tree = load_of(top_of(item, keep));
    tree.icon_bytes = tree.icon_bytes - item.icon_png.size() + png.size();
    TRY(within_bounds(tree));
    item.icon_png = std::move(png);
    touched(item);
    return {};
}

// ---- showing ------------------------------------------------------------------------------

std::vector<tray::MenuEntry> entries_of(const Node& menu) {
    std::vector<tray::MenuEntry> out;
    out.reserve(menu.children.size());
    for (const auto& child : menu.children) out.push_back(entry_of(*child));
    return out;
}

Watch::Watch(Watch&& other) noexcept : menu(std::move(other.menu)), id(std::exchange(other.id, 0)) {}

Watch& Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        Watch gone(std::move(*this));
        menu = std::move(other.menu);
        id = std::exchange(other.id, 0);
    }
    return *this;
}

Watch::~Watch() {
    NodePtr m = menu.lock();
    if (!m || id == 0) return;
    std::erase_if(m->watchers, [&](const Watcher& w) { return w.id == id; });
}

Watch watch(const NodePtr& menu, std::function<void()> changed) {
    static std::uint64_t next = 0;
    const std::uint64_t id = ++next;
    menu->watchers.push_back({id, std::move(changed)});
    return Watch(menu, id);
}

NodePtr default_menu() {
    auto make = [](Kind kind, Predefined item, std::string text) {
        NodeSpec spec{.kind = kind, .predefined = item};
        if (!text.empty()) spec.text = std::move(text);
        return *make_node(std::move(spec));
    };
    auto submenu = [&](std::string text, std::initializer_list<Predefined> items) {
        NodePtr sub = make(Kind::submenu, Predefined::none, std::move(text));
        std::vector<NodePtr> children;
        for (Predefined p : items) children.push_back(make(Kind::predefined, p, {}));
        (void)insert(sub, 0, children);
        return sub;
    };
    using P = Predefined;
    NodePtr menu = make(Kind::menu, P::none, {});
    (void)insert(
        menu, 0,
        {submenu("File", {P::close_window, P::quit}),
         submenu("Edit", {P::undo, P::redo, P::separator, P::cut, P::copy, P::paste, P::separator, P::select_all}),
         submenu("View", {P::fullscreen}), submenu("Window", {P::minimize, P::maximize})});
    return menu;
}

void choose(const AppHandle& app, const Node& menu, std::string_view entry_id, const Place& place) {
    resources::Id rid = 0;
    auto [end, ec] = std::from_chars(entry_id.data(), entry_id.data() + entry_id.size(), rid);
    if (ec != std::errc() || end != entry_id.data() + entry_id.size()) return;
    NodePtr node = find_node(menu, [&](const Node& n) { return n.rid == rid; });
    if (!node || node->kind == Kind::submenu || !has(*node, Property::enabled) || !node->enabled) return;
    if (node->kind == Kind::predefined) return do_predefined(app, node->predefined, place);
    if (node->kind == Kind::check) {
        node->checked = !node->checked;
        touched(*node);
    }
    std::string payload = "{\"id\":" + json::quote(node->id) + ",\"rid\":" + std::to_string(node->rid);
    if (node->kind == Kind::check) payload += std::string(",\"checked\":") + (node->checked ? "true" : "false");
    if (!place.window.empty()) payload += ",\"window\":" + json::quote(place.window);
    if (!place.tray.empty()) payload += ",\"tray\":" + json::quote(place.tray);
    payload += "}";
    (void)shell::emit(app, chosen_event, std::move(payload));
}

// ---- GTK ----------------------------------------------------------------------------------

base::Result<void> popup(const Window& window, const NodePtr& menu) {
    if (menu->children.empty()) return base::fail(describe(*menu) + " has no items to show");
    WindowEntry* e = TRY(shown_window(window));
    GtkWidget* view = GTK_WIDGET(e->view);
    GdkWindow* surface = gtk_widget_get_window(view);
    if (!surface || !gtk_widget_get_mapped(e->window))
        return base::fail("the window " + json::debug_quote(window.label) + " is not shown");
    WindowMenus& menus = menus_of(*e);
    if (!menus.popup) {
        menus.popup = GTK_WIDGET(g_object_ref(gtk_menu_new()));
        gtk_menu_attach_to_widget(GTK_MENU(menus.popup), view, nullptr);
        menus.popup_chooser = std::make_shared<Chooser>(Chooser{window.app, {}, {.window = window.label, .tray = {}}});
    }
    menus.popup_chooser->menu = menu;
    show_entries(GTK_MENU_SHELL(menus.popup), menus.popup_shown, entries_of(*menu), menus.popup_chooser, nullptr);

    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    int x = 0, y = 0;
    if (pointer) gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
    const GdkRectangle at{x, y, 1, 1};
    // The press a context menu follows, where the page's call has none.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = x;
    trigger->button.y = y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    if (pointer) gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(GTK_MENU(menus.popup), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
    if (!gtk_widget_get_visible(menus.popup))
        return base::fail("the menu could not be shown: another program holds the pointer");
    return {};
}

base::Result<void> set_window_menu(const Window& window, const NodePtr& menu) {
    WindowEntry* e = TRY(shown_window(window));
    if (!e->content) return base::fail("the window " + json::debug_quote(window.label) + " has no room for a menu");
    WindowMenus& menus = menus_of(*e);
    if (!menus.bar) {
        menus.accel.reset(gtk_accel_group_new());
        gtk_window_add_accel_group(GTK_WINDOW(e->window), menus.accel.get());
        menus.bar = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(e->content), menus.bar, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(e->content), menus.bar, 0);
        gtk_widget_show(menus.bar);
        menus.bar_chooser = std::make_shared<Chooser>(Chooser{window.app, {}, {.window = window.label, .tray = {}}});
    }
    menus.menu = menu;
    menus.bar_chooser->menu = menu;
    menus.watch = watch(menu, [weak = std::weak_ptr<WindowMenus>(e->menus)] { queue_refresh(weak); });
    show_entries(GTK_MENU_SHELL(menus.bar), menus.bar_shown, entries_of(*menu), menus.bar_chooser, menus.accel.get());
    return {};
}

} // namespace shell::menu
