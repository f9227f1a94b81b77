#pragma once
// Small text rules shared by the configuration and key-store commands.
#include <string_view>

namespace zanfer_hmis_lib::config {

// Removes Unicode White_Space code points (decoded from UTF-8) from both ends.
// A byte that does not start a valid sequence counts as text, not space.
std::string_view trim_white_space(std::string_view text);

// Removes every "/" at the end, however many; nothing else.
std::string_view strip_trailing_slashes(std::string_view text);

// True for a text that begins with "http://" or "https://", case-sensitive.
bool has_web_scheme(std::string_view text);

} // namespace zanfer_hmis_lib::config
