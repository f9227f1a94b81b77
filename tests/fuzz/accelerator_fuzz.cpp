// Fuzzes the reader of the page's menu accelerators. Besides not crashing:
// an accepted text gives modifiers in order, each once, then one key, all
// within what the tray's menus carry; a refused one says which accelerator.
#include "fuzz_support.hpp"
#include "shell/menu_accelerator.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

// What the tray's menus carry of an accelerator (gtk_tray_menu.hpp, which
// needs the toolkit's headers).
constexpr std::size_t max_keys = 8;
constexpr std::size_t max_key_bytes = 32;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto keys = shell::menu::parse_accelerator(input);
    if (!keys) {
        require(keys.error().starts_with("the accelerator "));
        return 0;
    }
    require(input.size() <= shell::menu::max_accelerator_bytes);
    require(!keys->empty() && keys->size() <= max_keys);
    constexpr std::array<std::string_view, 4> order = {"Control", "Alt", "Shift", "Super"};
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < keys->size(); ++i) {
        auto at = std::find(order.begin() + static_cast<std::ptrdiff_t>(next), order.end(), (*keys)[i]);
        require(at != order.end());
        next = static_cast<std::size_t>(at - order.begin()) + 1;
    }
    const std::string& key = keys->back();
    require(!key.empty() && key.size() <= max_key_bytes);
    for (unsigned char c : key) require(c > 0x20 && c < 0x7f);
    // The same text reads the same again.
    const auto again = shell::menu::parse_accelerator(input);
    require(again && *again == *keys);
    return 0;
}
