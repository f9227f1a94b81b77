#include "shell/autostart.hpp"

#include "support/support.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace autostart = shell::autostart;
namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

shell::AppSettings settings() {
    shell::AppSettings s{};
    s.product_name = "Zanfer HMIS";
    s.identifier = "com.zanfer.hmis";
    s.package_name = "zanfer-hmis";
    return s;
}

shell::Environment env_with(std::map<std::string, std::string> variables) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(variables));
    return shell::Environment{
        .variable = [shared](const char* name) -> std::optional<std::string> {
            auto it = shared->find(name);
            if (it == shared->end()) return std::nullopt;
            return it->second;
        },
        .user_home = [] { return std::optional<std::string>(); },
    };
}

// The settings the program registers the service with.
const autostart::Settings minimized{autostart::Launcher::launch_agent, {"--minimized"}};

autostart::Entry desktop_entry(const fs::path& config_home, const fs::path& program) {
    return autostart::platform_entry(settings(), minimized, program,
                                     env_with({{"XDG_CONFIG_HOME", config_home.string()}}))
        .value();
}

// Program paths a desktop entry must carry through its quoting unchanged.
const std::vector<std::string> awkward_programs{
    "/opt/zanfer-hmis/zanfer-hmis",
    "/opt/Zanfer HMIS/zanfer-hmis",
    "/home/o'brien/\"quoted\" dir/zanfer-hmis",
    "/srv/$HOME/`id`/back\\slash/zanfer-hmis",
    "/srv/100%/%u %f/zanfer-hmis",
    "/srv/a;b|c&d<e>f*g?h#i(j)k~/zanfer-hmis",
    "/home/José/Programme/zanfer-hmis",
    "/ leading space/zanfer-hmis",
};

TEST(Autostart, EntryAppearsAndGoesUnderXdgConfigHome) {
    TempDir tmp;
    const auto entry = desktop_entry(tmp.path / "config", "/opt/Zanfer HMIS/zanfer-hmis");
    const fs::path file = tmp.path / "config" / "autostart" / "zanfer-hmis.desktop";
    EXPECT_EQ(entry.dir / entry.file_name, file);
    EXPECT_FALSE(autostart::is_enabled(entry).value());

    ASSERT_TRUE(autostart::enable(entry));
    EXPECT_EQ(read_text(file),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Zanfer HMIS\n"
              "Exec=\"/opt/Zanfer HMIS/zanfer-hmis\" --minimized\n"
              "Terminal=false\n");
    EXPECT_TRUE(autostart::is_enabled(entry).value());
    // Enabled twice: the same one entry.
    ASSERT_TRUE(autostart::enable(entry));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(autostart::disable(entry));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(autostart::is_enabled(entry).value());
    EXPECT_TRUE(autostart::disable(entry)); // nothing to remove
}

TEST(Autostart, DesktopFileValidateAcceptsEveryEntry) {
    TempDir tmp;
    for (const auto& program : awkward_programs) {
        const auto entry = desktop_entry(tmp.path, program);
        ASSERT_TRUE(autostart::enable(entry)) << program;
        EXPECT_TRUE(testing_support::run_quietly("desktop-file-validate", {(entry.dir / entry.file_name).string()}))
            << program << "\n"
            << read_text(entry.dir / entry.file_name);
    }
}

// What GLib, which the desktop sessions start autostart entries with, reads
// as the command: the key file's string, its "%%" and the quoting undone.
std::vector<std::string> glib_command(const fs::path& file) {
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) {
        gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", &error);
        std::string line;
        for (const char* c = exec ? exec : ""; *c; ++c) {
            line += *c;
            if (c[0] == '%' && c[1] == '%') ++c;
        }
        gint argc = 0;
        gchar** parsed = nullptr;
        if (exec && g_shell_parse_argv(line.c_str(), &argc, &parsed, &error))
            for (gint i = 0; i < argc; ++i) argv.emplace_back(parsed[i]);
        g_strfreev(parsed);
        g_free(exec);
    }
    if (error) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    g_key_file_free(keys);
    return argv;
}

TEST(Autostart, QuotingCarriesEveryProgramPathThroughGlib) {
    TempDir tmp;
    for (const auto& program : awkward_programs) {
        const auto entry = desktop_entry(tmp.path, program);
        ASSERT_TRUE(autostart::enable(entry)) << program;
        EXPECT_EQ(glib_command(entry.dir / entry.file_name), (std::vector<std::string>{program, "--minimized"}))
            << read_text(entry.dir / entry.file_name);
        EXPECT_TRUE(autostart::is_enabled(entry).value()) << program;
    }
}

// The entry started the way a session starts it: the program, at a path
// with spaces and quotes, gets exactly one argument, "--minimized".
TEST(Autostart, SessionLaunchRunsTheProgramWithOneArgument) {
    TempDir tmp;
    const fs::path dir = tmp.path / "it's a \"program\" $dir";
    fs::create_directories(dir);
    const fs::path program = dir / "zanfer hmis";
    const fs::path out = tmp.path / "arguments";
    write_text(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    const auto entry = desktop_entry(tmp.path, program);
    ASSERT_TRUE(autostart::enable(entry));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((entry.dir / entry.file_name).c_str());
    ASSERT_NE(info, nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text(out), "--minimized\n");
}

TEST(Autostart, TurnedOffOrOthersEntriesAreNotEnabled) {
    TempDir tmp;
    const auto entry = desktop_entry(tmp.path, "/opt/zanfer-hmis/zanfer-hmis");
    const fs::path file = entry.dir / entry.file_name;
    fs::create_directories(entry.dir);
    const std::string ours =
        "[Desktop Entry]\nType=Application\nName=Z\nExec=/opt/zanfer-hmis/zanfer-hmis --minimized\n";
    struct Case {
        std::string text;
        bool enabled;
        bool removed_by_disable;
    };
    const Case cases[] = {
        {ours, true, true},
        {ours + "Hidden=true\n", false, true},
        {ours + "Hidden = false\n", true, true},
        {ours + "X-GNOME-Autostart-enabled=false\n", false, true},
        // Read as the session reads them (GLib's key files): 1 and 0 are
        // truths, blanks around a key and before a value and a CR before the
        // line's end do not count, and of a repeated key the last one holds.
        {ours + "Hidden=1\n", false, true},
        {ours + "Hidden=true \n", false, true},
        {ours + "\t Hidden\t= true\r\n", false, true},
        {ours + "Hidden=true\nHidden=false\n", true, true},
        {ours + "Hidden=false\nHidden=true\n", false, true},
        {ours + "Hidden=True\n", true, true}, // not a truth the session reads
        {ours + "X-GNOME-Autostart-enabled=0\n", false, true},
        {"[Desktop Entry]\r\nType=Application\r\n  # a comment\r\nExec=/opt/zanfer-hmis/zanfer-hmis --minimized\r\n",
         true, true},
        {"[Desktop Entry]\nExec=/usr/bin/other\nExec=/opt/zanfer-hmis/zanfer-hmis --minimized\n", true, true},
        {"[Desktop Entry]\nExec=/opt/zanfer-hmis/zanfer-hmis --minimized\nExec=/usr/bin/other\n", false, false},
        {"# a user's copy\n[Desktop Entry]\nExec = \"/opt/zanfer-hmis/zanfer-hmis\" --minimized\nName=Z\n", true, true},
        // Another command, or another program of the same name: not ours.
        {"[Desktop Entry]\nExec=/opt/zanfer-hmis/zanfer-hmis\n", false, false},
        {"[Desktop Entry]\nExec=/opt/zanfer-hmis/zanfer-hmis --minimized %u\n", false, false},
        {"[Desktop Entry]\nExec=/opt/zanfer-hmis/zanfer-hmis --minimized --debug\n", false, false},
        {"[Desktop Entry]\nExec=/usr/bin/zanfer-hmis --minimized\n", false, false},
        {"[Other Group]\nExec=/opt/zanfer-hmis/zanfer-hmis --minimized\n", false, false},
        {"[Desktop Entry]\nExec=\"/opt/zanfer-hmis/zanfer-hmis --minimized\n", false, false},
        {std::string(autostart::max_entry_bytes + 1, '#'), false, false},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        EXPECT_EQ(autostart::is_enabled(entry).value(), c.enabled) << c.text.substr(0, 100);
        ASSERT_TRUE(autostart::disable(entry));
        EXPECT_EQ(!fs::exists(file), c.removed_by_disable) << c.text.substr(0, 100);
    }
    // Enabling takes the name over.
    write_text(file, "[Desktop Entry]\nExec=/usr/bin/other\n");
    ASSERT_TRUE(autostart::enable(entry));
    EXPECT_TRUE(autostart::is_enabled(entry).value());
}

TEST(Autostart, ProgramsAnEntryCannotNameAreRefused) {
    TempDir tmp;
    const std::pair<std::string, std::string> cases[] = {
        {"zanfer-hmis", "the program path is not absolute"},
        {"/opt/a\nb/zanfer-hmis", "the program path holds a control character"},
        {"/opt/a\x7f/zanfer-hmis", "the program path holds a control character"},
        {"/opt/\xff/zanfer-hmis", "the program path is not valid UTF-8"},
        {"/opt/a=b/zanfer-hmis", "the program path holds \"=\", which a desktop entry's command may not"},
    };
    for (const auto& [program, error] : cases) {
        const auto entry = desktop_entry(tmp.path, program);
        auto enabled = autostart::enable(entry);
        ASSERT_FALSE(enabled) << program;
        EXPECT_EQ(enabled.error(), error);
    }
    EXPECT_FALSE(fs::exists(tmp.path / "autostart" / "zanfer-hmis.desktop"));
}

TEST(Autostart, ExecValuesAsASessionSplitsThem) {
    using Argv = std::vector<std::string>;
    const std::pair<std::string_view, std::optional<Argv>> cases[] = {
        {"zanfer-hmis --minimized", Argv{"zanfer-hmis", "--minimized"}},
        {"  zanfer-hmis   --minimized ", Argv{"zanfer-hmis", "--minimized"}},
        {R"("/a b/c" "--minimized")", Argv{"/a b/c", "--minimized"}},
        {R"("/a \\"b\\" \\$ \\` \\\\ c")", Argv{R"(/a "b" $ ` \ c)"}},
        {R"("/a \"b\"")", Argv{"/a \"b\""}}, // as written by hand, the string escape left out
        // Within the quotes a backslash before any other character stays, as GLib splits it.
        {R"("/a\\b")", Argv{R"(/a\b)"}},
        {R"("/a\\\\\\b")", Argv{R"(/a\\b)"}},
        {R"("/a\b" c)", Argv{R"(/a\b)", "c"}},
        {R"(\s/a)", Argv{"/a"}},
        {"/a/100%%", Argv{"/a/100%"}},
        {"/a %u", std::nullopt},
        {"/a %", std::nullopt},
        {R"("/a)", std::nullopt},
        {R"("/a"b)", std::nullopt},
        {R"(a"b")", std::nullopt},
        {R"(/a\ b)", std::nullopt},
        // Unquoted, a single quote quotes and "#" starts a comment for a session.
        {"/a 'b c'", std::nullopt},
        {"/a b'c'", std::nullopt},
        {"/a #b", std::nullopt},
        {"#/a", std::nullopt},
        {"/a b#c", Argv{"/a", "b#c"}},
        {R"("/a 'b' #c")", Argv{"/a 'b' #c"}},
        {"", Argv{}},
    };
    for (const auto& [value, argv] : cases) EXPECT_EQ(autostart::parse_exec_value(value), argv) << value;
}

TEST(Autostart, LaunchAgentAsText) {
    autostart::Entry agent{autostart::Kind::launch_agent,
                           "/Users/u/Library/LaunchAgents",
                           "com.zanfer.hmis.plist",
                           "com.zanfer.hmis",
                           "Zanfer HMIS",
                           "/Applications/Zanfer & <HMIS>.app/Contents/MacOS/zanfer-hmis",
                           {"--minimized"}};
    EXPECT_EQ(autostart::entry_text(agent).value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>Label</key>\n"
              "\t<string>com.zanfer.hmis</string>\n"
              "\t<key>ProgramArguments</key>\n"
              "\t<array>\n"
              "\t\t<string>/Applications/Zanfer &amp; &lt;HMIS&gt;.app/Contents/MacOS/zanfer-hmis</string>\n"
              "\t\t<string>--minimized</string>\n"
              "\t</array>\n"
              "\t<key>RunAtLoad</key>\n"
              "\t<true/>\n"
              "</dict>\n"
              "</plist>\n");
    // "=" is no matter to launchd.
    agent.program = "/Applications/a=b/zanfer-hmis";
    EXPECT_TRUE(autostart::entry_text(agent));
    agent.program = "/Applications/a\tb/zanfer-hmis";
    EXPECT_EQ(autostart::entry_text(agent).error(), "the program path holds a control character");
    agent.program = "/Applications/zanfer-hmis";
    agent.args = {"--minimized", "a\nb"};
    EXPECT_EQ(autostart::entry_text(agent).error(), "the argument holds a control character");
}

TEST(Autostart, LaunchAgentIsNotWrittenHere) {
    TempDir tmp;
    const autostart::Entry agent{autostart::Kind::launch_agent,
                                 tmp.path,
                                 "com.zanfer.hmis.plist",
                                 "com.zanfer.hmis",
                                 "Zanfer HMIS",
                                 "/Applications/Zanfer HMIS.app/Contents/MacOS/zanfer-hmis"};
    EXPECT_EQ(autostart::enable(agent).error(), "a launch agent is written only on macOS");
    EXPECT_FALSE(fs::exists(tmp.path / "com.zanfer.hmis.plist"));
}

TEST(Autostart, PlatformEntryFollowsXdgConfigHomeAndTheSettings) {
    const auto fallback =
        autostart::platform_entry(settings(), minimized, "/p", env_with({{"HOME", "/home/u"}})).value();
    EXPECT_EQ(fallback.dir, "/home/u/.config/autostart");
    EXPECT_EQ(fallback.file_name, "zanfer-hmis.desktop");
    EXPECT_EQ(fallback.kind, autostart::Kind::desktop_entry);
    EXPECT_EQ(autostart::command(fallback), (std::vector<std::string>{"/p", "--minimized"}));
    EXPECT_FALSE(autostart::platform_entry(settings(), minimized, "/p", env_with({})));

    const autostart::Settings two_args{autostart::Launcher::launch_agent, {"--minimized", "--quiet mode"}};
    const auto other = autostart::platform_entry(settings(), two_args, "/p", env_with({{"HOME", "/h"}})).value();
    EXPECT_EQ(autostart::command(other), (std::vector<std::string>{"/p", "--minimized", "--quiet mode"}));
    EXPECT_NE(autostart::entry_text(other).value().find("Exec=/p --minimized \"--quiet mode\"\n"), std::string::npos);
}

TEST(Autostart, SettingsAsTheServiceListRecordsThem) {
    EXPECT_EQ(autostart::settings_text(minimized), "launcher=LaunchAgent args=[\"--minimized\"]");
    EXPECT_EQ(autostart::settings_text({autostart::Launcher::launch_agent, {}}), "launcher=LaunchAgent args=[]");
    EXPECT_EQ(autostart::settings_text({autostart::Launcher::launch_agent, {"a", "b\"c"}}),
              "launcher=LaunchAgent args=[\"a\",\"b\\\"c\"]");
}

} // namespace
