// The page's menus: the tree and its bounds, the snapshot the tray and the
// GTK menus share, the choices, and the menu service's commands.
#include "service_call.hpp"
#include "shell/image.hpp"
#include "shell/gtk_menu.hpp"
#include "shell/gtk_tray_menu.hpp"
#include "shell/service_state.hpp"
#include "shell/tray_icon.hpp"
#include "support/support.hpp"
#include "tray_bus.hpp"
#include "window_fixture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace menu = shell::menu;
using menu::Kind;
using menu::NodePtr;
using menu::Predefined;
using service_test::answer;
using service_test::call_service;
using service_test::call_service_body;
using service_test::error;
using service_test::Expected;

// A node as the service makes it: with a resource id, and the id as its name.
NodePtr made(Kind kind, shell::resources::Id rid, std::string text = {}, Predefined predefined = Predefined::none) {
    menu::NodeSpec spec{.kind = kind, .predefined = predefined, .id = std::to_string(rid)};
    if (!text.empty()) spec.text = std::move(text);
    auto n = menu::make_node(std::move(spec));
    EXPECT_TRUE(n) << (n ? "" : n.error());
    (*n)->rid = rid;
    return *n;
}

// Opaque noise as PNG: it does not compress, so its size is known roughly from its side.
shell::Bytes noise_png(int side) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgba(std::size_t(side) * side * 4);
    for (auto& b : rgba) b = static_cast<std::uint8_t>(random());
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0xff;
    return tray_test::png_of(side, side, rgba);
}

// ---- accelerators -----------------------------------------------------------------------

TEST(MenuAccelerators, PageTextBecomesTheMenuProtocolsKeyNames) {
    struct Case {
        std::string text;
        std::vector<std::string> keys; // empty: refused with `error`
        const char* error = "";
    };
    const Case cases[] = {
        {"Ctrl+S", {"Control", "s"}},
        {"CmdOrCtrl+Shift+s", {"Control", "Shift", "s"}},
        {"shift+alt+super+ctrl+Q", {"Control", "Alt", "Shift", "Super", "q"}},
        {"F11", {"F11"}},
        {"Alt+F4", {"Alt", "F4"}},
        {"Ctrl+Plus", {"Control", "plus"}},
        {"Ctrl+,", {"Control", "comma"}},
        {"Ctrl+PageDown", {"Control", "Page_Down"}},
        {"Option+Enter", {"Alt", "Return"}},
        {"Meta+ArrowUp", {"Super", "Up"}},
        {"Ctrl+1", {"Control", "1"}},
        {"", {}, "the accelerator \"\" has an empty part (write \"Plus\" for the + key)"},
        {"Ctrl++", {}, "the accelerator \"Ctrl++\" has an empty part (write \"Plus\" for the + key)"},
        {"Ctrl+", {}, "the accelerator \"Ctrl+\" has an empty part (write \"Plus\" for the + key)"},
        {"Ctrl+Ctrl+S", {}, "the accelerator \"Ctrl+Ctrl+S\" names a modifier twice"},
        {"Hyper+S", {}, "the accelerator \"Hyper+S\" has an unknown modifier \"Hyper\""},
        {"Ctrl+Nope", {}, "the accelerator \"Ctrl+Nope\" has an unknown key \"Nope\""},
        {"F25", {}, "the accelerator \"F25\" has an unknown key \"F25\""},
        {"F0", {}, "the accelerator \"F0\" has an unknown key \"F0\""},
        {"Ctrl+\xc3\xa9", {}, "the accelerator \"Ctrl+\xc3\xa9\" has an unknown key \"\xc3\xa9\""},
        {"Ctrl+S+T", {}, "the accelerator \"Ctrl+S+T\" has an unknown modifier \"S\""},
        {"Ctrl+\n", {}, "the accelerator \"Ctrl+\\n\" has an unknown key \"\\n\""},
        {std::string(65, 'a'), {}, "the accelerator is longer than 64 bytes"},
    };
    for (const auto& c : cases) {
        auto keys = menu::parse_accelerator(c.text);
        if (c.keys.empty()) {
            EXPECT_EQ(testing_support::error_of(keys), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(keys) << c.text << ": " << keys.error();
        EXPECT_EQ(*keys, c.keys) << c.text;
    }
}

TEST(MenuAccelerators, EveryPrintableCharacterIsTheToolkitsKeyOfIt) {
    for (char c = '!'; c <= '~'; ++c) {
        if (c == '+') continue; // a separator: the key is "Plus"
        const std::string text = std::string("Alt+") + c;
        auto keys = menu::parse_accelerator(text);
        ASSERT_TRUE(keys) << text << ": " << keys.error();
        const auto lower = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        EXPECT_EQ(*keys, (std::vector<std::string>{"Alt", gdk_keyval_name(gdk_unicode_to_keyval(lower))})) << text;
    }
}

// ---- the tree ------------------------------------------------------------------------------

TEST(MenuTree, StaysWithinTheTraysDepthAndEveryMenuTakesItsSnapshot) {
    // A chain of submenus as deep as the tray shows, with an item at the bottom.
    NodePtr root = made(Kind::menu, 1);
    NodePtr container = root;
    shell::resources::Id rid = 2;
    for (std::size_t level = 0; level < shell::tray::max_menu_depth; ++level) {
        NodePtr sub = made(Kind::submenu, rid++, "level");
        ASSERT_TRUE(menu::insert(container, 0, {sub}));
        container = sub;
    }
    ASSERT_TRUE(menu::insert(container, 0, {made(Kind::normal, rid++, "deepest")}));
    EXPECT_TRUE(shell::tray::check_item({.id = "x", .menu = menu::entries_of(*root)}));

    // One level more, by adding below or by hanging a deep free tree in.
    EXPECT_EQ(testing_support::error_of(menu::insert(container, 0, {made(Kind::submenu, 900, "too deep")})),
              "menu item 900 would nest submenus deeper than 8");
    NodePtr free_top = made(Kind::submenu, 901, "free");
    ASSERT_TRUE(menu::insert(free_top, 0, {made(Kind::submenu, 902, "inner")}));
    NodePtr second = root->children[0]->children[0]; // its items are at level 2
    EXPECT_TRUE(menu::insert(second, 0, {free_top})) << "levels 2, 3 and 4";
    ASSERT_TRUE(menu::remove(*second, *free_top));
    NodePtr seventh = container->parent.lock(); // its items are at level 7
    EXPECT_EQ(testing_support::error_of(menu::insert(seventh, 0, {free_top})),
              "menu item 901 would nest submenus deeper than 8");
}

TEST(MenuTree, BoundsEntriesAndIconsAsTheTrayDoes) {
    NodePtr root = made(Kind::menu, 1);
    std::vector<NodePtr> items;
    for (std::size_t i = 0; i < shell::tray::max_menu_entries; ++i) items.push_back(made(Kind::normal, 10 + i, "item"));
    ASSERT_TRUE(menu::insert(root, 0, items));
    EXPECT_TRUE(shell::tray::check_item({.id = "x", .menu = menu::entries_of(*root)}));
    EXPECT_EQ(testing_support::error_of(menu::insert(root, 0, {made(Kind::separator, 5)})),
              "a menu holds at most 500 items");
    // A free submenu counts with its items when it goes in.
    NodePtr small = made(Kind::menu, 2);
    NodePtr sub = made(Kind::submenu, 3, "sub");
    ASSERT_TRUE(menu::insert(sub, 0, {made(Kind::normal, 4, "a")}));
    ASSERT_TRUE(menu::remove(*root, *root->children[0]));
    ASSERT_TRUE(menu::remove(*root, *root->children[0]));
    EXPECT_TRUE(menu::insert(root, 0, {sub})) << "498 + 2";
    EXPECT_EQ(root->children.size(), 499u);

    // Icons: the tray's bound on one menu's icons together.
    const shell::Bytes png = noise_png(120);
    ASSERT_LE(png.size(), shell::tray::detail::max_entry_icon_bytes);
    NodePtr icons = made(Kind::menu, 6);
    const std::size_t fit = shell::tray::detail::max_menu_icon_bytes / png.size();
    for (std::size_t i = 0; i < fit; ++i) {
        NodePtr item = made(Kind::normal, 2000 + i, "pictured");
        ASSERT_TRUE(menu::insert(icons, 0, {item}));
        ASSERT_TRUE(menu::set_icon(*item, png)) << i;
    }
    NodePtr one_more = made(Kind::normal, 3000, "pictured");
    ASSERT_TRUE(menu::set_icon(*one_more, png)) << "alone it fits";
    EXPECT_EQ(testing_support::error_of(menu::insert(icons, 0, {one_more})),
              "the icons of a menu are at most 2097152 bytes together");
    ASSERT_TRUE(menu::set_icon(*one_more, {}));
    ASSERT_TRUE(menu::insert(icons, 0, {one_more}));
    EXPECT_EQ(testing_support::error_of(menu::set_icon(*one_more, png)),
              "the icons of a menu are at most 2097152 bytes together");
    EXPECT_TRUE(shell::tray::check_item({.id = "x", .menu = menu::entries_of(*icons)}));
}

TEST(MenuTree, AnItemSitsInOnePlaceAndNeverInsideItself) {
    NodePtr root = made(Kind::menu, 1);
    NodePtr outer = made(Kind::submenu, 2, "outer");
    NodePtr inner = made(Kind::submenu, 3, "inner");
    NodePtr leaf = made(Kind::normal, 4, "leaf");
    ASSERT_TRUE(menu::insert(root, 0, {outer}));
    ASSERT_TRUE(menu::insert(outer, 0, {inner}));
    struct Case {
        const char* what;
        NodePtr container;
        std::vector<NodePtr> items;
        const char* error;
    };
    const Case cases[] = {
        {"an item in a menu already", root, {inner}, "menu item 3 is in a menu already: remove it there first"},
        {"twice in one call", inner, {leaf, leaf}, "menu item 4 is given twice"},
        {"a menu as an item", inner, {made(Kind::menu, 5)}, "menu 5 is a menu: a menu goes into another as a submenu"},
        {"into a normal item", leaf, {made(Kind::normal, 6, "x")}, "menu item 4 is a normal item and has no items"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing_support::error_of(menu::insert(c.container, 0, c.items)), c.error) << c.what;
    }
    EXPECT_EQ(testing_support::error_of(menu::insert(inner, 1, {leaf})),
              "position 1 is past the end of menu item 3, which holds 0 items");
    EXPECT_TRUE(inner->children.empty()) << "a refused call changes nothing";

    // A submenu taken out may not take its own ancestor in.
    ASSERT_TRUE(menu::remove(*root, *outer));
    EXPECT_EQ(testing_support::error_of(menu::insert(inner, 0, {outer})), "menu item 2 cannot go into itself");
    // Free again once out of its place.
    ASSERT_TRUE(menu::insert(inner, 0, {leaf}));
    EXPECT_EQ(testing_support::error_of(menu::insert(root, 0, {leaf})),
              "menu item 4 is in a menu already: remove it there first");
    ASSERT_TRUE(menu::remove_at(*inner, 0));
    EXPECT_TRUE(menu::insert(root, 0, {leaf}));
    EXPECT_EQ(testing_support::error_of(menu::remove(*inner, *leaf)), "menu item 4 is not in menu item 3");
}

TEST(MenuTree, SnapshotCarriesKindsStatesAndThePredefinedItemsDefaults) {
    NodePtr root = made(Kind::menu, 1);
    NodePtr save = made(Kind::normal, 2, "Save_as");
    ASSERT_TRUE(menu::set_accelerator(*save, "Ctrl+S"));
    NodePtr mute = made(Kind::check, 3, "Mute");
    ASSERT_TRUE(menu::set_checked(*mute, true));
    ASSERT_TRUE(menu::set_enabled(*mute, false));
    NodePtr more = made(Kind::submenu, 4, "More");
    NodePtr copy = made(Kind::predefined, 5, {}, Predefined::copy);
    NodePtr quit = made(Kind::predefined, 6, "Leave", Predefined::quit);
    NodePtr line = made(Kind::predefined, 7, {}, Predefined::separator);
    ASSERT_TRUE(menu::insert(more, 0, {copy, line, quit}));
    ASSERT_TRUE(menu::insert(root, 0, {save, made(Kind::separator, 8), mute, more}));

    const auto entries = menu::entries_of(*root);
    using shell::tray::EntryKind;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].id, "2");
    EXPECT_EQ(entries[0].label, "Save_as");
    EXPECT_EQ(entries[0].accelerator, (std::vector<std::string>{"Control", "s"}));
    EXPECT_EQ(entries[1].kind, EntryKind::separator);
    EXPECT_EQ(entries[2].kind, EntryKind::check);
    EXPECT_TRUE(entries[2].checked);
    EXPECT_FALSE(entries[2].enabled);
    EXPECT_EQ(entries[3].kind, EntryKind::submenu);
    ASSERT_EQ(entries[3].children.size(), 3u);
    EXPECT_EQ(entries[3].children[0].label, "Copy");
    EXPECT_EQ(entries[3].children[0].accelerator, (std::vector<std::string>{"Control", "c"}));
    EXPECT_EQ(entries[3].children[1].kind, EntryKind::separator);
    EXPECT_EQ(entries[3].children[2].label, "Leave") << "a predefined item's text may be the page's";
    EXPECT_EQ(entries[3].children[2].accelerator, (std::vector<std::string>{"Control", "q"}));
    EXPECT_TRUE(shell::tray::check_item({.id = "x", .menu = entries}));
}

TEST(MenuTree, WatchersHearOfChangesAnywhereInTheirMenuWhileTheWatchLives) {
    NodePtr root = made(Kind::menu, 1);
    NodePtr sub = made(Kind::submenu, 2, "sub");
    NodePtr item = made(Kind::check, 3, "item");
    ASSERT_TRUE(menu::insert(root, 0, {sub}));
    ASSERT_TRUE(menu::insert(sub, 0, {item}));
    int told = 0;
    {
        menu::Watch w = menu::watch(root, [&] { ++told; });
        ASSERT_TRUE(menu::set_text(*item, "new"));
        ASSERT_TRUE(menu::set_checked(*item, true));
        EXPECT_FALSE(menu::set_checked(*sub, true)) << "refused: nothing changed";
        EXPECT_EQ(told, 2);
        ASSERT_TRUE(menu::remove(*sub, *item));
        EXPECT_EQ(told, 3);
        ASSERT_TRUE(menu::set_text(*item, "out of the menu"));
        EXPECT_EQ(told, 3);
        menu::Watch moved = std::move(w);
        ASSERT_TRUE(menu::set_text(*sub, "moved watch"));
        EXPECT_EQ(told, 4);
    }
    ASSERT_TRUE(menu::set_text(*sub, "no watch"));
    EXPECT_EQ(told, 4);
    EXPECT_TRUE(root->watchers.empty());
}

struct Heard {
    std::vector<std::string> payloads;
};

TEST(MenuChoices, RaiseTheEventWithTheItemAndWhereItWasShown) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    Heard heard;
    shell::listen(app, menu::chosen_event, [&](const std::string& p) { heard.payloads.push_back(p); });

    NodePtr root = made(Kind::menu, 1);
    NodePtr save = made(Kind::normal, 2, "Save");
    save->id = "save \"draft\"";
    NodePtr mute = made(Kind::check, 3, "Mute");
    NodePtr off = made(Kind::normal, 4, "Off");
    ASSERT_TRUE(menu::set_enabled(*off, false));
    NodePtr sub = made(Kind::submenu, 5, "Sub");
    NodePtr copy = made(Kind::predefined, 6, {}, Predefined::copy);
    ASSERT_TRUE(menu::insert(sub, 0, {copy}));
    ASSERT_TRUE(menu::insert(root, 0, {save, mute, off, sub, made(Kind::separator, 7)}));

    struct Case {
        std::string entry;
        menu::Place place;
        std::vector<std::string> payloads;
    };
    const Case cases[] = {
        {"2", {.window = "main", .tray = {}}, {R"({"id":"save \"draft\"","rid":2,"window":"main"})"}},
        {"3", {.window = {}, .tray = "status"}, {R"({"id":"3","rid":3,"checked":true,"tray":"status"})"}},
        {"3", {.window = "main", .tray = {}}, {R"({"id":"3","rid":3,"checked":false,"window":"main"})"}},
        {"4", {.window = "main", .tray = {}}, {}}, // disabled
        {"5", {.window = "main", .tray = {}}, {}}, // a submenu opens, it is not chosen
        {"6", {.window = "main", .tray = {}}, {}}, // predefined: does its work, raises nothing
        {"7", {.window = "main", .tray = {}}, {}}, // separator
        {"1", {.window = "main", .tray = {}}, {}}, // the menu itself
        {"99", {.window = "main", .tray = {}}, {}},
        {"2x", {.window = "main", .tray = {}}, {}},
        {"", {.window = "main", .tray = {}}, {}},
    };
    for (const auto& c : cases) {
        heard.payloads.clear();
        menu::choose(app, *root, c.entry, c.place);
        EXPECT_EQ(heard.payloads, c.payloads) << c.entry;
    }
    int told = 0;
    menu::Watch w = menu::watch(root, [&] { ++told; });
    menu::choose(app, *root, "3", {.window = "main", .tray = {}});
    EXPECT_TRUE(mute->checked);
    EXPECT_EQ(told, 1) << "a flipped check item is a change of the menu";
}

// ---- the service -------------------------------------------------------------------------

class MenuService : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    shell::AppHandle app = testing_support::test_app(dir.path);
    shell::Bytes png = tray_test::png_of(2, 1, {0xff, 0, 0, 0xff, 0, 0, 0xff, 0x80});

    shell::resources::Id add_image() {
        return *shell::resources::add(
            app.core->services->resources,
            std::make_shared<shell::image::Image>(*shell::image::from_rgba({0xff, 0, 0, 0xff, 0, 0, 0xff, 0x80}, 2, 1)),
            shell::image::kind);
    }
};

TEST_F(MenuService, CommandsTable) {
    struct Case {
        std::string name;
        std::string args;
        Expected want;
    };
    const std::string list_after_build = R"([{"rid":2,"id":"save","kind":"normal"},)"
                                         R"({"rid":3,"id":"mute","kind":"check"},)"
                                         R"({"rid":4,"id":"4","kind":"separator"},)"
                                         R"({"rid":5,"id":"more","kind":"submenu"}])";
    const std::string png_array = [&] {
        std::string out = "[";
        for (auto b : png) out += (out.size() > 1 ? "," : "") + std::to_string(b);
        return out + "]";
    }();
    const std::vector<Case> cases = {
        // Building: rids come in order from 1; an image is 7 (made below).
        {"plugin:menu|new", R"({"kind":"menu","id":"main"})", answer(R"({"rid":1,"id":"main"})")},
        {"plugin:menu|new", R"({"kind":"normal","id":"save","text":"Save","accelerator":"Ctrl+S","enabled":true})",
         answer(R"({"rid":2,"id":"save"})")},
        {"plugin:menu|new", R"({"kind":"check","id":"mute","text":"Mute","checked":true,"icon":null})",
         answer(R"({"rid":3,"id":"mute"})")},
        {"plugin:menu|new", R"({"kind":"separator"})", answer(R"({"rid":4,"id":"4"})")},
        {"plugin:menu|new", R"({"kind":"submenu","id":"more","text":"More","icon":)" + png_array + "}",
         answer(R"({"rid":5,"id":"more"})")},
        {"plugin:menu|new", R"({"kind":"predefined","item":"copy","items":null})", answer(R"({"rid":6,"id":"6"})")},
        {"plugin:menu|append", R"({"rid":1,"items":[2,3,4,5]})", answer("null")},
        {"plugin:menu|append", R"({"rid":5,"items":[6]})", answer("null")},
        {"plugin:menu|items", R"({"rid":1})", answer(list_after_build)},
        {"plugin:menu|get", R"({"rid":1,"id":"6"})", answer(R"({"rid":6,"id":"6","kind":"predefined"})")},
        {"plugin:menu|get", R"({"rid":1,"id":"nothing"})", answer("null")},
        {"plugin:menu|text", R"({"rid":6})", answer(R"("Copy")")},
        {"plugin:menu|set_text", R"({"rid":2,"text":"Save as_draft \"now\""})", answer("null")},
        {"plugin:menu|text", R"({"rid":2})", answer(R"("Save as_draft \"now\"")")},
        {"plugin:menu|is_checked", R"({"rid":3})", answer("true")},
        {"plugin:menu|set_checked", R"({"rid":3,"checked":false})", answer("null")},
        {"plugin:menu|is_checked", R"({"rid":3})", answer("false")},
        {"plugin:menu|is_enabled", R"({"rid":2})", answer("true")},
        {"plugin:menu|set_enabled", R"({"rid":2,"enabled":false})", answer("null")},
        {"plugin:menu|is_enabled", R"({"rid":2})", answer("false")},
        {"plugin:menu|set_accelerator", R"({"rid":2,"accelerator":null})", answer("null")},
        {"plugin:menu|set_accelerator", R"({"rid":6,"accelerator":"Alt+C"})", answer("null")},
        {"plugin:menu|set_icon", R"({"rid":2,"icon":7})", answer("null")},
        {"plugin:menu|set_icon", R"({"rid":2})", answer("null")},
        {"plugin:menu|remove", R"({"rid":1,"item":4})", answer("null")},
        {"plugin:menu|remove", R"({"rid":1,"item":4})", error("menu item 4 is not in menu 1")},
        {"plugin:menu|insert", R"({"rid":1,"items":[4],"position":1})", answer("null")},
        {"plugin:menu|remove_at", R"({"rid":1,"position":1})", answer(R"({"rid":4,"id":"4","kind":"separator"})")},
        {"plugin:menu|prepend", R"({"rid":1,"items":[4]})", answer("null")},
        {"plugin:menu|remove_at", R"({"rid":1,"position":0})", answer(R"({"rid":4,"id":"4","kind":"separator"})")},
        {"plugin:menu|insert", R"({"rid":1,"items":[4],"position":2})", answer("null")},
        {"plugin:menu|items", R"({"rid":1})",
         answer(R"([{"rid":2,"id":"save","kind":"normal"},{"rid":3,"id":"mute","kind":"check"},)"
                R"({"rid":4,"id":"4","kind":"separator"},{"rid":5,"id":"more","kind":"submenu"}])")},
        {"plugin:menu|new", R"({"kind":"normal","id":"free"})", answer(R"({"rid":8,"id":"free"})")},
        {"plugin:menu|new", R"({"kind":"submenu","text":"Loose","items":[8]})", answer(R"({"rid":9,"id":"9"})")},
        {"plugin:menu|items", R"({"rid":9})", answer(R"([{"rid":8,"id":"free","kind":"normal"}])")},

        // Refused: the arguments.
        {"plugin:menu|new", "{}",
         error("invalid args `kind` for command `plugin:menu|new`: command plugin:menu|new missing required key kind")},
        {"plugin:menu|new", R"({"kind":"radio"})",
         error("invalid args `kind` for command `plugin:menu|new`: unknown kind \"radio\"; one of \"menu\", "
               "\"normal\", \"check\", \"separator\", \"submenu\", \"predefined\"")},
        {"plugin:menu|new", R"({"kind":"predefined"})",
         error("invalid args `item` for command `plugin:menu|new`: command plugin:menu|new missing required key item")},
        {"plugin:menu|new", R"({"kind":"predefined","item":"about"})",
         error("invalid args `item` for command `plugin:menu|new`: unknown predefined item \"about\"; one of "
               "\"separator\", \"copy\", \"cut\", \"paste\", \"selectAll\", \"undo\", \"redo\", \"minimize\", "
               "\"maximize\", \"fullscreen\", \"hide\", \"closeWindow\", \"quit\"")},
        {"plugin:menu|new", R"({"kind":"normal","enabled":"yes"})",
         error("invalid args `enabled` for command `plugin:menu|new`: invalid type: string \"yes\", expected a "
               "boolean")},
        {"plugin:menu|new", R"({"kind":"normal","text":")" + std::string(1025, 't') + "\"}",
         error("invalid args `text` for command `plugin:menu|new`: a text longer than 1024 bytes")},
        {"plugin:menu|new", R"({"kind":"normal","id":"a\u0001b"})", error("the id has a control character")},
        {"plugin:menu|new", R"({"kind":"normal","icon":"x.png"})",
         error("invalid args `icon` for command `plugin:menu|new`: invalid type: string \"x.png\", expected an "
               "image resource id or an array of bytes")},
        {"plugin:menu|new", R"({"kind":"normal","icon":[1,2,300]})",
         error("invalid args `icon` for command `plugin:menu|new`: invalid value: integer `300`, expected a byte "
               "from 0 to 255")},
        {"plugin:menu|new", R"({"kind":"normal","icon":[1,2,3]})",
         error("the icon is refused: the picture is not a PNG image")},
        {"plugin:menu|new", R"({"kind":"normal","icon":1})", error("resource 1 is of kind menu, not image")},
        {"plugin:menu|new", R"({"kind":"normal","accelerator":"Ctrl+Nope"})",
         error("the accelerator \"Ctrl+Nope\" has an unknown key \"Nope\"")},
        // Refused: what a kind does not have.
        {"plugin:menu|new", R"({"kind":"separator","text":"x"})", error("a separator has no text")},
        {"plugin:menu|new", R"({"kind":"normal","checked":true})", error("a normal item has no check mark")},
        {"plugin:menu|new", R"({"kind":"predefined","item":"paste","icon":7})", error("a predefined item has no icon")},
        {"plugin:menu|new", R"({"kind":"normal","items":[]})", error("a normal item has no items")},
        {"plugin:menu|text", R"({"rid":4})", error("menu item 4 is a separator and has no text")},
        {"plugin:menu|set_checked", R"({"rid":2,"checked":true})",
         error("menu item 2 is a normal item and has no check mark")},
        {"plugin:menu|is_checked", R"({"rid":6})", error("menu item 6 is a predefined item and has no check mark")},
        {"plugin:menu|set_icon", R"({"rid":6,"icon":7})", error("menu item 6 is a predefined item and has no icon")},
        {"plugin:menu|set_accelerator", R"({"rid":5,"accelerator":"F1"})",
         error("menu item 5 is a submenu and has no accelerator")},
        {"plugin:menu|set_enabled", R"({"rid":3})",
         error("invalid args `enabled` for command `plugin:menu|set_enabled`: command plugin:menu|set_enabled "
               "missing required key enabled")},
        // Refused: the tree.
        {"plugin:menu|append", R"({"rid":2,"items":[]})",
         error("resource 2 is of kind menu item, not menu or submenu")},
        {"plugin:menu|append", R"({"rid":1,"items":5})",
         error("invalid args `items` for command `plugin:menu|append`: invalid type: integer `5`, expected a "
               "sequence")},
        {"plugin:menu|append", R"({"rid":1,"items":["2"]})",
         error("invalid args `items` for command `plugin:menu|append`: invalid type: string \"2\", expected u64")},
        {"plugin:menu|append", R"({"rid":1,"items":[999]})", error("there is no resource 999")},
        {"plugin:menu|append", R"({"rid":1,"items":[7]})", error("resource 7 is of kind image, not menu item")},
        {"plugin:menu|append", R"({"rid":1,"items":[1]})", error("resource 1 is of kind menu, not menu item")},
        {"plugin:menu|append", R"({"rid":1,"items":[2]})",
         error("menu item 2 is in a menu already: remove it there first")},
        {"plugin:menu|append", R"({"rid":9,"items":[9]})", error("menu item 9 cannot go into itself")},
        {"plugin:menu|insert", R"({"rid":1,"items":[9],"position":5})",
         error("position 5 is past the end of menu 1, which holds 4 items")},
        {"plugin:menu|insert", R"({"rid":1,"items":[9],"position":-1})",
         error("invalid args `position` for command `plugin:menu|insert`: invalid value: integer `-1`, expected u64")},
        {"plugin:menu|remove_at", R"({"rid":1,"position":4})",
         error("there is no item at position 4 of menu 1, which holds 4 items")},
        {"plugin:menu|text", R"({"rid":1})", error("resource 1 is of kind menu, not menu item")},
        // Showing: this application has no windows.
        {"plugin:menu|popup", R"({"rid":1})", error("no window is labelled \"main\"")},
        {"plugin:menu|popup", R"({"rid":2})", error("resource 2 is of kind menu item, not menu")},
        {"plugin:menu|set_as_window_menu", R"({"rid":1,"window":"other"})",
         error("invalid args `window` for command `plugin:menu|set_as_window_menu`: no window is labelled "
               "\"other\"")},
        {"plugin:menu|set_as_app_menu", R"({"rid":1})", error("no window is labelled \"main\"")},
        {"plugin:menu|set_as_help_menu_for_nsapp", R"({"rid":5})",
         error("plugin:menu|set_as_help_menu_for_nsapp is available on macOS only")},
        {"plugin:menu|set_as_windows_menu_for_nsapp", R"({"rid":1})", error("resource 1 is of kind menu, not submenu")},
        // The platform's default menu, every item with an id of its own.
        {"plugin:menu|create_default", "{}", answer(R"({"rid":10,"id":"10"})")},
        {"plugin:menu|items", R"({"rid":10})",
         answer(R"([{"rid":11,"id":"11","kind":"submenu"},{"rid":14,"id":"14","kind":"submenu"},)"
                R"({"rid":23,"id":"23","kind":"submenu"},{"rid":25,"id":"25","kind":"submenu"}])")},
        {"plugin:menu|text", R"({"rid":14})", answer(R"("Edit")")},
        {"plugin:menu|items", R"({"rid":11})",
         answer(R"([{"rid":12,"id":"12","kind":"predefined"},{"rid":13,"id":"13","kind":"predefined"}])")},
        {"plugin:menu|text", R"({"rid":13})", answer(R"("Quit")")},
        {"plugin:menu|new", R"({"kind":"menu"})", answer(R"({"rid":28,"id":"28"})")},
        {"plugin:menu|popup", R"({"rid":28})", error("menu 28 has no items to show")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        if (i == 6) {
            ASSERT_EQ(add_image(), 7u);
        }
        EXPECT_EQ(call_service(app, c.name, c.args), c.want) << c.name << " " << c.args.substr(0, 200);
    }
    EXPECT_EQ(call_service_body(app, "plugin:menu|new", shell::InvokeBody{shell::Bytes{1, 2}}),
              error("invalid args `kind` for command `plugin:menu|new`: command plugin:menu|new expected a value for "
                    "key kind but the IPC call used a bytes payload"));
}

TEST_F(MenuService, ResourceIdsClosedForeignOrOfAnotherKind) {
    Heard heard;
    shell::listen(app, menu::chosen_event, [&](const std::string& p) { heard.payloads.push_back(p); });
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"menu"})"), answer(R"({"rid":1,"id":"1"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"normal","id":"open","text":"Open"})"),
              answer(R"({"rid":2,"id":"open"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|append", R"({"rid":1,"items":[2]})"), answer("null"));
    const auto image = add_image();

    ASSERT_EQ(call_service(app, "plugin:resources|close", R"({"rid":2})"), answer("null"));
    EXPECT_EQ(call_service(app, "plugin:resources|close", R"({"rid":2})"), error("there is no resource 2"));
    EXPECT_EQ(call_service(app, "plugin:menu|text", R"({"rid":2})"), error("there is no resource 2"));
    EXPECT_EQ(call_service(app, "plugin:menu|set_enabled", R"({"rid":2,"enabled":false})"),
              error("there is no resource 2"));
    EXPECT_EQ(call_service(app, "plugin:menu|remove", R"({"rid":1,"item":2})"), error("there is no resource 2"));
    EXPECT_EQ(call_service(app, "plugin:menu|text", R"({"rid":424242})"), error("there is no resource 424242"));
    EXPECT_EQ(call_service(app, "plugin:menu|items", R"({"rid":424242})"), error("there is no resource 424242"));
    EXPECT_EQ(call_service(app, "plugin:menu|text", "{\"rid\":" + std::to_string(image) + "}"),
              error("resource 3 is of kind image, not menu item"));
    EXPECT_EQ(call_service(app, "plugin:menu|popup", "{\"rid\":" + std::to_string(image) + "}"),
              error("resource 3 is of kind image, not menu"));
    EXPECT_EQ(call_service(app, "plugin:menu|text", R"({"rid":1})"),
              error("resource 1 is of kind menu, not menu item"));

    // The page let go of its handle; the menu keeps the item, and it still works.
    EXPECT_EQ(call_service(app, "plugin:menu|items", R"({"rid":1})"),
              answer(R"([{"rid":2,"id":"open","kind":"normal"}])"));
    NodePtr shown = *menu::lookup(app.core->services->resources, 1, menu::Wanted::menu);
    menu::choose(app, *shown, menu::entries_of(*shown)[0].id, {.window = "main", .tray = {}});
    EXPECT_EQ(heard.payloads, (std::vector<std::string>{R"({"id":"open","rid":2,"window":"main"})"}));
    // And the menu's own id, closed, is gone for good.
    ASSERT_EQ(call_service(app, "plugin:resources|close", R"({"rid":1})"), answer("null"));
    EXPECT_EQ(call_service(app, "plugin:menu|items", R"({"rid":1})"), error("there is no resource 1"));
    EXPECT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"menu"})"), answer(R"({"rid":4,"id":"4"})"))
        << "ids are never given twice";
}

// ---- shown in a window ---------------------------------------------------------------------

// A shown window "main" (and a hidden one, so that closing "main" does not
// end the program) with the page's choices as they reach it.
struct MenuWindow {
    window_fixture::Shell shell;
    shell::WindowEntry* main = nullptr;
    std::vector<std::string> heard;

    MenuWindow() {
        main = &shell.create(window_fixture::window_settings("main", "Main"));
        auto hidden = window_fixture::window_settings("second", "Second");
        hidden.visible = false;
        shell.create(hidden);
        shell.wait_shown(*main, 640, 480);
        shell::listen(shell.b->app, menu::chosen_event, [this](const std::string& p) { heard.push_back(p); });
    }
    void expect(std::string_view name, std::string_view args, std::string_view answer) {
        auto s = shell.call(std::string(name), args);
        EXPECT_EQ(s.kind, shell::Settlement::Kind::json) << name << " " << args << ": " << s.text;
        EXPECT_EQ(s.text, answer) << name << " " << args;
    }
    // The first item widget of the context menu, or of the menu bar.
    GtkMenuItem* first_item(bool bar) {
        GtkWidget* shell_widget = nullptr;
        if (bar) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(main->content));
            if (children && GTK_IS_MENU_BAR(children->data)) shell_widget = GTK_WIDGET(children->data);
            g_list_free(children);
        } else if (GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(main->view))) {
            shell_widget = GTK_WIDGET(menus->data);
        }
        if (!shell_widget) return nullptr;
        GList* items = gtk_container_get_children(GTK_CONTAINER(shell_widget));
        GtkMenuItem* first = items ? GTK_MENU_ITEM(items->data) : nullptr;
        g_list_free(items);
        return first;
    }
};

std::string_view place_name(bool bar) { return bar ? "the menu bar" : "the context menu"; }
std::string_view show_command(bool bar) { return bar ? "plugin:menu|set_as_window_menu" : "plugin:menu|popup"; }

TEST(MenuWindow, AShownMenuKeepsWorkingWhenThePageLetsGoOfItsHandles) {
    REQUIRE_DISPLAY();
    for (bool bar : {false, true}) {
        MenuWindow w;
        w.expect("plugin:menu|new", R"({"kind":"normal","id":"open","text":"Open"})", R"({"rid":1,"id":"open"})");
        w.expect("plugin:menu|new", R"({"kind":"menu","items":[1]})", R"({"rid":2,"id":"2"})");
        w.expect(show_command(bar), R"({"rid":2})", "null");
        w.expect("plugin:resources|close", R"({"rid":2})", "null");
        w.expect("plugin:resources|close", R"({"rid":1})", "null");
        GtkMenuItem* item = w.first_item(bar);
        ASSERT_NE(item, nullptr) << place_name(bar);
        gtk_menu_item_activate(item);
        window_fixture::run_loop_until_idle();
        EXPECT_EQ(w.heard, (std::vector<std::string>{R"({"id":"open","rid":1,"window":"main"})"})) << place_name(bar);
    }
}

TEST(MenuWindow, AChoiceBelongsToTheMenuShownWhenItWasMade) {
    REQUIRE_DISPLAY();
    for (bool bar : {false, true}) {
        MenuWindow w;
        w.expect("plugin:menu|new", R"({"kind":"normal","id":"first","text":"First"})", R"({"rid":1,"id":"first"})");
        w.expect("plugin:menu|new", R"({"kind":"menu","items":[1]})", R"({"rid":2,"id":"2"})");
        w.expect("plugin:menu|new", R"({"kind":"normal","id":"second","text":"Second"})", R"({"rid":3,"id":"second"})");
        w.expect("plugin:menu|new", R"({"kind":"menu","items":[3]})", R"({"rid":4,"id":"4"})");
        w.expect(show_command(bar), R"({"rid":2})", "null");
        GtkMenuItem* item = w.first_item(bar);
        ASSERT_NE(item, nullptr) << place_name(bar);
        // Chosen; before the choice is handled, the page shows another menu there.
        gtk_menu_item_activate(item);
        w.expect(show_command(bar), R"({"rid":4})", "null");
        window_fixture::run_loop_until_idle();
        EXPECT_EQ(w.heard, (std::vector<std::string>{R"({"id":"first","rid":1,"window":"main"})"})) << place_name(bar);
    }
}

TEST(MenuWindow, AWindowClosedWhileItsMenusAreUp) {
    REQUIRE_DISPLAY();
    MenuWindow w;
    w.expect("plugin:menu|new", R"({"kind":"check","id":"mute","text":"Mute"})", R"({"rid":1,"id":"mute"})");
    w.expect("plugin:menu|new", R"({"kind":"menu","items":[1]})", R"({"rid":2,"id":"2"})");
    w.expect("plugin:menu|new", R"({"kind":"normal","id":"open","text":"Open"})", R"({"rid":3,"id":"open"})");
    w.expect("plugin:menu|new", R"({"kind":"menu","items":[3]})", R"({"rid":4,"id":"4"})");
    w.expect("plugin:menu|popup", R"({"rid":2})", "null");
    w.expect("plugin:menu|set_as_window_menu", R"({"rid":4})", "null");
    gtk_menu_item_activate(w.first_item(false));
    gtk_menu_item_activate(w.first_item(true));
    // A change waits to reach the bar when the window goes.
    w.expect("plugin:menu|set_text", R"({"rid":3,"text":"Open again"})", "null");
    gtk_widget_destroy(w.main->window);
    window_fixture::run_loop_until_idle();
    EXPECT_EQ(w.heard, (std::vector<std::string>{R"({"id":"mute","rid":1,"checked":true,"window":"main"})",
                                                 R"({"id":"open","rid":3,"window":"main"})"}))
        << "the choices made before it went";
    w.expect("plugin:menu|set_text", R"({"rid":1,"text":"Mute all"})", "null");
    w.expect("plugin:menu|set_text", R"({"rid":3,"text":"Open once more"})", "null");
    window_fixture::run_loop_until_idle();
}

TEST(MenuWindow, AChoicesHandlerChangesTheMenuThatWasChosenFrom) {
    REQUIRE_DISPLAY();
    for (bool bar : {false, true}) {
        MenuWindow w;
        w.expect("plugin:menu|new", R"({"kind":"check","id":"mute","text":"Mute"})", R"({"rid":1,"id":"mute"})");
        w.expect("plugin:menu|new", R"({"kind":"normal","id":"open","text":"Open"})", R"({"rid":2,"id":"open"})");
        w.expect("plugin:menu|new", R"({"kind":"menu","items":[1,2]})", R"({"rid":3,"id":"3"})");
        w.expect(show_command(bar), R"({"rid":3})", "null");
        // The page takes the chosen item out, lets go of it and of the menu, and shows the menu again.
        bool changed = false;
        shell::listen(w.shell.b->app, menu::chosen_event, [&](const std::string&) {
            if (std::exchange(changed, true)) return;
            w.expect("plugin:menu|remove_at", R"({"rid":3,"position":0})", R"({"rid":1,"id":"mute","kind":"check"})");
            w.expect("plugin:resources|close", R"({"rid":1})", "null");
            w.expect(show_command(bar), R"({"rid":3})", "null");
            w.expect("plugin:resources|close", R"({"rid":3})", "null");
        });
        gtk_menu_item_activate(w.first_item(bar));
        window_fixture::run_loop_until_idle();
        EXPECT_EQ(w.heard, (std::vector<std::string>{R"({"id":"mute","rid":1,"checked":true,"window":"main"})"}))
            << place_name(bar);
        GtkMenuItem* left = w.first_item(bar);
        ASSERT_NE(left, nullptr) << place_name(bar);
        EXPECT_STREQ(gtk_menu_item_get_label(left), "Open") << place_name(bar);
        gtk_menu_item_activate(left);
        window_fixture::run_loop_until_idle();
        EXPECT_EQ(w.heard.back(), R"({"id":"open","rid":2,"window":"main"})") << place_name(bar);
    }
}

} // namespace
