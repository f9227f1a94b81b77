#include "config/text.hpp"

#include <cstdint>
#include <optional>

namespace zanfer_hmis_lib::config {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// Decodes one UTF-8 sequence at the start of `text`; nullopt when it is not valid.
std::optional<CodePoint> decode_first(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return CodePoint{value, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white space sequence that `text` starts with, 0 if none.
std::size_t leading_space(std::string_view text) {
    auto cp = decode_first(text);
    return cp && is_white_space(cp->value) ? cp->length : 0;
}

// Length of the white space sequence that `text` ends with, 0 if none.
std::size_t trailing_space(std::string_view text) {
    // A sequence is at most four bytes: try each possible start of the last one.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto cp = decode_first(text.substr(text.size() - length));
        if (cp && cp->length == length) return is_white_space(cp->value) ? length : 0;
    }
    return 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

std::string_view strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

bool has_web_scheme(std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://");
}

} // namespace zanfer_hmis_lib::config
