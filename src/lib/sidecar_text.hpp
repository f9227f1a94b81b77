#pragma once
// Text helpers of the local server supervisor: UTF-8 checks, white-space
// trimming by the Unicode definition, and paths as display text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zanfer_hmis_lib::text {

bool is_utf8(std::string_view bytes);

// Drops Unicode white space (the White_Space property) at both ends of valid UTF-8.
std::string_view trim(std::string_view utf8);

// The last `count` characters (Unicode scalar values) of valid UTF-8.
std::string_view last_chars(std::string_view utf8, std::size_t count);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as the text our messages show.
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

} // namespace zanfer_hmis_lib::text
