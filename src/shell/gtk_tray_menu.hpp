#pragma once
// Inside the tray module: the menu table that the D-Bus menu protocol is
// answered from, its answers, and the PNG decoding shared with the icon.
// Nothing here touches a bus; gtk_tray.cpp carries the calls.
#include "shell/glib_ptr.hpp"
#include "shell/gtk_tray.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shell::tray::detail {

// ---- bounds ---------------------------------------------------------------------
inline constexpr std::size_t max_id_bytes = 256;
inline constexpr std::size_t max_label_bytes = 1024;
inline constexpr std::size_t max_text_bytes = 4096; // title and tooltip
inline constexpr std::size_t max_accelerator_keys = 8;
inline constexpr std::size_t max_key_bytes = 32;
inline constexpr std::size_t max_entry_icon_bytes = 64 * 1024;
inline constexpr int max_entry_icon_side = 256;
inline constexpr std::size_t max_menu_icon_bytes = 2 << 20; // all entry icons of one menu together
// What one call from the bus may ask for.
inline constexpr std::size_t max_request_ids = 1024;
inline constexpr std::size_t max_request_properties = 32;
inline constexpr std::size_t max_property_name_bytes = 64;

// ---- text and pictures ----------------------------------------------------------
// Valid UTF-8 without NUL, at most `limit` bytes; `what` names it in the failure.
base::Result<void> check_text(std::string_view value, std::size_t limit, std::string_view what);
// An id: text as above of at most max_id_bytes, without control characters.
base::Result<void> check_id(std::string_view id, std::string_view what);

// ARGB32 pixels in network byte order, as the tray protocol carries icons.
struct Pixmap {
    int width = 0;
    int height = 0;
    Bytes argb;
};

// Decodes PNG bytes (and nothing else) of at most `max_bytes` and
// `max_side` pixels a side; the size is read from the header before decoding.
base::Result<Pixmap> decode_png(std::span<const std::uint8_t> png, std::size_t max_bytes, int max_side);

// ---- the menu table ---------------------------------------------------------------
struct MenuNode {
    std::string id; // the owner's id; empty for the root and unnamed separators
    bool choosable = false;
    std::vector<std::int32_t> children;
    std::map<std::string, GOwned<GVariant>> properties; // as the host is sent them
};

struct MenuTable {
    std::map<std::int32_t, MenuNode> nodes; // 0 is the root
    // Each entry keeps its number while its id stays, so that hosts can
    // follow a change of properties without a new layout.
    std::unordered_map<std::string, std::int32_t> numbers;
    std::int32_t next_number = 1;
    std::uint32_t revision = 1;
};

// Checks the entries and builds their table, numbering as `previous` did
// where ids carry over.
base::Result<MenuTable> build_menu(const std::vector<MenuEntry>& entries, const MenuTable& previous);

// What changed from `before` to `after`, as the protocol's signals say it.
// A new layout gets `before`'s revision plus one in `after`.
struct MenuChange {
    enum class Kind { none, properties, layout } kind = Kind::none;
    GOwned<GVariant> updated; // a(ia{sv}) for ItemsPropertiesUpdated
    GOwned<GVariant> removed; // a(ias)
};
MenuChange compare_menus(const MenuTable& before, MenuTable& after);

// ---- answers to the protocol's calls ----------------------------------------------
struct MenuAnswer {
    GOwned<GVariant> reply; // the reply tuple, when the call is answered
    std::string error_name; // a D-Bus error otherwise
    std::string error_text;
    std::vector<std::string> chosen; // ids of the entries clicked by this call
};
MenuAnswer answer_menu_call(const MenuTable& table, std::string_view method, GVariant* parameters);

// Version, TextDirection, Status, IconThemePath; null for other names.
GOwned<GVariant> menu_property(std::string_view name);

// The menu interface's introspection data; lives as long as the program.
GDBusInterfaceInfo* menu_interface_info();

} // namespace shell::tray::detail
