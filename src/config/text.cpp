#include "config/text.hpp"

#include "base/unicode.hpp"

namespace zanfer_hmis_lib::config {
std::string_view trim_white_space(std::string_view text) { return ::text::trim_white_space(text); }

std::string_view strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

bool has_web_scheme(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

} // namespace zanfer_hmis_lib::config
