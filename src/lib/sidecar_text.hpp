#pragma once
// Paths as the text the supervisor's messages show.
#include "shell/unicode.hpp"

#include <filesystem>
#include <string>

namespace zanfer_hmis_lib {

// A path as display text: its bytes as UTF-8, invalid sequences replaced.
inline std::string path_text(const std::filesystem::path& p) { return ::text::from_utf8_lossy(p.native()); }

} // namespace zanfer_hmis_lib
