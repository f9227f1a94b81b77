// The tray service: trays the page makes, read and clicked by a tray host
// stand-in on a private bus, with menus of the menu service.
#include "service_call.hpp"
#include "shell/image.hpp"
#include "shell/gtk_menu.hpp"
#include "shell/service_state.hpp"
#include "shell/tray_icon.hpp"
#include "support/support.hpp"
#include "tray_bus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <optional>

namespace {

using namespace tray_test;
using service_test::answer;
using service_test::call_service;
using service_test::call_service_body;
constexpr auto call_bus = tray_test::call;
using service_test::error;
using service_test::Expected;
using testing_support::CallOutcome;

class TrayService : public ::testing::Test {
protected:
    MainContext context;
    PrivateBus bus;
    testing_support::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    TrayHost host{bus.address};
    testing_support::TempDir dir;
    shell::AppHandle app = testing_support::test_app(dir.path); // first to go: its trays leave the bus
    shell::Bytes png = png_of(2, 1, {0xff, 0, 0, 0xff, 0, 0, 0xff, 0x80});
    std::vector<std::string> heard; // events: "<name> <payload>"

    void SetUp() override {
        for (std::string_view event : {shell::menu::chosen_event, std::string_view("tray://activate")})
            shell::listen(app, event,
                          [this, event](const std::string& p) { heard.push_back(std::string(event) + " " + p); });
    }
    shell::resources::Id add_image() {
        return *shell::resources::add(
            app.core->services->resources,
            std::make_shared<shell::image::Image>(*shell::image::from_rgba({0xff, 0, 0, 0xff, 0, 0, 0xff, 0x80}, 2, 1)),
            shell::image::kind);
    }
    // The registered item whose Id is `id` (items register in the order their
    // connections see the watcher): its bus name and path.
    std::pair<std::string, std::string> registered(const std::string& id, std::size_t registrations) {
        EXPECT_TRUE(host.wait_registrations(registrations));
        for (const auto& r : host.registrations)
            if (host.item_property(r.sender, r.service, "Id").text() == "'" + id + "'") return {r.sender, r.service};
        ADD_FAILURE() << "no item " << id << " registered";
        return {};
    }
    std::string property(const std::pair<std::string, std::string>& item, const char* name) {
        return host.item_property(item.first, item.second, name).text();
    }
    // Whether the item's connection is still on the bus: a removed item's is closed.
    std::string on_bus(const std::pair<std::string, std::string>& item) {
        return call_bus(host.connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameHasOwner", g_variant_new("(s)", item.first.c_str()))
            .text();
    }
    Reply click(const std::pair<std::string, std::string>& item, std::int32_t number) {
        return host.menu_call(item.first, item.second + "/Menu", "Event",
                              g_variant_new("(isvu)", number, "clicked", g_variant_new_int32(0), 0u));
    }
};

std::string byte_array(const shell::Bytes& bytes) {
    std::string out = "[";
    for (auto b : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(b);
    return out + "]";
}

TEST_F(TrayService, CommandsTable) {
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"menu"})"), answer(R"({"rid":1,"id":"1"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"normal","id":"open","text":"Open"})"),
              answer(R"({"rid":2,"id":"open"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|append", R"({"rid":1,"items":[2]})"), answer("null"));
    ASSERT_EQ(add_image(), 3u);
    struct Case {
        std::string name;
        std::string args;
        Expected want;
    };
    ASSERT_EQ(call_service(app, "plugin:tray|new",
                           R"({"id":"status","icon":3,"menu":1,"tooltip":"Zanfer is here","title":"Zanfer"})"),
              answer(R"({"rid":4,"id":"status"})"));
    ASSERT_EQ(call_service(app, "plugin:tray|new", "{}"), answer(R"({"rid":5,"id":"5"})"));
    const auto status = registered("status", 2);
    const auto removed = registered("5", 2);
    const std::vector<Case> cases = {
        {"plugin:tray|get_by_id", R"({"id":"status"})", answer(R"({"rid":4,"id":"status"})")},
        {"plugin:tray|get_by_id", R"({"id":"5"})", answer(R"({"rid":5,"id":"5"})")},
        {"plugin:tray|get_by_id", R"({"id":"nothing"})", answer("null")},
        {"plugin:tray|set_tooltip", R"({"rid":4,"tooltip":null})", answer("null")},
        {"plugin:tray|set_title", R"({"rid":4,"title":"Zanfer HMIS"})", answer("null")},
        {"plugin:tray|set_visible", R"({"rid":4,"visible":false})", answer("null")},
        {"plugin:tray|set_show_menu_on_left_click", R"({"rid":4,"onLeftClick":false})", answer("null")},
        {"plugin:tray|set_icon_as_template", R"({"rid":4,"asTemplate":true})", answer("null")},
        {"plugin:tray|set_temp_dir_path", R"({"rid":4,"path":"/tmp/icons"})", answer("null")},
        {"plugin:tray|set_temp_dir_path", R"({"rid":4,"path":null})", answer("null")},
        {"plugin:tray|set_icon", R"({"rid":5,"icon":)" + byte_array(png) + "}", answer("null")},
        {"plugin:tray|set_icon_with_as_template", R"({"rid":5,"icon":null,"asTemplate":true})", answer("null")},
        {"plugin:tray|set_menu", R"({"rid":5,"menu":1})", answer("null")}, // one menu in two trays
        {"plugin:tray|set_menu", R"({"rid":4,"menu":null})", answer("null")},
        {"plugin:tray|remove_by_id", R"({"id":"5"})", answer("null")},
        {"plugin:tray|get_by_id", R"({"id":"5"})", answer("null")},

        {"plugin:tray|new", R"({"id":"status"})", error("there is a tray with the id \"status\" already")},
        {"plugin:tray|new", R"({"id":"a\nb"})", error("tray item: its id has a control character")},
        {"plugin:tray|new", R"({"id":7})",
         error("invalid args `id` for command `plugin:tray|new`: invalid type: integer `7`, expected a string")},
        {"plugin:tray|new", R"({"menu":2})", error("resource 2 is of kind menu item, not menu")},
        {"plugin:tray|new", R"({"menu":"1"})",
         error("invalid args `menu` for command `plugin:tray|new`: invalid type: string \"1\", expected u64")},
        {"plugin:tray|new", R"({"icon":[1,2,3]})", error("tray icon: the picture is not a PNG image")},
        {"plugin:tray|new", R"({"icon":1})", error("resource 1 is of kind menu, not image")},
        {"plugin:tray|new", R"({"title":")" + std::string(4097, 't') + "\"}",
         error("invalid args `title` for command `plugin:tray|new`: a text longer than 4096 bytes")},
        {"plugin:tray|set_visible", R"({"rid":4})",
         error("invalid args `visible` for command `plugin:tray|set_visible`: command plugin:tray|set_visible missing "
               "required key visible")},
        {"plugin:tray|set_icon_with_as_template", R"({"rid":4,"icon":null})",
         error("invalid args `asTemplate` for command `plugin:tray|set_icon_with_as_template`: command "
               "plugin:tray|set_icon_with_as_template missing required key asTemplate")},
        {"plugin:tray|set_icon", R"({"rid":4,"icon":[137,80,78,71]})",
         error("tray icon: the picture is not a PNG image")},
        {"plugin:tray|set_title", R"({"rid":1,"title":"x"})", error("resource 1 is of kind menu, not tray")},
        {"plugin:tray|set_title", R"({"rid":999,"title":"x"})", error("there is no resource 999")},
        {"plugin:tray|remove_by_id", R"({"id":"nothing"})", error("no tray has the id \"nothing\"")},
        {"plugin:tray|set_temp_dir_path", R"({"rid":4,"path":")" + std::string(4097, 'p') + "\"}",
         error("invalid args `path` for command `plugin:tray|set_temp_dir_path`: a text longer than 4096 bytes")},
        {"plugin:menu|popup", R"({"rid":4})", error("resource 4 is of kind tray, not menu")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_service(app, c.name, c.args), c.want) << c.name << " " << c.args.substr(0, 100);

    // What the host reads of the tray that stayed.
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"Id", "'status'"},
        {"Title", "'Zanfer HMIS'"},
        {"ToolTip", "('', [], '', '')"},
        {"Status", "'Passive'"},
        {"ItemIsMenu", "false"},
        {"IconPixmap", "[(2, 1, [0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]"},
    };
    for (const auto& [name, text] : expected) EXPECT_EQ(property(status, name), text) << name;
    EXPECT_EQ(host.menu_call(status.first, status.second + "/Menu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))
                  .text(),
              "(2, (0, {'children-display': <'submenu'>}, []))")
        << "its menu taken away: a new layout";
    // The removed one has left the bus.
    EXPECT_EQ(on_bus(status), "(true,)");
    EXPECT_EQ(on_bus(removed), "(false,)");
}

TEST_F(TrayService, MenuChoicesReachThePageAndChangesReachTheHost) {
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"menu"})"), answer(R"({"rid":1,"id":"1"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"normal","id":"open","text":"Open"})"),
              answer(R"({"rid":2,"id":"open"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"check","id":"mute","text":"Mute"})"),
              answer(R"({"rid":3,"id":"mute"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|append", R"({"rid":1,"items":[2,3]})"), answer("null"));
    ASSERT_EQ(call_service(app, "plugin:tray|new", R"({"id":"status","menu":1})"),
              answer(R"({"rid":4,"id":"status"})"));
    const auto item = registered("status", 1);
    EXPECT_EQ(host.menu_call(item.first, item.second + "/Menu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))
                  .text(),
              "(1, (0, {'children-display': <'submenu'>}, ["
              "<(1, {'enabled': <true>, 'label': <'Open'>, 'visible': <true>}, @av [])>, "
              "<(2, {'enabled': <true>, 'label': <'Mute'>, 'toggle-state': <0>, 'toggle-type': <'checkmark'>, "
              "'visible': <true>}, @av [])>]))");

    EXPECT_EQ(click(item, 1).text(), "()");
    EXPECT_EQ(click(item, 2).text(), "()");
    EXPECT_EQ(heard,
              (std::vector<std::string>{R"(menu://chosen {"id":"open","rid":2,"tray":"status"})",
                                        R"(menu://chosen {"id":"mute","rid":3,"checked":true,"tray":"status"})"}));
    ASSERT_TRUE(host.wait_signal("ItemsPropertiesUpdated"));
    EXPECT_EQ(host.signals.back().parameters, "([(2, {'toggle-state': <1>})], [])");
    EXPECT_EQ(call_service(app, "plugin:menu|is_checked", R"({"rid":3})"), answer("true"));

    // The page changes the menu: the host hears of it.
    host.signals.clear();
    ASSERT_EQ(call_service(app, "plugin:menu|set_text", R"({"rid":2,"text":"Open again"})"), answer("null"));
    ASSERT_TRUE(host.wait_signal("ItemsPropertiesUpdated"));
    EXPECT_EQ(host.signals.back().parameters, "([(1, {'label': <'Open again'>})], [])");
    ASSERT_EQ(call_service(app, "plugin:menu|remove_at", R"({"rid":1,"position":1})"),
              answer(R"({"rid":3,"id":"mute","kind":"check"})"));
    ASSERT_TRUE(host.wait_signal("LayoutUpdated"));
    EXPECT_EQ(host.signals.back().parameters, "(2, 0)");
    // An item taken out of the menu is no longer the tray's.
    heard.clear();
    EXPECT_EQ(click(item, 2).error, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_TRUE(heard.empty());

    // Another menu for the tray: the old one's changes no longer reach it.
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"menu","items":[3]})"), answer(R"({"rid":5,"id":"5"})"));
    host.signals.clear();
    ASSERT_EQ(call_service(app, "plugin:tray|set_menu", R"({"rid":4,"menu":5})"), answer("null"));
    ASSERT_TRUE(host.wait_signal("LayoutUpdated"));
    host.signals.clear();
    ASSERT_EQ(call_service(app, "plugin:menu|set_text", R"({"rid":2,"text":"Not shown"})"), answer("null"));
    ASSERT_EQ(call_service(app, "plugin:menu|set_checked", R"({"rid":3,"checked":false})"), answer("null"));
    ASSERT_TRUE(host.wait_signal("ItemsPropertiesUpdated"));
    ASSERT_EQ(host.signals.size(), 1u) << host.signals[0].name;
    EXPECT_EQ(host.signals[0].parameters, "([(3, {'toggle-state': <0>})], [])");

    // The host's activations of the icon.
    heard.clear();
    EXPECT_EQ(host.item_call(item.first, item.second, "Activate", g_variant_new("(ii)", 3, 4)).text(), "()");
    EXPECT_EQ(host.item_call(item.first, item.second, "SecondaryActivate", g_variant_new("(ii)", -1, 0)).text(), "()");
    EXPECT_EQ(heard, (std::vector<std::string>{
                         R"(tray://activate {"id":"status","rid":4,"kind":"activate","x":3,"y":4})",
                         R"(tray://activate {"id":"status","rid":4,"kind":"secondaryActivate","x":-1,"y":0})"}));
}

TEST_F(TrayService, ResourceIdsClosedForeignOrOfAnotherKind) {
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"menu"})"), answer(R"({"rid":1,"id":"1"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|new", R"({"kind":"normal","id":"open"})"),
              answer(R"({"rid":2,"id":"open"})"));
    ASSERT_EQ(call_service(app, "plugin:menu|append", R"({"rid":1,"items":[2]})"), answer("null"));
    ASSERT_EQ(call_service(app, "plugin:tray|new", R"({"id":"status","menu":1})"),
              answer(R"({"rid":3,"id":"status"})"));
    const auto first = registered("status", 1);

    // The menu's id closed: the tray keeps the menu, and it works.
    ASSERT_EQ(call_service(app, "plugin:resources|close", R"({"rid":1})"), answer("null"));
    EXPECT_EQ(click(first, 1).text(), "()");
    EXPECT_EQ(heard, (std::vector<std::string>{R"(menu://chosen {"id":"open","rid":2,"tray":"status"})"}));
    EXPECT_EQ(call_service(app, "plugin:tray|set_menu", R"({"rid":3,"menu":1})"), error("there is no resource 1"));

    // The tray's id closed: the tray leaves the bus, and its id is free again.
    ASSERT_EQ(call_service(app, "plugin:resources|close", R"({"rid":3})"), answer("null"));
    EXPECT_EQ(on_bus(first), "(false,)");
    const std::vector<CallOutcome> after_close = {
        call_service(app, "plugin:resources|close", R"({"rid":3})"),
        call_service(app, "plugin:tray|set_title", R"({"rid":3,"title":"x"})"),
        call_service(app, "plugin:tray|set_visible", R"({"rid":3,"visible":true})"),
    };
    for (const auto& outcome : after_close) EXPECT_EQ(outcome, error("there is no resource 3"));
    EXPECT_EQ(call_service(app, "plugin:tray|get_by_id", R"({"id":"status"})"), answer("null"));
    EXPECT_EQ(call_service(app, "plugin:tray|set_title", R"({"rid":31337,"title":"x"})"),
              error("there is no resource 31337"));
    EXPECT_EQ(call_service(app, "plugin:tray|set_title", R"({"rid":2,"title":"x"})"),
              error("resource 2 is of kind menu item, not tray"));
    EXPECT_EQ(call_service(app, "plugin:tray|new", R"({"id":"status"})"), answer(R"({"rid":4,"id":"status"})"));
    EXPECT_TRUE(host.wait_registrations(2));
    EXPECT_EQ(on_bus({host.registrations.back().sender, {}}), "(true,)");
}

TEST_F(TrayService, APageHasAtMost32Trays) {
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(call_service(app, "plugin:tray|new", "{}").resolved) << i;
    EXPECT_EQ(call_service(app, "plugin:tray|new", "{}"), error("there are 32 trays already; remove one first"));
    ASSERT_EQ(call_service(app, "plugin:resources|close", R"({"rid":32})"), answer("null"));
    EXPECT_EQ(call_service(app, "plugin:tray|new", "{}"), answer(R"({"rid":33,"id":"33"})"))
        << "a closed one makes room; the refused call took no id";
}

shell::resources::Id rid_of(const CallOutcome& made) {
    EXPECT_TRUE(made.resolved) << made.error;
    return made.resolved ? std::stoull(made.json.substr(std::string_view(R"({"rid":)").size())) : 0;
}

TEST_F(TrayService, ThePageClosesATrayWhileTheHostCallsIt) {
    // The page answers a choice, or an activation, by closing the tray there and then.
    std::size_t registrations = 0;
    for (bool choice : {true, false}) {
        const std::string id = choice ? "chosen" : "activated";
        const auto menu = rid_of(call_service(app, "plugin:menu|new", R"({"kind":"menu"})"));
        const auto item = rid_of(call_service(app, "plugin:menu|new", R"({"kind":"normal","id":"open"})"));
        ASSERT_EQ(call_service(app, "plugin:menu|append", fmt::format(R"({{"rid":{},"items":[{}]}})", menu, item)),
                  answer("null"));
        const auto tray =
            rid_of(call_service(app, "plugin:tray|new", fmt::format(R"({{"id":"{}","menu":{}}})", id, menu)));
        const auto on_host = registered(id, ++registrations);
        std::optional<CallOutcome> closed;
        const auto closer = shell::listen(
            app, choice ? shell::menu::chosen_event : std::string_view("tray://activate"), [&](const std::string&) {
                closed = call_service(app, "plugin:resources|close", fmt::format(R"({{"rid":{}}})", tray));
            });
        const Reply reply =
            choice ? click(on_host, 1)
                   : host.item_call(on_host.first, on_host.second, "Activate", g_variant_new("(ii)", 1, 2));
        shell::unlisten(app, closer);
        EXPECT_EQ(reply.text(), "()") << id;
        EXPECT_EQ(closed, answer("null")) << id;
        EXPECT_EQ(on_bus(on_host), "(false,)") << id;
        EXPECT_EQ(call_service(app, "plugin:tray|get_by_id", fmt::format(R"({{"id":"{}"}})", id)), answer("null"));
        // The menu is the page's still, and may go into another tray.
        EXPECT_EQ(call_service(app, "plugin:tray|new", fmt::format(R"({{"menu":{}}})", menu)).resolved, true) << id;
        ++registrations;
    }
}

TEST_F(TrayService, IdsStayUniqueWhenATraysDefaultIdIsTaken) {
    // The first tray takes the id that the second's resource id would give it.
    ASSERT_EQ(call_service(app, "plugin:tray|new", R"({"id":"2"})"), answer(R"({"rid":1,"id":"2"})"));
    EXPECT_EQ(call_service(app, "plugin:tray|new", "{}"), error("there is a tray with the id \"2\" already"));
    EXPECT_EQ(call_service(app, "plugin:tray|get_by_id", R"({"id":"2"})"), answer(R"({"rid":1,"id":"2"})"));
    EXPECT_EQ(call_service(app, "plugin:tray|new", "{}"), answer(R"({"rid":3,"id":"3"})"));
    EXPECT_EQ(call_service(app, "plugin:tray|remove_by_id", R"({"id":"2"})"), answer("null"));
    EXPECT_EQ(call_service(app, "plugin:tray|get_by_id", R"({"id":"3"})"), answer(R"({"rid":3,"id":"3"})"));
}

} // namespace
