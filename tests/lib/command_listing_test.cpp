// The manifest keeps the program's own permissions and allowed-command keys as
// literal data; these tests hold them to the command table, the one list.
#include "lib/commands.hpp"
#include "manifest/acl.hpp"
#include "manifest/catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing::Contains;
using testing::IsEmpty;
using zanfer_hmis_lib::CommandEntry;

// What the manifest says of the program's own commands, as plain text, so the
// check does not lean on the shape of the manifest's records.
struct OwnPermission {
    std::string_view identifier;
    std::vector<std::string_view> allowed;
    bool denies = false;
};

struct OwnListing {
    std::vector<OwnPermission> permissions;                   // of "__app-acl__"
    std::optional<std::vector<std::string_view>> default_set; // its set "default"
    std::vector<std::string_view> keys;                       // allowed-command keys without "plugin:"
};

OwnListing manifest_listing() {
    OwnListing own;
    if (const auto* app = manifest::find_catalogue_entry("__app-acl__")) {
        for (const auto& p : app->permissions)
            own.permissions.push_back({p.identifier, {p.allowed.begin(), p.allowed.end()}, !p.denied.empty()});
        for (const auto& set : app->sets)
            if (set.identifier == "default") own.default_set.emplace(set.permissions.begin(), set.permissions.end());
    }
    for (const auto& allowed : manifest::access_record().allowed)
        if (!allowed.key.starts_with("plugin:")) own.keys.push_back(allowed.key);
    return own;
}

std::string permission_for(std::string_view command) {
    std::string id = "allow-" + std::string(command);
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

template <typename Names>
std::string joined(const Names& names) {
    std::string out;
    for (std::string_view n : names) out += (out.empty() ? "" : ", ") + std::string(n);
    return "[" + out + "]";
}

// Every way the listing and the table disagree, one text each.
std::vector<std::string> mismatches(std::span<const CommandEntry> table, const OwnListing& own) {
    std::vector<std::string> found;
    auto entry = [&](std::string_view name) -> const CommandEntry* {
        auto it = std::find_if(table.begin(), table.end(), [&](auto& e) { return e.name == name; });
        return it == table.end() ? nullptr : &*it;
    };

    auto twice = [](const auto& list, auto at, auto same) {
        return std::any_of(list.begin(), at, [&](auto& earlier) { return same(earlier, *at); });
    };
    for (auto at = own.permissions.begin(); at != own.permissions.end(); ++at) {
        const auto& p = *at;
        std::string id(p.identifier);
        if (twice(own.permissions, at, [](auto& a, auto& b) { return a.identifier == b.identifier; }))
            found.push_back("permission " + id + " is listed twice");
        if (p.allowed.size() != 1 || p.denies) {
            found.push_back("permission " + id + " does not allow exactly one command and deny none");
            continue;
        }
        std::string command(p.allowed[0]);
        const CommandEntry* e = entry(command);
        if (!e) found.push_back("permission " + id + " allows " + command + ", which is not in the table");
        else if (!e->listed.permission)
            found.push_back("permission " + id + " allows " + command + ", which the table lists without one");
        else if (id != permission_for(command))
            found.push_back("permission " + id + " allows " + command + ", whose permission is " +
                            permission_for(command));
    }
    std::vector<std::string> wanted_default;
    for (const auto& e : table) {
        if (!e.listed.permission) continue;
        std::string id = permission_for(e.name);
        wanted_default.push_back(id);
        bool present = std::any_of(own.permissions.begin(), own.permissions.end(), [&](auto& p) {
            return p.identifier == id && p.allowed == std::vector<std::string_view>{e.name};
        });
        if (!present) found.push_back("command " + std::string(e.name) + " has no permission " + id);
    }

    if (!own.default_set) found.push_back("no default set");
    else if (!std::equal(own.default_set->begin(), own.default_set->end(), wanted_default.begin(),
                         wanted_default.end()))
        found.push_back("default set is " + joined(*own.default_set) + ", the table gives " + joined(wanted_default));

    for (auto at = own.keys.begin(); at != own.keys.end(); ++at) {
        std::string_view key = *at;
        if (twice(own.keys, at, std::equal_to<>())) found.push_back("key " + std::string(key) + " is listed twice");
        const CommandEntry* e = entry(key);
        if (!e) found.push_back("key " + std::string(key) + " names no command in the table");
        else if (!e->listed.key)
            found.push_back("key " + std::string(key) + " names a command the table lists without a key");
    }
    for (const auto& e : table)
        if (e.listed.key && std::find(own.keys.begin(), own.keys.end(), e.name) == own.keys.end())
            found.push_back("command " + std::string(e.name) + " has no key");
    return found;
}

} // namespace

TEST(CommandListing, ManifestTablesMatchTheCommandTable) {
    ASSERT_NE(manifest::find_catalogue_entry("__app-acl__"), nullptr);
    EXPECT_THAT(mismatches(zanfer_hmis_lib::command_table(), manifest_listing()), IsEmpty());
}

namespace {

zanfer_hmis_lib::Answer on_ui(const shell::Invoke&) { return zanfer_hmis_lib::null_answer(); }
void as_task(shell::Invoke) {}

constexpr CommandEntry fixture_table[] = {
    {"get_thing", on_ui, zanfer_hmis_lib::permission_and_key},
    {"find_things", as_task, zanfer_hmis_lib::permission_only},
    {"hidden_thing", on_ui, zanfer_hmis_lib::unlisted},
};

OwnListing fixture_listing() {
    return {
        {{"allow-find-things", {"find_things"}}, {"allow-get-thing", {"get_thing"}}},
        std::vector<std::string_view>{"allow-get-thing", "allow-find-things"},
        {"get_thing"},
    };
}

} // namespace

TEST(CommandListing, EachKindOfDriftIsNamed) {
    ASSERT_THAT(mismatches(fixture_table, fixture_listing()), IsEmpty());
    struct Case {
        const char* what;
        std::function<void(OwnListing&)> change;
        const char* mismatch;
    } cases[] = {
        {"permission for an unlisted command",
         [](auto& l) {
             l.permissions.push_back({"allow-hidden-thing", {"hidden_thing"}});
         },
         "permission allow-hidden-thing allows hidden_thing, which the table lists without one"},
        {"permission for an unknown command",
         [](auto& l) {
             l.permissions.push_back({"allow-gone", {"gone"}});
         },
         "permission allow-gone allows gone, which is not in the table"},
        {"permission spelled with underscores", [](auto& l) { l.permissions[1].identifier = "allow-get_thing"; },
         "permission allow-get_thing allows get_thing, whose permission is allow-get-thing"},
        {"permission missing", [](auto& l) { l.permissions.erase(l.permissions.begin()); },
         "command find_things has no permission allow-find-things"},
        {"permission allowing two commands", [](auto& l) { l.permissions[1].allowed.push_back("find_things"); },
         "permission allow-get-thing does not allow exactly one command and deny none"},
        {"permission that also denies", [](auto& l) { l.permissions[1].denies = true; },
         "permission allow-get-thing does not allow exactly one command and deny none"},
        {"default set out of order",
         [](auto& l) {
             l.default_set = std::vector<std::string_view>{"allow-find-things", "allow-get-thing"};
         },
         "default set is [allow-find-things, allow-get-thing], the table gives [allow-get-thing, allow-find-things]"},
        {"default set short of a name", [](auto& l) { l.default_set->pop_back(); },
         "default set is [allow-get-thing], the table gives [allow-get-thing, allow-find-things]"},
        {"default set with an unlisted command", [](auto& l) { l.default_set->push_back("allow-hidden-thing"); },
         "default set is [allow-get-thing, allow-find-things, allow-hidden-thing], the table gives "
         "[allow-get-thing, allow-find-things]"},
        {"no default set", [](auto& l) { l.default_set.reset(); }, "no default set"},
        {"key for a command listed without one", [](auto& l) { l.keys.push_back("find_things"); },
         "key find_things names a command the table lists without a key"},
        {"key for an unknown command", [](auto& l) { l.keys.push_back("gone"); },
         "key gone names no command in the table"},
        {"key missing", [](auto& l) { l.keys.clear(); }, "command get_thing has no key"},
        {"permission twice", [](auto& l) { l.permissions.push_back(l.permissions[0]); },
         "permission allow-find-things is listed twice"},
        {"key twice", [](auto& l) { l.keys.push_back("get_thing"); }, "key get_thing is listed twice"},
    };
    for (auto& c : cases) {
        OwnListing listing = fixture_listing();
        c.change(listing);
        EXPECT_THAT(mismatches(fixture_table, listing), Contains(std::string(c.mismatch))) << c.what;
    }
}
