// Tray items over GDBus: each item is an org.kde.StatusNotifierItem with its
// com.canonical.dbusmenu menu, on a bus connection of its own. Closing that
// connection on removal is what tells every watcher that the item is gone;
// a shared connection would leave removed items behind in the tray.
#include "shell/gtk_tray.hpp"

#include "shell/gdbus_bus.hpp"
#include "shell/diag.hpp"
#include "shell/gtk_tray_menu.hpp"
#include "base/fatal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace shell::tray {

using namespace detail;

struct Item {
    std::string id;
    std::string title;
    std::string tooltip;
    Pixmap icon;
    bool item_is_menu = true;
    bool visible = true;
    Callbacks callbacks;
    MenuTable menu;

    std::string path;
    std::string menu_path;
    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<GCancellable> cancellable; // ends the registration call still under way at removal
    guint item_registration = 0;
    guint menu_registration = 0;
    guint watch = 0;
};

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

constexpr const char* item_xml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)XML";

GDBusInterfaceInfo* item_interface_info() {
    static GDBusNodeInfo* node = [] {
        GError* err = nullptr;
        GDBusNodeInfo* n = g_dbus_node_info_new_for_xml(item_xml, &err);
        if (!n) base::die(std::string("tray item introspection: ") + err->message);
        return n;
    }();
    return node->interfaces[0];
}

GVariant* pixmaps(const Pixmap& icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!icon.argb.empty()) {
        g_variant_builder_add(&b, "(ii@ay)", icon.width, icon.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1));
    }
    return g_variant_builder_end(&b);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

const char* status_of(const Item& item) { return item.visible ? "Active" : "Passive"; }

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer user_data) {
    const Item& item = *static_cast<const Item*>(user_data);
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(item.id.c_str());
    if (n == "Title") return g_variant_new_string(item.title.c_str());
    if (n == "Status") return g_variant_new_string(status_of(item));
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps(item.icon);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
        return g_variant_new_string("");
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
    // The tooltip's text is its title; it has no icon and no description.
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(item.item_is_menu);
    if (n == "Menu") return g_variant_new_object_path(item.menu_path.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer user_data) {
    const Item& item = *static_cast<const Item*>(user_data);
    const std::string_view m = method;
    // ContextMenu and Scroll are answered and left alone: hosts show the menu themselves.
    std::function<void(int, int)> handler;
    std::int32_t x = 0, y = 0;
    if (m == "Activate" || m == "SecondaryActivate") {
        g_variant_get(parameters, "(ii)", &x, &y);
        handler = m == "Activate" ? item.callbacks.activate : item.callbacks.secondary_activate;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Last, from a copy: the callback may remove the item.
    if (handler) handler(x, y);
}

GVariant* menu_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer) {
    if (GOwned<GVariant> value = menu_property(name)) return value.release();
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer user_data) {
    const Item& item = *static_cast<const Item*>(user_data);
    MenuAnswer answer = answer_menu_call(item.menu, method, parameters);
    if (!answer.reply) {
        g_dbus_method_invocation_return_dbus_error(invocation, answer.error_name.c_str(), answer.error_text.c_str());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, answer.reply.get());
    // Last, from a copy: the callback may remove the item.
    auto choose = item.callbacks.menu_choice;
    if (!choose) return;
    for (const auto& id : answer.chosen) choose(id);
}

const GDBusInterfaceVTable item_vtable = {item_method, item_property, nullptr, {}};
const GDBusInterfaceVTable menu_vtable = {menu_method, menu_get_property, nullptr, {}};

void emit(const Item& item, const std::string& path, const char* interface, const char* signal,
          GVariant* parameters = nullptr) {
    GError* raw = nullptr;
    if (!g_dbus_connection_emit_signal(item.connection.get(), nullptr, path.c_str(), interface, signal, parameters,
                                       &raw)) {
        GOwned<GError> err(raw);
        diag::warn(diag::lib, "tray: cannot send {}: {}", signal, gerror_text(err.get()));
    }
}

void registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* raw = nullptr;
    GOwned<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GOwned<GError> err(raw);
    if (!err || g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    diag::warn(diag::lib, "tray: the status notifier watcher refused an item: {}", gerror_text(err.get()));
}

// Runs for the watcher on the bus at the start and for every new owner of its
// name, so a restarted watcher learns of the item again.
void watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer user_data) {
    const Item& item = *static_cast<const Item*>(user_data);
    g_dbus_connection_call(connection, owner, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item.path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           item.cancellable.get(), registered, nullptr);
}

base::Result<GObjectPtr<GDBusConnection>> connect(const std::string& bus_address) {
    auto connection = connect_bus(bus_address);
    if (!connection)
        return base::fail(
            (connection.error().no_session_bus ? "tray: no session bus: " : "tray: cannot connect to the bus: ") +
            connection.error().reason);
    return std::move(*connection);
}

base::Result<guint> export_object(Item& item, const std::string& path, GDBusInterfaceInfo* info,
                                  const GDBusInterfaceVTable& vtable) {
    GError* raw = nullptr;
    const guint id =
        g_dbus_connection_register_object(item.connection.get(), path.c_str(), info, &vtable, &item, nullptr, &raw);
    GOwned<GError> err(raw);
    if (id == 0) return base::fail(fmt::format("tray: cannot export {}: {}", path, gerror_text(err.get())));
    return id;
}

base::Result<void> check_item_id(const std::string& id) {
    if (id.empty()) return base::fail("tray item: its id is empty");
    return check_id(id, "tray item: its id");
}

// What an ItemSpec makes before a bus is used: the icon's pixels and the menu's table.
struct Parts {
    Pixmap icon;
    MenuTable menu;
};

base::Result<Pixmap> decode_icon(std::span<const std::uint8_t> png);

base::Result<Parts> checked_parts(const ItemSpec& spec) {
    TRY(check_item_id(spec.id));
    TRY(check_text(spec.title, max_text_bytes, "tray item: its title"));
    TRY(check_text(spec.tooltip, max_text_bytes, "tray item: its tooltip"));
    Pixmap icon = TRY(decode_icon(spec.icon_png));
    MenuTable menu = TRY(build_menu(spec.menu, MenuTable{}));
    return Parts{std::move(icon), std::move(menu)};
}

base::Result<Pixmap> decode_icon(std::span<const std::uint8_t> png) {
    if (png.empty()) return Pixmap{};
    auto icon = decode_png(png, max_icon_bytes, max_icon_side);
    if (!icon) return base::fail("tray icon: " + icon.error());
    return icon;
}

} // namespace

void ItemDeleter::operator()(Item* item) const {
    if (!item) return;
    g_cancellable_cancel(item->cancellable.get());
    if (item->watch) g_bus_unwatch_name(item->watch);
    if (item->connection) {
        if (item->item_registration)
            g_dbus_connection_unregister_object(item->connection.get(), item->item_registration);
        if (item->menu_registration)
            g_dbus_connection_unregister_object(item->connection.get(), item->menu_registration);
        // Flushed first: a reply queued by the call that led here must still go out.
        g_dbus_connection_flush_sync(item->connection.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(item->connection.get(), nullptr, nullptr);
    }
    delete item;
}

base::Result<void> check_item(const ItemSpec& spec) {
    TRY(checked_parts(spec));
    return {};
}

base::Result<ItemHandle> create_item(ItemSpec spec, const std::string& bus_address) {
    auto [icon, menu] = TRY(checked_parts(spec));
    auto connection = TRY(connect(bus_address));

    // Paths are never reused in the process, so a host still holding an old one cannot reach a new item.
    static std::uint64_t items_made = 0;
    const std::string path = fmt::format("/StatusNotifierItem/{}", ++items_made);
    ItemHandle item(new Item{.id = std::move(spec.id),
                             .title = std::move(spec.title),
                             .tooltip = std::move(spec.tooltip),
                             .icon = std::move(icon),
                             .item_is_menu = spec.item_is_menu,
                             .visible = spec.visible,
                             .callbacks = std::move(spec.callbacks),
                             .menu = std::move(menu),
                             .path = path,
                             .menu_path = path + "/Menu",
                             .connection = std::move(connection),
                             .cancellable = GObjectPtr<GCancellable>(g_cancellable_new())});
    item->item_registration = TRY(export_object(*item, item->path, item_interface_info(), item_vtable));
    item->menu_registration = TRY(export_object(*item, item->menu_path, menu_interface_info(), menu_vtable));
    item->watch = g_bus_watch_name_on_connection(item->connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 watcher_appeared, nullptr, item.get(), nullptr);
    return item;
}

base::Result<void> set_icon(Item& item, std::span<const std::uint8_t> png) {
    item.icon = TRY(decode_icon(png));
    emit(item, item.path, item_interface, "NewIcon");
    return {};
}

base::Result<void> set_tooltip(Item& item, std::string tooltip) {
    TRY(check_text(tooltip, max_text_bytes, "tray item: its tooltip"));
    item.tooltip = std::move(tooltip);
    emit(item, item.path, item_interface, "NewToolTip");
    return {};
}

base::Result<void> set_title(Item& item, std::string title) {
    TRY(check_text(title, max_text_bytes, "tray item: its title"));
    item.title = std::move(title);
    emit(item, item.path, item_interface, "NewTitle");
    return {};
}

base::Result<void> set_menu(Item& item, std::vector<MenuEntry> menu) {
    MenuTable table = TRY(build_menu(menu, item.menu));
    MenuChange change = compare_menus(item.menu, table);
    item.menu = std::move(table);
    switch (change.kind) {
    case MenuChange::Kind::none: break;
    case MenuChange::Kind::layout:
        emit(item, item.menu_path, menu_interface, "LayoutUpdated", g_variant_new("(ui)", item.menu.revision, 0));
        break;
    case MenuChange::Kind::properties:
        emit(item, item.menu_path, menu_interface, "ItemsPropertiesUpdated",
             g_variant_new("(@a(ia{sv})@a(ias))", change.updated.get(), change.removed.get()));
        break;
    }
    return {};
}

void set_item_is_menu(Item& item, bool item_is_menu) { item.item_is_menu = item_is_menu; }

void set_visible(Item& item, bool visible) {
    if (item.visible == visible) return;
    item.visible = visible;
    emit(item, item.path, item_interface, "NewStatus", g_variant_new("(s)", status_of(item)));
}

void remove_item(ItemHandle item) { item.reset(); }

std::string bus_name(const Item& item) {
    const char* name = g_dbus_connection_get_unique_name(item.connection.get());
    return name ? name : "";
}

std::string object_path(const Item& item) { return item.path; }
std::string menu_path(const Item& item) { return item.menu_path; }

} // namespace shell::tray
