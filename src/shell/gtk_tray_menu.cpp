// The D-Bus menu protocol's side of the tray: the table of entries and the
// answers hosts get from it, and the PNG decoding for icons.
#include "shell/gtk_tray_menu.hpp"
#include "base/fatal.hpp"
#include "base/unicode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <unordered_set>

namespace shell::tray::detail {

namespace {

constexpr const char* invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* limits_exceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr std::int32_t root_number = 0;

bool has_control_character(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// ---- PNG ---------------------------------------------------------------------------

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t big_endian_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The size from the IHDR chunk, which must come first.
base::Result<std::pair<std::uint32_t, std::uint32_t>> png_size(std::span<const std::uint8_t> png) {
    if (png.size() < png_signature.size() || !std::equal(png_signature.begin(), png_signature.end(), png.begin()))
        return base::fail("the picture is not a PNG image");
    constexpr std::size_t header_end = 8 + 4 + 4 + 13;
    if (png.size() < header_end || big_endian_at(png, 8) != 13 ||
        std::string_view(reinterpret_cast<const char*>(png.data() + 12), 4) != "IHDR")
        return base::fail("the PNG image has no valid header");
    // The decoder takes an image cut short inside its data and makes up the
    // rest: a whole image ends with its end chunk.
    constexpr std::array<std::uint8_t, 12> end_chunk = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    if (png.size() < header_end + end_chunk.size() ||
        !std::equal(end_chunk.begin(), end_chunk.end(), png.end() - end_chunk.size()))
        return base::fail("the PNG image is cut short");
    return std::pair{big_endian_at(png, 16), big_endian_at(png, 20)};
}

Pixmap to_argb(GdkPixbuf* pixbuf) {
    Pixmap out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.argb.reserve(std::size_t(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        const guint8* row = pixels + std::size_t(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const guint8* p = row + std::size_t(x) * channels;
            out.argb.insert(out.argb.end(), {alpha ? p[3] : guint8(0xff), p[0], p[1], p[2]});
        }
    }
    return out;
}

// ---- building the table ---------------------------------------------------------------

std::string escape_label(std::string_view label) {
    // The protocol reads "_x" as an access key and "__" as one underscore.
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// An entry is named by its id where that can be shown, else by its place among its siblings.
std::string entry_name(const MenuEntry& e, std::size_t index) {
    if (e.id.empty() || !check_id(e.id, "")) return fmt::format("tray menu: entry {}", index + 1);
    return fmt::format("tray menu: entry \"{}\"", e.id);
}

base::Result<void> check_entry(const MenuEntry& e) {
    if (e.id.empty() && e.kind != EntryKind::separator) return base::fail("it has no id");
    TRY(check_id(e.id, "its id"));
    TRY(check_text(e.label, max_label_bytes, "its label"));
    if (e.kind != EntryKind::submenu && !e.children.empty()) return base::fail("it has entries but is no submenu");
    if (e.accelerator.size() > max_accelerator_keys) return base::fail("its accelerator has too many keys");
    for (const auto& key : e.accelerator) {
        if (key.empty() || has_control_character(key)) return base::fail("its accelerator has an invalid key");
        TRY(check_text(key, max_key_bytes, "an accelerator key"));
    }
    if (!e.icon_png.empty()) {
        if (auto r = decode_png(e.icon_png, max_entry_icon_bytes, max_entry_icon_side); !r)
            return base::fail("its icon is refused: " + r.error());
    }
    return {};
}

struct PropertyMap {
    std::map<std::string, GOwned<GVariant>> map;
    void put(const char* name, GVariant* value) { map.insert_or_assign(name, sink(value)); }
};

std::map<std::string, GOwned<GVariant>> entry_properties(const MenuEntry& e) {
    PropertyMap p;
    if (e.kind == EntryKind::separator) {
        p.put("type", g_variant_new_string("separator"));
        p.put("visible", g_variant_new_boolean(e.visible));
        return std::move(p.map);
    }
    p.put("label", g_variant_new_string(escape_label(e.label).c_str()));
    p.put("enabled", g_variant_new_boolean(e.enabled));
    p.put("visible", g_variant_new_boolean(e.visible));
    if (e.kind == EntryKind::check) {
        p.put("toggle-type", g_variant_new_string("checkmark"));
        p.put("toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
    }
    if (e.kind == EntryKind::submenu) p.put("children-display", g_variant_new_string("submenu"));
    if (!e.icon_png.empty())
        p.put("icon-data", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, e.icon_png.data(), e.icon_png.size(), 1));
    if (!e.accelerator.empty()) {
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
        for (const auto& key : e.accelerator) g_variant_builder_add(&keys, "s", key.c_str());
        GVariantBuilder combos;
        g_variant_builder_init(&combos, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(&combos, g_variant_builder_end(&keys));
        p.put("shortcut", g_variant_builder_end(&combos));
    }
    return std::move(p.map);
}

struct Building {
    const MenuTable& previous;
    MenuTable table;
    std::size_t entries = 0;
    std::size_t icon_bytes = 0;
    std::unordered_set<std::string> ids;

    std::int32_t number_for(const std::string& key) {
        auto it = previous.numbers.find(key);
        const std::int32_t n = it != previous.numbers.end() ? it->second : table.next_number++;
        table.numbers.emplace(key, n);
        return n;
    }
};

// `reachable`: every submenu above is enabled and visible, so a host may show the entries.
base::Result<void> add_entries(Building& b, const std::vector<MenuEntry>& entries, std::int32_t parent,
                               const std::string& parent_key, std::size_t depth, bool reachable) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        if (++b.entries > max_menu_entries)
            return base::fail(fmt::format("tray menu: more than {} entries", max_menu_entries));
        if (auto r = check_entry(e); !r) return base::fail(entry_name(e, i) + ": " + r.error());
        if (!e.id.empty() && !b.ids.insert(e.id).second) return base::fail(entry_name(e, i) + " is there twice");
        b.icon_bytes += e.icon_png.size();
        if (b.icon_bytes > max_menu_icon_bytes)
            return base::fail(
                fmt::format("tray menu: the icons are larger than {} bytes together", max_menu_icon_bytes));

        // An unnamed entry is known by its place; ids have no line breaks, so the keys cannot meet.
        const std::string key = e.id.empty() ? "\n" + parent_key + "\n" + std::to_string(i) : e.id;
        const std::int32_t number = b.number_for(key);
        const bool shown = reachable && e.enabled && e.visible;
        MenuNode node;
        node.id = e.id;
        node.choosable = shown && (e.kind == EntryKind::normal || e.kind == EntryKind::check);
        node.properties = entry_properties(e);
        b.table.nodes.insert_or_assign(number, std::move(node));
        b.table.nodes[parent].children.push_back(number);

        if (e.kind == EntryKind::submenu) {
            if (depth + 1 > max_menu_depth)
                return base::fail(fmt::format("tray menu: submenus nest deeper than {}", max_menu_depth));
            if (auto r = add_entries(b, e.children, number, key, depth + 1, shown); !r) return r;
        }
    }
    return {};
}

// The properties that decide how a host builds the entry rather than how it shows it.
std::pair<std::string, std::string> shape_of(const MenuNode& node) {
    auto text = [&](const char* name) {
        auto it = node.properties.find(name);
        return it == node.properties.end() ? std::string()
                                           : std::string(g_variant_get_string(it->second.get(), nullptr));
    };
    return {text("type"), text("children-display")};
}

bool same_shape(const MenuTable& a, const MenuTable& b) {
    if (a.nodes.size() != b.nodes.size()) return false;
    for (const auto& [number, node] : a.nodes) {
        auto it = b.nodes.find(number);
        if (it == b.nodes.end() || it->second.children != node.children || shape_of(it->second) != shape_of(node))
            return false;
    }
    return true;
}

// ---- answering ----------------------------------------------------------------------

MenuAnswer error(const char* name, std::string text) {
    MenuAnswer a;
    a.error_name = name;
    a.error_text = std::move(text);
    return a;
}

MenuAnswer reply(GVariant* tuple) {
    MenuAnswer a;
    a.reply = sink(tuple);
    return a;
}

MenuAnswer no_entry(std::int32_t number) { return error(invalid_args, fmt::format("no menu entry {}", number)); }

// The property names a call asks for; empty means all.
base::Result<std::vector<std::string>> requested_names(GVariant* names) {
    const std::size_t n = g_variant_n_children(names);
    if (n > max_request_properties)
        return base::fail(fmt::format("more than {} property names", max_request_properties));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        GOwned<GVariant> name(g_variant_get_child_value(names, i));
        gsize length = 0;
        const char* text = g_variant_get_string(name.get(), &length);
        if (length > max_property_name_bytes) return base::fail("a property name is too long");
        out.emplace_back(text, length);
    }
    return out;
}

std::span<const std::int32_t> id_list(GVariant* ids) {
    gsize n = 0;
    const auto* data = static_cast<const std::int32_t*>(g_variant_get_fixed_array(ids, &n, sizeof(std::int32_t)));
    return {data, n};
}

GVariant* properties_of(const MenuNode& node, const std::vector<std::string>& names) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : node.properties) {
        if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
        g_variant_builder_add(&b, "{sv}", name.c_str(), value.get());
    }
    return g_variant_builder_end(&b);
}

// Depth -1 is the whole subtree; the table's own depth bounds the work.
GVariant* layout_of(const MenuTable& t, std::int32_t number, std::int32_t depth,
                    const std::vector<std::string>& names) {
    const MenuNode& node = t.nodes.at(number);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
        for (std::int32_t child : node.children)
            g_variant_builder_add(&children, "v", layout_of(t, child, depth < 0 ? -1 : depth - 1, names));
    }
    return g_variant_new("(i@a{sv}@av)", number, properties_of(node, names), g_variant_builder_end(&children));
}

MenuAnswer get_layout(const MenuTable& t, GVariant* parameters) {
    std::int32_t parent = 0, depth = 0;
    GOwned<GVariant> names_v;
    {
        GVariant* names_raw = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names_raw);
        names_v.reset(names_raw);
    }
    auto names = requested_names(names_v.get());
    if (!names) return error(limits_exceeded, names.error());
    if (!t.nodes.contains(parent)) return no_entry(parent);
    if (depth < -1) depth = -1;
    return reply(g_variant_new("(u@(ia{sv}av))", t.revision, layout_of(t, parent, depth, *names)));
}

MenuAnswer get_group_properties(const MenuTable& t, GVariant* parameters) {
    GOwned<GVariant> ids_v, names_v;
    {
        GVariant *ids_raw = nullptr, *names_raw = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids_raw, &names_raw);
        ids_v.reset(ids_raw);
        names_v.reset(names_raw);
    }
    const auto ids = id_list(ids_v.get());
    if (ids.size() > max_request_ids) return error(limits_exceeded, fmt::format("more than {} ids", max_request_ids));
    auto names = requested_names(names_v.get());
    if (!names) return error(limits_exceeded, names.error());

    std::vector<std::int32_t> wanted;
    if (ids.empty()) {
        for (const auto& entry : t.nodes) wanted.push_back(entry.first);
    } else {
        std::unordered_set<std::int32_t> seen;
        for (std::int32_t id : ids)
            if (t.nodes.contains(id) && seen.insert(id).second) wanted.push_back(id);
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (std::int32_t id : wanted) g_variant_builder_add(&b, "(i@a{sv})", id, properties_of(t.nodes.at(id), *names));
    return reply(g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
}

MenuAnswer get_property(const MenuTable& t, GVariant* parameters) {
    std::int32_t id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    auto node = t.nodes.find(id);
    if (node == t.nodes.end()) return no_entry(id);
    auto value = node->second.properties.find(name);
    if (value == node->second.properties.end())
        return error(invalid_args,
                     fmt::format("menu entry {} has no property \"{}\"", id, text::from_utf8_lossy(name)));
    return reply(g_variant_new("(v)", value->second.get()));
}

// A click reaches the owner only from an entry a host could have shown as usable.
void take_event(const MenuNode& node, std::string_view event_id, MenuAnswer& answer) {
    if (event_id == "clicked" && node.choosable) answer.chosen.push_back(node.id);
}

MenuAnswer event(const MenuTable& t, GVariant* parameters) {
    std::int32_t id = 0;
    const char* event_id = nullptr;
    GOwned<GVariant> data;
    std::uint32_t timestamp = 0;
    {
        GVariant* data_raw = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, &data_raw, &timestamp);
        data.reset(data_raw);
    }
    auto node = t.nodes.find(id);
    if (node == t.nodes.end()) return no_entry(id);
    MenuAnswer a = reply(g_variant_new("()"));
    take_event(node->second, event_id, a);
    return a;
}

MenuAnswer event_group(const MenuTable& t, GVariant* parameters) {
    GOwned<GVariant> events(g_variant_get_child_value(parameters, 0));
    const std::size_t n = g_variant_n_children(events.get());
    if (n > max_request_ids) return error(limits_exceeded, fmt::format("more than {} events", max_request_ids));
    MenuAnswer a;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < n; ++i) {
        GOwned<GVariant> ev(g_variant_get_child_value(events.get(), i));
        std::int32_t id = 0;
        const char* event_id = nullptr;
        GOwned<GVariant> id_v(g_variant_get_child_value(ev.get(), 0)), name_v(g_variant_get_child_value(ev.get(), 1));
        id = g_variant_get_int32(id_v.get());
        event_id = g_variant_get_string(name_v.get(), nullptr);
        auto node = t.nodes.find(id);
        if (node == t.nodes.end()) {
            ++unknown;
            g_variant_builder_add(&errors, "i", id);
            continue;
        }
        take_event(node->second, event_id, a);
    }
    if (n > 0 && unknown == n) {
        g_variant_builder_clear(&errors);
        return error(invalid_args, "none of the events is for a menu entry");
    }
    a.reply = sink(g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    return a;
}

MenuAnswer about_to_show(const MenuTable& t, GVariant* parameters) {
    std::int32_t id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!t.nodes.contains(id)) return no_entry(id);
    return reply(g_variant_new("(b)", FALSE)); // the table is always current
}

MenuAnswer about_to_show_group(const MenuTable& t, GVariant* parameters) {
    GOwned<GVariant> ids_v(g_variant_get_child_value(parameters, 0));
    const auto ids = id_list(ids_v.get());
    if (ids.size() > max_request_ids) return error(limits_exceeded, fmt::format("more than {} ids", max_request_ids));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (std::int32_t id : ids)
        if (!t.nodes.contains(id)) g_variant_builder_add(&errors, "i", id);
    return reply(g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                               g_variant_builder_end(&errors)));
}

constexpr const char* menu_xml = R"XML(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)XML";

} // namespace

base::Result<void> check_text(std::string_view value, std::size_t limit, std::string_view what) {
    if (value.size() > limit) return base::fail(fmt::format("{} is longer than {} bytes", what, limit));
    if (value.find('\0') != std::string_view::npos || !text::is_utf8(value))
        return base::fail(fmt::format("{} is not valid UTF-8 text", what));
    return {};
}

base::Result<void> check_id(std::string_view id, std::string_view what) {
    if (auto r = check_text(id, max_id_bytes, what); !r) return r;
    if (has_control_character(id)) return base::fail(fmt::format("{} has a control character", what));
    return {};
}

base::Result<Pixmap> decode_png(std::span<const std::uint8_t> png, std::size_t max_bytes, int max_side) {
    if (png.empty()) return base::fail("the picture is empty");
    if (png.size() > max_bytes) return base::fail(fmt::format("the picture is larger than {} bytes", max_bytes));
    auto size = png_size(png);
    if (!size) return std::unexpected(size.error());
    const auto [width, height] = *size;
    // Checked before decoding: a small file can claim a huge picture.
    if (width == 0 || height == 0 || width > std::uint32_t(max_side) || height > std::uint32_t(max_side))
        return base::fail(
            fmt::format("the picture is {}x{} pixels; at most {}x{} are taken", width, height, max_side, max_side));

    GError* raw = nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &raw));
    GOwned<GError> err(raw);
    if (!loader) return base::fail(fmt::format("PNG images cannot be read here: {}", err->message));
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw);
    err.reset(raw);
    raw = nullptr;
    // Closed even after a failed write: a loader must not be dropped open.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    if (!err) err.reset(raw);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf)
        return base::fail(fmt::format("the PNG image cannot be read: {}", err ? err->message : "no picture in it"));
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf) < 3 || gdk_pixbuf_get_width(pixbuf) != int(width) ||
        gdk_pixbuf_get_height(pixbuf) != int(height))
        return base::fail("the PNG image cannot be read: unexpected pixel layout");
    return to_argb(pixbuf);
}

base::Result<MenuTable> build_menu(const std::vector<MenuEntry>& entries, const MenuTable& previous) {
    // Numbers never run out: near the end of the range the menu is numbered afresh.
    static const MenuTable fresh{};
    const bool renumber = previous.next_number > INT32_MAX - std::int32_t(max_menu_entries) - 1;
    Building b{renumber ? fresh : previous, {}, 0, 0, {}};
    b.table.next_number = b.previous.next_number;
    b.table.revision = previous.revision;
    MenuNode root;
    root.properties.emplace("children-display", sink(g_variant_new_string("submenu")));
    b.table.nodes.emplace(root_number, std::move(root));
    if (auto r = add_entries(b, entries, root_number, "", 0, true); !r) return std::unexpected(r.error());
    return std::move(b.table);
}

MenuChange compare_menus(const MenuTable& before, MenuTable& after) {
    MenuChange change;
    if (!same_shape(before, after)) {
        after.revision = before.revision + 1;
        change.kind = MenuChange::Kind::layout;
        return change;
    }
    GVariantBuilder updated, removed;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    bool any = false;
    for (const auto& [number, node] : after.nodes) {
        const MenuNode& old = before.nodes.at(number);
        GVariantBuilder props, gone;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
        bool props_changed = false, props_gone = false;
        for (const auto& [name, value] : node.properties) {
            auto it = old.properties.find(name);
            if (it != old.properties.end() && g_variant_equal(it->second.get(), value.get())) continue;
            g_variant_builder_add(&props, "{sv}", name.c_str(), value.get());
            props_changed = true;
        }
        for (const auto& [name, value] : old.properties) {
            if (node.properties.contains(name)) continue;
            g_variant_builder_add(&gone, "s", name.c_str());
            props_gone = true;
        }
        if (props_changed) g_variant_builder_add(&updated, "(i@a{sv})", number, g_variant_builder_end(&props));
        else g_variant_builder_clear(&props);
        if (props_gone) g_variant_builder_add(&removed, "(i@as)", number, g_variant_builder_end(&gone));
        else g_variant_builder_clear(&gone);
        any = any || props_changed || props_gone;
    }
    change.updated = sink(g_variant_builder_end(&updated));
    change.removed = sink(g_variant_builder_end(&removed));
    change.kind = any ? MenuChange::Kind::properties : MenuChange::Kind::none;
    return change;
}

MenuAnswer answer_menu_call(const MenuTable& table, std::string_view method, GVariant* parameters) {
    if (method == "GetLayout") return get_layout(table, parameters);
    if (method == "GetGroupProperties") return get_group_properties(table, parameters);
    if (method == "GetProperty") return get_property(table, parameters);
    if (method == "Event") return event(table, parameters);
    if (method == "EventGroup") return event_group(table, parameters);
    if (method == "AboutToShow") return about_to_show(table, parameters);
    if (method == "AboutToShowGroup") return about_to_show_group(table, parameters);
    return error("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
}

GOwned<GVariant> menu_property(std::string_view name) {
    if (name == "Version") return sink(g_variant_new_uint32(3));
    if (name == "TextDirection")
        return sink(g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr"));
    if (name == "Status") return sink(g_variant_new_string("normal"));
    if (name == "IconThemePath") return sink(g_variant_new_strv(nullptr, 0));
    return nullptr;
}

GDBusInterfaceInfo* menu_interface_info() {
    static GDBusNodeInfo* node = [] {
        GError* err = nullptr;
        GDBusNodeInfo* n = g_dbus_node_info_new_for_xml(menu_xml, &err);
        if (!n) base::die(std::string("tray menu introspection: ") + err->message);
        return n;
    }();
    return node->interfaces[0];
}

} // namespace shell::tray::detail
