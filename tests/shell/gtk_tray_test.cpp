// The tray over a private bus, seen from a tray host stand-in.
#include "shell/gtk_tray.hpp"
#include "support/support.hpp"
#include "tray_bus.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <climits>

namespace {

using namespace tray_test;
using shell::tray::EntryKind;
using shell::tray::ItemHandle;
using shell::tray::ItemSpec;
using shell::tray::MenuEntry;

// A two-by-one picture: opaque red, then half-transparent blue.
const std::vector<std::uint8_t> red_blue_rgba = {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80};
const char* const red_blue_argb = "[(2, 1, [0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]";

std::vector<MenuEntry> six_entries() {
    return {
        {.id = "about", .label = "Zanfer HMIS 1.0", .enabled = false},
        {.kind = EntryKind::separator},
        {.id = "show", .label = "Show window"},
        {.id = "mute", .label = "Mute alerts", .kind = EntryKind::check, .checked = true},
        {.kind = EntryKind::separator},
        {.id = "quit", .label = "Quit"},
    };
}

// The six entries as GetLayout gives them, numbered in order from 1.
const std::string six_entry_layout =
    "(1, (0, {'children-display': <'submenu'>}, ["
    "<(1, {'enabled': <false>, 'label': <'Zanfer HMIS 1.0'>, 'visible': <true>}, @av [])>, "
    "<(2, {'type': <'separator'>, 'visible': <true>}, @av [])>, "
    "<(3, {'enabled': <true>, 'label': <'Show window'>, 'visible': <true>}, @av [])>, "
    "<(4, {'enabled': <true>, 'label': <'Mute alerts'>, 'toggle-state': <1>, 'toggle-type': <'checkmark'>, "
    "'visible': <true>}, @av [])>, "
    "<(5, {'type': <'separator'>, 'visible': <true>}, @av [])>, "
    "<(6, {'enabled': <true>, 'label': <'Quit'>, 'visible': <true>}, @av [])>]))";

struct Recorded {
    std::vector<std::string> choices;
    std::vector<std::string> activations; // "primary x y" / "secondary x y"
};

shell::tray::Callbacks recording(Recorded& r) {
    return {
        .activate = [&r](int x, int y) { r.activations.push_back(fmt::format("primary {} {}", x, y)); },
        .secondary_activate = [&r](int x, int y) { r.activations.push_back(fmt::format("secondary {} {}", x, y)); },
        .menu_choice = [&r](const std::string& id) { r.choices.push_back(id); },
    };
}

class Tray : public ::testing::Test {
protected:
    MainContext context;
    PrivateBus bus;

    ItemHandle make(ItemSpec spec) {
        auto item = shell::tray::create_item(std::move(spec), bus.address);
        EXPECT_TRUE(item) << (item ? "" : item.error());
        return item ? std::move(*item) : nullptr;
    }
    ItemSpec spec(std::string id, Recorded& r) {
        return {.id = std::move(id),
                .icon_png = png_of(2, 1, red_blue_rgba),
                .tooltip = "Zanfer HMIS is running",
                .title = "Zanfer HMIS",
                .menu = six_entries(),
                .callbacks = recording(r)};
    }
};

GVariant* names(const std::vector<const char*>& list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const char* name : list) g_variant_builder_add(&b, "s", name);
    return g_variant_builder_end(&b);
}

std::string name_of(const ItemHandle& item) { return shell::tray::bus_name(*item); }

TEST_F(Tray, HostReadsTheRegisteredItemsProperties) {
    TrayHost host(bus.address);
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    ASSERT_TRUE(host.wait_registrations(1));
    EXPECT_EQ(host.registrations[0].sender, name_of(item));
    EXPECT_EQ(host.registrations[0].service, shell::tray::object_path(*item));

    const std::string path = shell::tray::object_path(*item);
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"Id", "'zanfer-hmis'"},
        {"Title", "'Zanfer HMIS'"},
        {"ToolTip", "('', [], 'Zanfer HMIS is running', '')"},
        {"IconPixmap", red_blue_argb},
        {"ItemIsMenu", "true"},
        {"Menu", "'" + shell::tray::menu_path(*item) + "'"},
        {"Status", "'Active'"},
        {"Category", "'ApplicationStatus'"},
    };
    for (const auto& [property, text] : expected)
        EXPECT_EQ(host.item_property(name_of(item), path, property).text(), text) << property;

    const std::vector<std::pair<const char*, std::string>> menu_expected = {
        {"Version", "3"}, {"TextDirection", "'ltr'"}, {"Status", "'normal'"}};
    for (const auto& [property, text] : menu_expected) {
        EXPECT_EQ(get_property(host.connection.get(), name_of(item), shell::tray::menu_path(*item),
                               "com.canonical.dbusmenu", property)
                      .text(),
                  text)
            << property;
    }
}

TEST_F(Tray, MenuLayoutAsTheHostAsksForIt) {
    TrayHost host(bus.address);
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    struct Case {
        std::int32_t parent;
        std::int32_t depth;
        std::vector<const char*> names;
        std::string layout;
    };
    const std::vector<Case> cases = {
        {0, -1, {}, six_entry_layout},
        {0, 0, {}, "(1, (0, {'children-display': <'submenu'>}, []))"},
        {0,
         1,
         {"label"},
         "(1, (0, {}, [<(1, {'label': <'Zanfer HMIS 1.0'>}, @av [])>, <(2, @a{sv} {}, @av [])>, "
         "<(3, {'label': <'Show window'>}, @av [])>, <(4, {'label': <'Mute alerts'>}, @av [])>, "
         "<(5, @a{sv} {}, @av [])>, <(6, {'label': <'Quit'>}, @av [])>]))"},
        {4, -1, {"toggle-state", "no-such-property"}, "(1, (4, {'toggle-state': <1>}, []))"},
    };
    for (const auto& c : cases) {
        Reply reply = host.menu_call(name_of(item), shell::tray::menu_path(*item), "GetLayout",
                                     g_variant_new("(ii@as)", c.parent, c.depth, names(c.names)));
        EXPECT_EQ(reply.text(), c.layout) << "parent " << c.parent << " depth " << c.depth;
    }
}

TEST_F(Tray, ClicksReachTheOwnerOnlyFromUsableEntries) {
    TrayHost host(bus.address);
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    struct Case {
        std::int32_t number;
        const char* event;
        std::vector<std::string> choices; // what the owner hears
        std::string reply;
    };
    const std::vector<Case> cases = {
        {3, "clicked", {"show"}, "()"},
        {4, "clicked", {"mute"}, "()"},
        {1, "clicked", {}, "()"}, // disabled
        {2, "clicked", {}, "()"}, // separator
        {0, "clicked", {}, "()"}, // the menu itself
        {6, "hovered", {}, "()"}, // not a choice
        {77, "clicked", {}, "error org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const auto& c : cases) {
        r.choices.clear();
        Reply reply = host.menu_call(name_of(item), shell::tray::menu_path(*item), "Event",
                                     g_variant_new("(isvu)", c.number, c.event, g_variant_new_int32(0), 0u));
        EXPECT_EQ(reply.text(), c.reply) << c.number;
        EXPECT_EQ(r.choices, c.choices) << c.number;
    }

    r.choices.clear();
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    for (std::int32_t n : {6, 1, 99, 3})
        g_variant_builder_add(&events, "(isvu)", n, "clicked", g_variant_new_int32(0), 0u);
    Reply group = host.menu_call(name_of(item), shell::tray::menu_path(*item), "EventGroup",
                                 g_variant_new("(@a(isvu))", g_variant_builder_end(&events)));
    EXPECT_EQ(group.text(), "([99],)") << "the unknown number is named back";
    EXPECT_EQ(r.choices, (std::vector<std::string>{"quit", "show"}));
}

// The usual answer to a click on a check entry: the owner flips it from inside the callback.
TEST_F(Tray, ACheckEntryFlipsFromItsOwnCallback) {
    TrayHost host(bus.address);
    Recorded r;
    ItemHandle item;
    auto entries = six_entries();
    ItemSpec s = spec("zanfer-hmis", r);
    s.callbacks.menu_choice = [&](const std::string& id) {
        r.choices.push_back(id);
        entries[3].checked = !entries[3].checked;
        ASSERT_TRUE(shell::tray::set_menu(*item, entries));
    };
    item = make(std::move(s));
    ASSERT_TRUE(item);
    const std::string name = name_of(item), menu = shell::tray::menu_path(*item);

    EXPECT_EQ(
        host.menu_call(name, menu, "Event", g_variant_new("(isvu)", 4, "clicked", g_variant_new_int32(0), 0u)).text(),
        "()");
    ASSERT_TRUE(host.wait_signal("ItemsPropertiesUpdated"));
    EXPECT_EQ(host.signals.back().parameters, "([(4, {'toggle-state': <0>})], [])");
    EXPECT_EQ(host.menu_call(name, menu, "GetProperty", g_variant_new("(is)", 4, "toggle-state")).text(), "(<0>,)");
    EXPECT_EQ(r.choices, (std::vector<std::string>{"mute"}));
}

TEST_F(Tray, ActivationsReachTheirCallbacksWithCoordinates) {
    TrayHost host(bus.address);
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    const std::string path = shell::tray::object_path(*item);
    EXPECT_EQ(host.item_call(name_of(item), path, "Activate", g_variant_new("(ii)", 120, 15)).text(), "()");
    EXPECT_EQ(host.item_call(name_of(item), path, "SecondaryActivate", g_variant_new("(ii)", -4, 2000)).text(), "()");
    EXPECT_EQ(host.item_call(name_of(item), path, "ContextMenu", g_variant_new("(ii)", 1, 1)).text(), "()");
    EXPECT_EQ(host.item_call(name_of(item), path, "Scroll", g_variant_new("(is)", 1, "vertical")).text(), "()");
    EXPECT_EQ(r.activations, (std::vector<std::string>{"primary 120 15", "secondary -4 2000"}));
    EXPECT_TRUE(r.choices.empty());
}

TEST_F(Tray, AWatcherThatComesLaterOrRestartsGetsTheRegistration) {
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    // The item answers before any watcher is there.
    auto probe = connect(bus.address);
    EXPECT_EQ(
        get_property(probe.get(), name_of(item), shell::tray::object_path(*item), "org.kde.StatusNotifierItem", "Id")
            .text(),
        "'zanfer-hmis'");

    auto first = std::make_unique<TrayHost>(bus.address);
    ASSERT_TRUE(first->wait_registrations(1));
    EXPECT_EQ(first->registrations[0].service, shell::tray::object_path(*item));
    first.reset();

    TrayHost second(bus.address);
    ASSERT_TRUE(second.wait_registrations(1)) << "a restarted watcher learns of the item again";
    EXPECT_EQ(second.registrations[0].sender, name_of(item));
    EXPECT_EQ(second.registrations[0].service, shell::tray::object_path(*item));
}

TEST_F(Tray, TwoItemsLiveSideBySide) {
    TrayHost host(bus.address);
    Recorded main_r, page_r;
    auto main_item = make(spec("zanfer-hmis", main_r));
    ItemSpec page_spec = spec("page-tray", page_r);
    page_spec.menu = {{.id = "open", .label = "Open report"}};
    auto page_item = make(std::move(page_spec));
    ASSERT_TRUE(main_item && page_item);
    ASSERT_TRUE(host.wait_registrations(2));
    EXPECT_NE(shell::tray::object_path(*main_item), shell::tray::object_path(*page_item));
    EXPECT_NE(shell::tray::menu_path(*main_item), shell::tray::menu_path(*page_item));

    for (const auto* item : {&main_item, &page_item}) {
        const bool registered = std::any_of(host.registrations.begin(), host.registrations.end(), [&](const auto& reg) {
            return reg.sender == name_of(*item) && reg.service == shell::tray::object_path(**item);
        });
        EXPECT_TRUE(registered) << shell::tray::object_path(**item);
    }
    EXPECT_EQ(host.item_property(name_of(page_item), shell::tray::object_path(*page_item), "Id").text(), "'page-tray'");
    EXPECT_EQ(host.menu_call(name_of(page_item), shell::tray::menu_path(*page_item), "Event",
                             g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u))
                  .text(),
              "()");
    EXPECT_EQ(page_r.choices, (std::vector<std::string>{"open"}));
    EXPECT_TRUE(main_r.choices.empty());

    page_item.reset();
    EXPECT_EQ(host.item_property(name_of(main_item), shell::tray::object_path(*main_item), "Id").text(),
              "'zanfer-hmis'")
        << "removing one item leaves the other";
}

TEST_F(Tray, ChangesReachTheHostWithTheirSignals) {
    TrayHost host(bus.address);
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    const std::string name = name_of(item), path = shell::tray::object_path(*item);

    ASSERT_TRUE(shell::tray::set_title(*item, "Zanfer HMIS (offline)"));
    ASSERT_TRUE(host.wait_signal("NewTitle"));
    EXPECT_EQ(host.item_property(name, path, "Title").text(), "'Zanfer HMIS (offline)'");

    ASSERT_TRUE(shell::tray::set_tooltip(*item, "No connection to the server"));
    ASSERT_TRUE(host.wait_signal("NewToolTip"));
    EXPECT_EQ(host.item_property(name, path, "ToolTip").text(), "('', [], 'No connection to the server', '')");

    ASSERT_TRUE(shell::tray::set_icon(*item, png_of(1, 1, {0x10, 0x20, 0x30, 0xff})));
    ASSERT_TRUE(host.wait_signal("NewIcon"));
    EXPECT_EQ(host.item_property(name, path, "IconPixmap").text(), "[(1, 1, [0xff, 0x10, 0x20, 0x30])]");

    shell::tray::set_visible(*item, false);
    ASSERT_TRUE(host.wait_signal("NewStatus"));
    EXPECT_EQ(host.signals.back().parameters, "('Passive',)");
    EXPECT_EQ(host.signals.back().path, path);
    EXPECT_EQ(host.item_property(name, path, "Status").text(), "'Passive'");

    shell::tray::set_item_is_menu(*item, false);
    EXPECT_EQ(host.item_property(name, path, "ItemIsMenu").text(), "false");
}

TEST_F(Tray, MenuChangesAreSignalledAsPropertiesOrAsANewLayout) {
    TrayHost host(bus.address);
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    const std::string name = name_of(item), menu = shell::tray::menu_path(*item);

    // Same entries, other texts and states: the host hears which properties changed.
    auto entries = six_entries();
    entries[0].label = "Zanfer HMIS 1.1";
    entries[3].checked = false;
    ASSERT_TRUE(shell::tray::set_menu(*item, entries));
    ASSERT_TRUE(host.wait_signal("ItemsPropertiesUpdated"));
    EXPECT_EQ(host.signals.back().path, menu);
    EXPECT_EQ(host.signals.back().parameters,
              "([(1, {'label': <'Zanfer HMIS 1.1'>}), (4, {'toggle-state': <0>})], [])");

    // The same menu again says nothing; the title's signal behind it shows that nothing came before it.
    host.signals.clear();
    ASSERT_TRUE(shell::tray::set_menu(*item, entries));
    ASSERT_TRUE(shell::tray::set_title(*item, "after"));
    ASSERT_TRUE(host.wait_signal("NewTitle"));
    EXPECT_EQ(host.signals.size(), 1u) << host.signals.front().name;

    // A new entry is a new layout, and the numbers of the old ones stay.
    entries.insert(entries.begin() + 2, MenuEntry{.id = "logs", .label = "Open logs"});
    ASSERT_TRUE(shell::tray::set_menu(*item, entries));
    ASSERT_TRUE(host.wait_signal("LayoutUpdated"));
    EXPECT_EQ(host.signals.back().parameters, "(2, 0)");
    Reply layout = host.menu_call(name, menu, "GetLayout", g_variant_new("(ii@as)", 0, 1, names({})));
    EXPECT_NE(layout.text().find("<(7, {'enabled': <true>, 'label': <'Open logs'>"), std::string::npos)
        << layout.text();
    EXPECT_EQ(layout.text().rfind("(2, ", 0), 0u) << "the revision went up";

    // A refused menu leaves the one shown.
    entries.push_back(MenuEntry{.id = "show", .label = "again"});
    auto refused = shell::tray::set_menu(*item, entries);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "tray menu: entry \"show\" is there twice");
    Reply same = host.menu_call(name, menu, "GetLayout", g_variant_new("(ii@as)", 0, 1, names({})));
    EXPECT_EQ(same.text(), layout.text());
}

TEST_F(Tray, IconsThatAreNoFittingPngAreRefusedClearly) {
    auto png = png_of(2, 1, red_blue_rgba);
    std::vector<std::uint8_t> huge_header = png;
    huge_header[16] = 0x00, huge_header[17] = 0x01, huge_header[18] = 0x86, huge_header[19] = 0xa0; // 100000 wide
    std::vector<std::uint8_t> broken = png;
    const std::string_view idat = "IDAT";
    auto data = std::search(broken.begin(), broken.end(), idat.begin(), idat.end());
    ASSERT_NE(data, broken.end());
    data[4] ^= 0xff; // the pixel data no longer matches its checksum
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "tray icon: the picture is not a PNG image"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "tray icon: the picture is not a PNG image"},
        {"a cut-off header", {png.begin(), png.begin() + 20}, "tray icon: the PNG image has no valid header"},
        {"a cut-off image", {png.begin(), png.begin() + 40}, "tray icon: the PNG image is cut short"},
        {"an image cut off inside its data", {png.begin(), png.end() - 14}, "tray icon: the PNG image is cut short"},
        {"an image without its end", {png.begin(), png.end() - 12}, "tray icon: the PNG image is cut short"},
        {"damaged data", broken, "tray icon: the PNG image cannot be read: "},
        {"a picture too large", huge_header, "tray icon: the picture is 100000x1 pixels; at most 512x512 are taken"},
        {"too many bytes", std::vector<std::uint8_t>(shell::tray::max_icon_bytes + 1, 0x89),
         "tray icon: the picture is larger than 1048576 bytes"},
    };
    Recorded r;
    for (const auto& c : cases) {
        ItemSpec s = spec("zanfer-hmis", r);
        s.icon_png = c.bytes;
        auto item = shell::tray::create_item(std::move(s), bus.address);
        ASSERT_FALSE(item) << c.what;
        EXPECT_EQ(item.error().substr(0, c.error.size()), c.error) << c.what << ": " << item.error();
    }

    // On a live item the old icon stays.
    TrayHost host(bus.address);
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    auto refused = shell::tray::set_icon(*item, cases[0].bytes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "tray icon: the picture is not a PNG image");
    EXPECT_EQ(host.item_property(name_of(item), shell::tray::object_path(*item), "IconPixmap").text(), red_blue_argb);
}

// Calls a hostile or broken host could make: each gets an error or an answer
// of bounded size, and the item goes on answering.
TEST_F(Tray, HostileCallsGetErrorsOrBoundedAnswers) {
    TrayHost host(bus.address);
    Recorded r;
    auto item = make(spec("zanfer-hmis", r));
    ASSERT_TRUE(item);
    const std::string name = name_of(item), menu = shell::tray::menu_path(*item);

    auto many_ids = [](std::size_t n, std::int32_t id) {
        std::vector<std::int32_t> ids(n, id);
        return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(std::int32_t));
    };
    auto many_names = [](std::size_t n) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (std::size_t i = 0; i < n; ++i) g_variant_builder_add(&b, "s", "label");
        return g_variant_builder_end(&b);
    };
    auto many_events = [](std::size_t n) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
        for (std::size_t i = 0; i < n; ++i)
            g_variant_builder_add(&b, "(isvu)", 3, "clicked", g_variant_new_int32(0), 0u);
        return g_variant_builder_end(&b);
    };
    const std::string invalid = "error org.freedesktop.DBus.Error.InvalidArgs";
    const std::string limits = "error org.freedesktop.DBus.Error.LimitsExceeded";
    struct Case {
        const char* what;
        const char* method;
        GVariant* parameters;
        std::string reply; // a prefix of the printed reply
    };
    const std::vector<Case> cases = {
        {"a huge depth", "GetLayout", g_variant_new("(ii@as)", 0, INT_MAX, names({})), six_entry_layout},
        {"a negative depth", "GetLayout", g_variant_new("(ii@as)", 0, INT_MIN, names({})), six_entry_layout},
        {"a missing parent", "GetLayout", g_variant_new("(ii@as)", 424242, -1, names({})), invalid},
        {"a thousand property names", "GetLayout", g_variant_new("(ii@as)", 0, -1, many_names(1000)), limits},
        {"a wrong signature", "GetLayout", g_variant_new("(s)", "0"), invalid},
        {"a group of 100000 ids", "GetGroupProperties", g_variant_new("(@ai@as)", many_ids(100000, 3), names({})),
         limits},
        {"one id a thousand times", "GetGroupProperties", g_variant_new("(@ai@as)", many_ids(1000, 3), names({})),
         "([(3, {'enabled': <true>, 'label': <'Show window'>, 'visible': <true>})],)"},
        {"a missing id", "GetProperty", g_variant_new("(is)", -7, "label"), invalid},
        {"a missing property", "GetProperty", g_variant_new("(is)", 3, "icon-data"), invalid},
        {"a click on a missing id", "Event", g_variant_new("(isvu)", 5000, "clicked", g_variant_new_int32(0), 0u),
         invalid},
        {"100000 events", "EventGroup", g_variant_new("(@a(isvu))", many_events(100000)), limits},
        {"a missing id to show", "AboutToShow", g_variant_new("(i)", 31337), invalid},
        {"100000 ids to show", "AboutToShowGroup", g_variant_new("(@ai)", many_ids(100000, 0)), limits},
        {"a method nobody has", "Explode", g_variant_new("()"), "error org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const auto& c : cases) {
        Reply reply = host.menu_call(name, menu, c.method, c.parameters);
        EXPECT_EQ(reply.text().substr(0, c.reply.size()), c.reply) << c.what;
    }
    EXPECT_TRUE(r.choices.empty()) << "a refused group chooses nothing";

    EXPECT_EQ(host.item_call(name, shell::tray::object_path(*item), "Activate", g_variant_new("(s)", "x")).text(),
              invalid);
    EXPECT_TRUE(r.activations.empty());
    EXPECT_EQ(host.menu_call(name, menu, "AboutToShow", g_variant_new("(i)", 0)).text(), "(false,)")
        << "the item still answers";
}

TEST_F(Tray, ARemovedItemLeavesTheBusEvenFromItsOwnCallback) {
    TrayHost host(bus.address);
    Recorded r;
    ItemHandle item;
    ItemSpec s = spec("zanfer-hmis", r);
    s.callbacks.menu_choice = [&](const std::string& id) {
        r.choices.push_back(id);
        if (id == "quit") shell::tray::remove_item(std::move(item));
    };
    item = make(std::move(s));
    ASSERT_TRUE(item);
    ASSERT_TRUE(host.wait_registrations(1));
    const std::string name = name_of(item), menu = shell::tray::menu_path(*item);

    EXPECT_EQ(
        host.menu_call(name, menu, "Event", g_variant_new("(isvu)", 6, "clicked", g_variant_new_int32(0), 0u)).text(),
        "()");
    EXPECT_EQ(r.choices, (std::vector<std::string>{"quit"}));
    EXPECT_FALSE(item);
    // The item's connection is closed, which is how watchers learn that it is gone.
    Reply owner = call(host.connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name.c_str()));
    EXPECT_EQ(owner.text(), "(false,)");
}

TEST(TrayItemSpec, NoBusIsAClearFailure) {
    auto item = shell::tray::create_item({.id = "zanfer-hmis"}, "unix:path=/nonexistent/zanfer-tray-bus");
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().rfind("tray: cannot connect to the bus: ", 0), 0u) << item.error();
}

TEST(TrayItemSpec, RefusedBeforeAnyBusIsUsed) {
    struct Case {
        const char* what;
        ItemSpec spec;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no id", {}, "tray item: its id is empty"},
        {"an id with a line break", {.id = "a\nb"}, "tray item: its id has a control character"},
        {"a title that is no UTF-8", {.id = "x", .title = "\xc3"}, "tray item: its title is not valid UTF-8 text"},
        {"a tooltip too long",
         {.id = "x", .tooltip = std::string(shell::tray::detail::max_text_bytes + 1, 't')},
         "tray item: its tooltip is longer than 4096 bytes"},
        {"a bad menu", {.id = "x", .menu = {{.label = "no id"}}}, "tray menu: entry 1: it has no id"},
    };
    for (const auto& c : cases) {
        // An address that cannot work: a spec that got through would fail differently.
        auto item = shell::tray::create_item(c.spec, "unix:path=/nonexistent/zanfer-tray-bus");
        ASSERT_FALSE(item) << c.what;
        EXPECT_EQ(item.error(), c.error) << c.what;
        EXPECT_EQ(testing_support::error_of(shell::tray::check_item(c.spec)), c.error) << c.what;
    }
    EXPECT_TRUE(shell::tray::check_item({.id = "x", .menu = {{.id = "a", .label = "A"}}}));
}

} // namespace
