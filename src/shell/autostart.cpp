#include "shell/autostart.hpp"

#include "shell/atomic_file.hpp"
#include "shell/json.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <unistd.h>

namespace shell::autostart {
namespace {

std::string_view trim_blanks_left(std::string_view text) {
    while (text.starts_with(' ') || text.starts_with('\t')) text.remove_prefix(1);
    return text;
}

std::string_view trim_blanks_right(std::string_view text) {
    while (text.ends_with(' ') || text.ends_with('\t')) text.remove_suffix(1);
    return text;
}

using base::fail;
using base::Result;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

Result<void> check_text(std::string_view what, std::string_view text) {
    if (!::text::is_utf8(text)) return fail(fmt::format("the {} is not valid UTF-8", what));
    for (unsigned char c : text)
        if (is_control(c)) return fail(fmt::format("the {} holds a control character", what));
    return {};
}

Result<void> check_command(const Entry& entry) {
    const std::string& program = entry.program.native();
    if (!entry.program.is_absolute()) return fail("the program path is not absolute");
    TRY(check_text("program path", program));
    if (entry.kind == Kind::desktop_entry && program.find('=') != std::string::npos)
        return fail("the program path holds \"=\", which a desktop entry's command may not");
    for (const auto& arg : entry.args) TRY(check_text("argument", arg));
    return {};
}

// A value of the desktop entry string type: backslashes and a leading space escaped.
std::string escape_string(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == ' ' && out.empty()) out += "\\s";
        else out += c;
    }
    return out;
}

// An argument with a character the command line reserves goes within
// double quotes, with the characters the quotes do not protect escaped.
// "%" is doubled either way, so no field code is read into it.
std::string quote_argument(std::string_view arg) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quoted = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    std::string out = quoted ? "\"" : "";
    for (char c : arg) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return quoted ? out + "\"" : out;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The string type's escapes undone (an escape it does not know kept as written).
std::string unescape_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\', out += value[i];
        }
    }
    return out;
}

fs::path entry_path(const Entry& entry) { return entry.dir / entry.file_name; }

// The entry's text when there is one; nullopt when there is none.
Result<std::optional<std::string>> read_entry(const Entry& entry) {
    auto text = base::read_file(entry_path(entry), max_entry_bytes);
    if (!text && text.error().code == ENOENT) return std::optional<std::string>();
    if (!text && text.error().code == EFBIG) return std::optional<std::string>(std::string()); // not ours
    if (!text)
        return fail(
            fmt::format("{} cannot be read: {}", ::text::path_text(entry_path(entry)), base::text(text.error())));
    return std::optional<std::string>(std::move(*text));
}

bool is_ours(const Entry& entry, std::string_view text) {
    if (entry.kind == Kind::launch_agent) {
        auto ours = entry_text(entry);
        return ours && *ours == text;
    }
    const auto exec = read_desktop_keys(text).exec;
    return exec && parse_exec_value(*exec) == command(entry);
}

bool turned_off(const Entry& entry, std::string_view text) {
    if (entry.kind == Kind::launch_agent) return false;
    const DesktopKeys keys = read_desktop_keys(text);
    // Truths as the session reads them: true or 1, false or 0, blanks around.
    const auto is = [](const std::optional<std::string>& value, std::string_view word, std::string_view digit) {
        if (!value) return false;
        const std::string_view v = trim_blanks_right(*value);
        return v == word || v == digit;
    };
    return is(keys.hidden, "true", "1") || is(keys.gnome_enabled, "false", "0");
}

std::string_view launcher_name(Launcher launcher) {
    switch (launcher) {
    case Launcher::launch_agent: return "LaunchAgent";
    }
    return "";
}

} // namespace

std::string settings_text(const Settings& settings) {
    std::string args;
    for (const auto& arg : settings.args) {
        args += args.empty() ? "" : ",";
        json::append_quoted(args, arg);
    }
    return fmt::format("launcher={} args=[{}]", launcher_name(settings.launcher), args);
}

Result<Entry> platform_entry(const AppSettings& app, const Settings& settings, const fs::path& program,
                             const Environment& env) {
    Entry entry{.identifier = std::string(app.identifier),
                .display_name = std::string(app.product_name),
                .program = program,
                .args = settings.args};
#if defined(__APPLE__)
    entry.kind = Kind::launch_agent;
    entry.dir = TRY(home_dir(env)) / "Library/LaunchAgents";
    entry.file_name = fmt::format("{}.plist", app.identifier);
#else
    entry.kind = Kind::desktop_entry;
    entry.dir = TRY(xdg_dir(env, "XDG_CONFIG_HOME", ".config")) / "autostart";
    entry.file_name = fmt::format("{}.desktop", app.package_name);
#endif
    return entry;
}

std::vector<std::string> command(const Entry& entry) {
    std::vector<std::string> argv{entry.program.native()};
    argv.insert(argv.end(), entry.args.begin(), entry.args.end());
    return argv;
}

Result<std::string> exec_value(const std::vector<std::string>& argv) {
    std::string quoted;
    for (const auto& arg : argv) {
        TRY(check_text("command", arg));
        if (!quoted.empty()) quoted += ' ';
        quoted += quote_argument(arg);
    }
    return escape_string(quoted);
}

std::optional<std::vector<std::string>> parse_exec_value(std::string_view value) {
    // The string type first, then field codes, then the quoting, as a session reads it.
    const std::string unescaped = unescape_string(value);
    std::string line;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] != '%') {
            line += unescaped[i];
            continue;
        }
        if (i + 1 == unescaped.size() || unescaped[i + 1] != '%') return std::nullopt;
        line += '%';
        ++i;
    }
    std::vector<std::string> argv;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (line[i] != '"') {
            // A session reads the rest of the line as a comment.
            if (line[i] == '#') return std::nullopt;
            for (; i < line.size() && line[i] != ' '; ++i) {
                // Quoting is of whole arguments, in double quotes; a session would
                // take a single quote as quoting too.
                if (line[i] == '"' || line[i] == '\\' || line[i] == '\'') return std::nullopt;
                arg += line[i];
            }
        } else {
            bool closed = false;
            for (++i; i < line.size(); ++i) {
                if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Within the quotes a backslash takes only these literally, as a shell does.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos)
                    ++i;
                arg += line[i];
            }
            if (!closed || (i < line.size() && line[i] != ' ')) return std::nullopt;
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

DesktopKeys read_desktop_keys(std::string_view text) {
    DesktopKeys keys;
    bool in_group = false;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_blanks_left(line);
        if (line.starts_with('#') || line.empty()) continue;
        if (line.starts_with('[')) {
            in_group = trim_blanks_right(line) == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_group || equals == std::string_view::npos) continue;
        const std::string_view key = trim_blanks_right(line.substr(0, equals));
        const std::string_view value = trim_blanks_left(line.substr(equals + 1));
        std::optional<std::string>* slot = key == "Exec"                        ? &keys.exec
                                           : key == "Hidden"                    ? &keys.hidden
                                           : key == "X-GNOME-Autostart-enabled" ? &keys.gnome_enabled
                                                                                : nullptr;
        if (slot) *slot = std::string(value); // the last of a repeated key holds
    }
    return keys;
}

Result<std::string> entry_text(const Entry& entry) {
    TRY(check_command(entry));
    if (entry.kind == Kind::launch_agent) {
        TRY(check_text("identifier", entry.identifier));
        std::string arguments;
        for (const auto& arg : command(entry)) arguments += fmt::format("\t\t<string>{}</string>\n", xml_escape(arg));
        return fmt::format(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>{}</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "{}"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n",
            xml_escape(entry.identifier), arguments);
    }
    TRY(check_text("name", entry.display_name));
    const std::string exec = TRY(exec_value(command(entry)));
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n",
        escape_string(entry.display_name), exec);
}

Result<void> enable(const Entry& entry) {
#if !defined(__APPLE__)
    // Its text is built and tested everywhere; only launchd reads the file.
    if (entry.kind == Kind::launch_agent) return fail("a launch agent is written only on macOS");
#endif
    const std::string text = TRY(entry_text(entry));
    std::error_code ec;
    fs::create_directories(entry.dir, ec);
    if (ec)
        return fail(fmt::format("the autostart folder {} cannot be made: {}", ::text::path_text(entry.dir),
                                base::error_code_text(ec)));
    if (auto written = atomic_file::replace(entry_path(entry), text, 0644); !written)
        return fail(
            fmt::format("{} cannot be written: {}", ::text::path_text(entry_path(entry)), base::text(written.error())));
    return {};
}

Result<void> disable(const Entry& entry) {
    const auto text = TRY(read_entry(entry));
    if (!text || !is_ours(entry, *text)) return {};
    if (::unlink(entry_path(entry).c_str()) != 0 && errno != ENOENT)
        return fail(
            fmt::format("{} cannot be removed: {}", ::text::path_text(entry_path(entry)), base::last_os_error()));
    return {};
}

Result<bool> is_enabled(const Entry& entry) {
    const auto text = TRY(read_entry(entry));
    return text && is_ours(entry, *text) && !turned_off(entry, *text);
}

} // namespace shell::autostart
