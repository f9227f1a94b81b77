// Fuzzes the reader of autostart desktop entries and the Exec quoting, with
// GLib (which the desktop sessions start autostart entries with) as the
// judge of how a command is split. The input serves twice: split at 0xFF
// bytes (never in UTF-8) as a command, and whole as an entry's text.
// Besides not crashing: a command of UTF-8 without control characters is
// written, and both this reader and GLib read the entry's Exec back to the
// same arguments; any other command is refused. Of any entry text, the keys
// read are single-line values without leading blanks; an Exec value that
// reads as a command this module could write is one GLib reads the same, and
// one this module writes again in the same words.
#include "fuzz_support.hpp"
#include "shell/autostart.hpp"

#include "base/unicode.hpp"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace autostart = shell::autostart;

namespace {

using fuzz::require;

using fuzz::split_at_ff;

bool writable(const std::vector<std::string>& argv) {
    for (const auto& arg : argv) {
        if (!::text::is_utf8(arg)) return false;
        for (unsigned char c : arg)
            if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// The command GLib reads from an entry whose Exec line is `exec`: the key
// file's string, its "%%" undone, split as a shell would. nullopt when GLib
// cannot read it.
std::optional<std::vector<std::string>> glib_command(const std::string& exec) {
    const std::string text = "[Desktop Entry]\nType=Application\nName=Z\nExec=" + exec + "\n";
    GKeyFile* keys = g_key_file_new();
    std::optional<std::vector<std::string>> argv;
    gchar* value = nullptr;
    if (g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
        value = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    if (value) {
        std::string line;
        for (const char* c = value; *c; ++c) {
            line += *c;
            if (c[0] == '%' && c[1] == '%') ++c;
        }
        gint argc = 0;
        gchar** parsed = nullptr;
        if (g_shell_parse_argv(line.c_str(), &argc, &parsed, nullptr)) {
            argv.emplace();
            for (gint i = 0; i < argc; ++i) argv->emplace_back(parsed[i]);
        }
        g_strfreev(parsed);
        g_free(value);
    }
    g_key_file_free(keys);
    return argv;
}

void check_command(const std::vector<std::string>& argv) {
    const auto exec = autostart::exec_value(argv);
    if (!writable(argv)) {
        require(!exec);
        require(exec.error() == "the command is not valid UTF-8" ||
                exec.error() == "the command holds a control character");
        return;
    }
    require(exec.has_value());
    require(autostart::parse_exec_value(*exec) == argv);
    // As a line of an entry, among others.
    const std::string text = "[Desktop Entry]\nType=Application\nExec=" + *exec + "\nHidden=false\n";
    const auto keys = autostart::read_desktop_keys(text);
    require(keys.exec == *exec);
    require(keys.hidden == "false" && !keys.gnome_enabled);
    if (!argv.empty()) require(glib_command(*exec) == argv);
}

void check_value(const std::optional<std::string>& value) {
    if (!value) return;
    require(value->find('\n') == std::string::npos);
    require(!value->starts_with(' '));
}

void check_entry(std::string_view text) {
    const auto keys = autostart::read_desktop_keys(text);
    check_value(keys.exec);
    check_value(keys.hidden);
    check_value(keys.gnome_enabled);
    if (!keys.exec) return;
    const auto argv = autostart::parse_exec_value(*keys.exec);
    if (!argv || argv->empty()) return;
    // Never ours unless a session runs the same command (ours is one this
    // module could write).
    if (writable(*argv) && ::text::is_utf8(*keys.exec)) require(glib_command(*keys.exec) == argv);
    const auto again = autostart::exec_value(*argv);
    if (again) require(autostart::parse_exec_value(*again) == argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_command(split_at_ff(input));
    if (size <= autostart::max_entry_bytes) check_entry(input); // a larger entry is not read
    return 0;
}
