// The page's key combinations, read without the toolkit.
#include "shell/menu_accelerator.hpp"
#include "shell/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace shell::menu {
namespace {

// The key of a printable ASCII character by its keysym name, as the menu
// protocol and the toolkit name it: "a", "1", "comma", ...
std::string key_name(char c) {
    static constexpr std::array<std::pair<char, std::string_view>, 32> punctuation = {{
        {'!', "exclam"},      {'"', "quotedbl"},    {'#', "numbersign"},  {'$', "dollar"},     {'%', "percent"},
        {'&', "ampersand"},   {'\'', "apostrophe"}, {'(', "parenleft"},   {')', "parenright"}, {'*', "asterisk"},
        {'+', "plus"},        {',', "comma"},       {'-', "minus"},       {'.', "period"},     {'/', "slash"},
        {':', "colon"},       {';', "semicolon"},   {'<', "less"},        {'=', "equal"},      {'>', "greater"},
        {'?', "question"},    {'@', "at"},          {'[', "bracketleft"}, {'\\', "backslash"}, {']', "bracketright"},
        {'^', "asciicircum"}, {'_', "underscore"},  {'`', "grave"},       {'{', "braceleft"},  {'|', "bar"},
        {'}', "braceright"},  {'~', "asciitilde"},
    }};
    auto it = std::find_if(punctuation.begin(), punctuation.end(), [&](const auto& p) { return p.first == c; });
    return it == punctuation.end() ? std::string(1, c) : std::string(it->second);
}

} // namespace

base::Result<std::vector<std::string>> parse_accelerator(std::string_view text) {
    if (text.size() > max_accelerator_bytes)
        return base::fail(fmt::format("the accelerator is longer than {} bytes", max_accelerator_bytes));
    auto refuse = [&](std::string_view why) {
        return base::fail(fmt::format("the accelerator {} {}", json::debug_quote(text), why));
    };
    // ASCII only: the page's text means the same in every locale.
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> modifiers = {{
        {"ctrl", "Control"},
        {"control", "Control"},
        {"cmdorctrl", "Control"},
        {"commandorcontrol", "Control"},
        {"shift", "Shift"},
        {"alt", "Alt"},
        {"option", "Alt"},
        {"super", "Super"},
        {"meta", "Super"},
        {"cmd", "Super"},
        {"command", "Super"},
        {"win", "Super"},
    }};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> named_keys = {{
        {"enter", "Return"},        {"return", "Return"},  {"esc", "Escape"},
        {"escape", "Escape"},       {"space", "space"},    {"tab", "Tab"},
        {"backspace", "BackSpace"}, {"delete", "Delete"},  {"insert", "Insert"},
        {"home", "Home"},           {"end", "End"},        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},  {"up", "Up"},          {"down", "Down"},
        {"left", "Left"},           {"right", "Right"},    {"arrowup", "Up"},
        {"arrowdown", "Down"},      {"arrowleft", "Left"}, {"arrowright", "Right"},
        {"plus", "plus"},
    }};
    constexpr std::array<std::string_view, 4> order = {"Control", "Alt", "Shift", "Super"};
    std::vector<std::string> mods;
    std::string key;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view token = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        const bool last = plus == std::string_view::npos;
        if (token.empty()) return refuse("has an empty part (write \"Plus\" for the + key)");
        const std::string t = lower(token);
        if (!last) {
            auto m = std::find_if(modifiers.begin(), modifiers.end(), [&](const auto& p) { return p.first == t; });
            if (m == modifiers.end()) return refuse("has an unknown modifier " + json::debug_quote(token));
            if (std::find(mods.begin(), mods.end(), m->second) != mods.end()) return refuse("names a modifier twice");
            mods.emplace_back(m->second);
            start = plus + 1;
            continue;
        }
        if (auto n = std::find_if(named_keys.begin(), named_keys.end(), [&](const auto& p) { return p.first == t; });
            n != named_keys.end()) {
            key = n->second;
        } else if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
            int number = 0;
            auto [end, ec] = std::from_chars(t.data() + 1, t.data() + t.size(), number);
            if (ec != std::errc() || end != t.data() + t.size() || number < 1 || number > 24)
                return refuse("has an unknown key " + json::debug_quote(token));
            key = fmt::format("F{}", number);
        } else if (t.size() == 1 && t[0] > ' ' && t[0] < 0x7f) {
            key = key_name(t[0]);
        } else {
            return refuse("has an unknown key " + json::debug_quote(token));
        }
        break;
    }
    std::vector<std::string> keys;
    for (std::string_view m : order)
        if (std::find(mods.begin(), mods.end(), m) != mods.end()) keys.emplace_back(m);
    keys.push_back(std::move(key));
    return keys;
}

} // namespace shell::menu
