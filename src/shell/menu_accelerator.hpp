#pragma once
// The key combinations pages write for menu items, read into the menu
// protocol's key names. Needs no toolkit: the fuzz target reads with it too.
#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell::menu {

inline constexpr std::size_t max_accelerator_bytes = 64;

// A key combination as the page writes it ("Ctrl+Shift+S", "CmdOrCtrl+Q",
// "F11"), in the menu protocol's key names ({"Control", "Shift", "s"}):
// modifiers in a fixed order, then one key.
base::Result<std::vector<std::string>> parse_accelerator(std::string_view text);

} // namespace shell::menu
