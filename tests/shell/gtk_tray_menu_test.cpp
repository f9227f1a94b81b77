// The tray's menu table and icon decoding, without a bus.
#include "shell/gtk_tray_menu.hpp"
#include "tray_bus.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

using namespace shell::tray;
using namespace shell::tray::detail;
using shell::GObjectPtr;
using shell::GOwned;
using shell::sink;
using tray_test::png_of;

std::string printed(GVariant* v) {
    gchar* s = g_variant_print(v, FALSE);
    std::string out = s;
    g_free(s);
    return out;
}

MenuTable build(const std::vector<MenuEntry>& entries, const MenuTable& previous = {}) {
    auto table = build_menu(entries, previous);
    EXPECT_TRUE(table) << (table ? "" : table.error());
    return table ? std::move(*table) : MenuTable{};
}

// What the table answers to a call, printed, or "error <name>".
std::string ask(const MenuTable& table, const char* method, GVariant* parameters) {
    GOwned<GVariant> p = sink(parameters);
    MenuAnswer a = answer_menu_call(table, method, p.get());
    return a.reply ? printed(a.reply.get()) : "error " + a.error_name;
}

std::vector<std::string> clicks(const MenuTable& table, std::int32_t number) {
    GOwned<GVariant> p = sink(g_variant_new("(isvu)", number, "clicked", g_variant_new_int32(0), 0u));
    return answer_menu_call(table, "Event", p.get()).chosen;
}

MenuEntry deep_submenus(std::size_t levels) {
    MenuEntry leaf{.id = "leaf", .label = "leaf"};
    for (std::size_t i = 0; i < levels; ++i)
        leaf = MenuEntry{
            .id = "level" + std::to_string(i), .label = "level", .kind = EntryKind::submenu, .children = {leaf}};
    return leaf;
}

std::vector<std::uint8_t> noise_png(int side) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgba(std::size_t(side) * side * 4);
    for (auto& b : rgba) b = std::uint8_t(random());
    return png_of(side, side, rgba);
}

TEST(TrayMenuTable, RefusesMenusItCannotShowOrBound) {
    std::vector<MenuEntry> too_many(max_menu_entries + 1);
    for (std::size_t i = 0; i < too_many.size(); ++i) too_many[i] = {.id = std::to_string(i), .label = "x"};
    const auto big_icon = noise_png(120); // under the bound for one icon, not for 40 of them
    ASSERT_LT(big_icon.size(), max_entry_icon_bytes);
    std::vector<MenuEntry> heavy;
    for (int i = 0; i < 40; ++i) heavy.push_back({.id = std::to_string(i), .label = "x", .icon_png = big_icon});

    struct Case {
        const char* what;
        std::vector<MenuEntry> entries;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no id", {{.label = "Open"}}, "tray menu: entry 1: it has no id"},
        {"an id twice",
         {{.id = "show", .label = "Show"},
          {.id = "more", .label = "More", .kind = EntryKind::submenu, .children = {{.id = "show", .label = "Again"}}}},
         "tray menu: entry \"show\" is there twice"},
        {"entries under a plain entry",
         {{.id = "show", .label = "Show", .children = {{.id = "x", .label = "x"}}}},
         "tray menu: entry \"show\": it has entries but is no submenu"},
        {"too deep", {deep_submenus(max_menu_depth + 1)}, "tray menu: submenus nest deeper than 8"},
        {"too many entries", too_many, "tray menu: more than 500 entries"},
        {"a label that is no UTF-8",
         {{.id = "x", .label = "caf\xe9"}},
         "tray menu: entry \"x\": its label is not valid UTF-8 text"},
        {"a label with NUL",
         {{.id = "x", .label = std::string("a\0b", 3)}},
         "tray menu: entry \"x\": its label is not valid UTF-8 text"},
        {"a label too long",
         {{.id = "x", .label = std::string(max_label_bytes + 1, 'a')}},
         "tray menu: entry \"x\": its label is longer than 1024 bytes"},
        {"an id with a control character",
         {{.id = "a\tb", .label = "x"}},
         "tray menu: entry 1: its id has a control character"},
        {"an id too long",
         {{.id = std::string(max_id_bytes + 1, 'i'), .label = "x"}},
         "tray menu: entry 1: its id is longer than 256 bytes"},
        {"an icon that is no PNG",
         {{.id = "x", .label = "x", .icon_png = {'G', 'I', 'F', '8'}}},
         "tray menu: entry \"x\": its icon is refused: the picture is not a PNG image"},
        {"a nine-key accelerator",
         {{.id = "x", .label = "x", .accelerator = std::vector<std::string>(9, "a")}},
         "tray menu: entry \"x\": its accelerator has too many keys"},
        {"an empty key",
         {{.id = "x", .label = "x", .accelerator = {"Control", ""}}},
         "tray menu: entry \"x\": its accelerator has an invalid key"},
        {"icons too heavy together", heavy, "tray menu: the icons are larger than 2097152 bytes together"},
    };
    for (const auto& c : cases) {
        auto table = build_menu(c.entries, MenuTable{});
        ASSERT_FALSE(table) << c.what;
        EXPECT_EQ(table.error(), c.error) << c.what;
    }
    EXPECT_TRUE(build_menu({deep_submenus(max_menu_depth)}, MenuTable{})) << "the deepest allowed nesting";
}

TEST(TrayMenuTable, EachKindCarriesItsProperties) {
    const auto icon = png_of(1, 1, {1, 2, 3, 255});
    const MenuTable t = build({
        {.id = "save", .label = "Save_as", .icon_png = icon, .accelerator = {"Control", "Shift", "s"}},
        {.id = "more",
         .label = "More",
         .kind = EntryKind::submenu,
         .children = {{.id = "hidden", .label = "Hidden", .visible = false}}},
        {.id = "sep", .kind = EntryKind::separator, .visible = false},
    });
    // Everything but the icon's bytes; an underscore shows as itself, not as an access key.
    const char* const shown[] = {"children-display", "enabled", "label", "shortcut", "type", "visible"};
    EXPECT_EQ(ask(t, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(shown, 6))),
              "(1, (0, {'children-display': <'submenu'>}, ["
              "<(1, {'enabled': <true>, 'label': <'Save__as'>, 'shortcut': <[['Control', 'Shift', 's']]>, "
              "'visible': <true>}, @av [])>, "
              "<(2, {'children-display': <'submenu'>, 'enabled': <true>, 'label': <'More'>, 'visible': <true>}, "
              "[<(3, {'enabled': <true>, 'label': <'Hidden'>, 'visible': <false>}, @av [])>])>, "
              "<(4, {'type': <'separator'>, 'visible': <false>}, @av [])>]))");
    GOwned<GVariant> p = sink(g_variant_new("(is)", 1, "icon-data"));
    MenuAnswer data = answer_menu_call(t, "GetProperty", p.get());
    ASSERT_TRUE(data.reply);
    GOwned<GVariant> boxed(g_variant_get_child_value(data.reply.get(), 0));
    GOwned<GVariant> bytes(g_variant_get_variant(boxed.get()));
    gsize n = 0;
    const auto* raw = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &n, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + n), icon) << "the icon goes out as the PNG it came as";
}

TEST(TrayMenuTable, ChoicesUnderADisabledOrHiddenSubmenuAreNotTaken) {
    const MenuTable t = build({
        {.id = "tools",
         .label = "Tools",
         .kind = EntryKind::submenu,
         .enabled = false,
         .children = {{.id = "calc", .label = "Calc"}}},
        {.id = "more",
         .label = "More",
         .kind = EntryKind::submenu,
         .visible = false,
         .children = {{.id = "x", .label = "X"}}},
        {.id = "open",
         .label = "Open",
         .kind = EntryKind::submenu,
         .children = {{.id = "ok", .label = "OK"}, {.id = "off", .label = "Off", .enabled = false}}},
        {.id = "hidden", .label = "Hidden", .visible = false},
    });
    struct Case {
        std::int32_t number;
        std::vector<std::string> chosen;
    };
    // Numbered in order: tools 1, calc 2, more 3, x 4, open 5, ok 6, off 7, hidden 8.
    for (const auto& c : std::vector<Case>{{2, {}}, {4, {}}, {6, {"ok"}}, {7, {}}, {8, {}}, {1, {}}, {5, {}}})
        EXPECT_EQ(clicks(t, c.number), c.chosen) << c.number;
}

TEST(TrayMenuTable, NumbersStayWithIdsAndChangesAreToldApart) {
    const std::vector<MenuEntry> base = {
        {.id = "a", .label = "A", .icon_png = png_of(1, 1, {0, 0, 0, 255})},
        {.kind = EntryKind::separator},
        {.id = "b", .label = "B", .kind = EntryKind::check},
    };
    const MenuTable before = build(base);
    struct Case {
        const char* what;
        std::function<void(std::vector<MenuEntry>&)> change;
        MenuChange::Kind kind;
        std::string updated, removed; // for a change of properties
    };
    const std::vector<Case> cases = {
        {"nothing", [](auto&) {}, MenuChange::Kind::none, "[]", "[]"},
        {"a label", [](auto& e) { e[0].label = "A2"; }, MenuChange::Kind::properties, "[(1, {'label': <'A2'>})]", "[]"},
        {"a check and a state",
         [](auto& e) {
             e[2].checked = true;
             e[0].enabled = false;
         },
         MenuChange::Kind::properties, "[(1, {'enabled': <false>}), (3, {'toggle-state': <1>})]", "[]"},
        {"an icon taken away", [](auto& e) { e[0].icon_png.clear(); }, MenuChange::Kind::properties, "[]",
         "[(1, ['icon-data'])]"},
        {"an entry added", [](auto& e) { e.push_back({.id = "c", .label = "C"}); }, MenuChange::Kind::layout, "", ""},
        {"entries swapped", [](auto& e) { std::swap(e[0], e[2]); }, MenuChange::Kind::layout, "", ""},
        {"an entry becoming a submenu", [](auto& e) { e[0].kind = EntryKind::submenu; }, MenuChange::Kind::layout, "",
         ""},
    };
    for (const auto& c : cases) {
        auto entries = base;
        c.change(entries);
        MenuTable after = build(entries, before);
        MenuChange change = compare_menus(before, after);
        EXPECT_EQ(change.kind, c.kind) << c.what;
        if (change.kind == MenuChange::Kind::layout) {
            EXPECT_EQ(after.revision, before.revision + 1) << c.what;
            continue;
        }
        EXPECT_EQ(after.revision, before.revision) << c.what;
        EXPECT_EQ(printed(change.updated.get()), c.updated) << c.what;
        EXPECT_EQ(printed(change.removed.get()), c.removed) << c.what;
    }

    // Entries keep their numbers when others go; a new one gets a number never used.
    const MenuTable later =
        build({{.id = "b", .label = "B", .kind = EntryKind::check}, {.id = "c", .label = "C"}}, before);
    EXPECT_EQ(later.nodes.at(0).children, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(later.nodes.at(4).id, "c");
    EXPECT_EQ(later.numbers.size(), 2u) << "ids that are gone are forgotten";
}

TEST(TrayMenuTable, NumbersStartAgainBeforeTheyRunOut) {
    MenuTable worn = build({{.id = "a", .label = "A"}});
    worn.next_number = INT32_MAX - 3;
    worn.numbers["a"] = INT32_MAX - 4;
    MenuTable after = build({{.id = "a", .label = "A"}, {.id = "b", .label = "B"}}, worn);
    EXPECT_EQ(after.nodes.at(0).children, (std::vector<std::int32_t>{1, 2}));
    for (const auto& [number, node] : after.nodes) EXPECT_GE(number, 0);
}

TEST(TrayIconDecoding, PixelsBecomeArgbInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80,  // red, blue half
                                            0x12, 0x34, 0x56, 0x00, 0xff, 0xff, 0xff, 0xff}; // clear, white
    auto pixmap = decode_png(png_of(2, 2, rgba), max_icon_bytes, max_icon_side);
    ASSERT_TRUE(pixmap) << pixmap.error();
    EXPECT_EQ(pixmap->width, 2);
    EXPECT_EQ(pixmap->height, 2);
    EXPECT_EQ(pixmap->argb, (std::vector<std::uint8_t>{0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x12, 0x34,
                                                       0x56, 0xff, 0xff, 0xff, 0xff}));

    // A picture without an alpha channel comes out opaque.
    const std::vector<std::uint8_t> rgb = {0x01, 0x02, 0x03};
    GObjectPtr<GdkPixbuf> opaque(
        gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, 1, 1, 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(opaque.get(), &buffer, &size, "png", nullptr, nullptr));
    std::vector<std::uint8_t> png(buffer, buffer + size);
    g_free(buffer);
    auto decoded = decode_png(png, max_icon_bytes, max_icon_side);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->argb, (std::vector<std::uint8_t>{0xff, 0x01, 0x02, 0x03}));
}

} // namespace
