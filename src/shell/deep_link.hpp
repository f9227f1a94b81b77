#pragma once
// Picks the deep links out of a launch's arguments.
#include <span>
#include <string>
#include <vector>

namespace shell {

// Every argument that starts with one of `schemes` and a ":" ("zanfer:..."),
// the scheme matched in any letter case, as written and in order. Nothing is
// parsed here: an argument that is no valid URL is the reader's to refuse.
std::vector<std::string> deep_link_args(std::span<const std::string> args, std::span<const std::string> schemes);

} // namespace shell
