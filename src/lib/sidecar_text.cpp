#include "lib/sidecar_text.hpp"

#include <optional>

namespace zanfer_hmis_lib::text {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t len;  // bytes taken; for an invalid sequence the length of its maximal valid prefix (at least 1)
    bool valid;
};

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

struct Lead {
    std::size_t need;        // length of the whole sequence
    unsigned char lo, hi;    // range of the second byte
    char32_t bits;
};

// Overlong forms, surrogates and values past U+10FFFF are ruled out by the
// second byte's range.
std::optional<Lead> lead_of(unsigned char c) {
    auto byte = [](int v) { return static_cast<unsigned char>(v); };
    if (c >= 0xC2 && c <= 0xDF) return Lead{2, 0x80, 0xBF, char32_t(c & 0x1F)};
    if (c >= 0xE0 && c <= 0xEF)
        return Lead{3, byte(c == 0xE0 ? 0xA0 : 0x80), byte(c == 0xED ? 0x9F : 0xBF), char32_t(c & 0x0F)};
    if (c >= 0xF0 && c <= 0xF4)
        return Lead{4, byte(c == 0xF0 ? 0x90 : 0x80), byte(c == 0xF4 ? 0x8F : 0xBF), char32_t(c & 0x07)};
    return std::nullopt;
}

Decoded decode(std::string_view s, std::size_t at) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return {c, 1, true};
    auto lead = lead_of(c);
    if (!lead) return {0, 1, false};
    char32_t cp = lead->bits;
    for (std::size_t i = 1; i < lead->need; ++i) {
        if (at + i >= s.size()) return {0, i, false};
        unsigned char b = static_cast<unsigned char>(s[at + i]);
        bool ok = i == 1 ? (b >= lead->lo && b <= lead->hi) : continuation(b);
        if (!ok) return {0, i, false};
        cp = cp << 6 | (b & 0x3F);
    }
    return {cp, lead->need, true};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    std::size_t at = end - 1;
    while (at > 0 && continuation(static_cast<unsigned char>(s[at]))) --at;
    return at;
}

} // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        auto d = decode(bytes, at);
        if (!d.valid) return false;
        at += d.len;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = decode(s, begin);
        if (!d.valid || !is_white_space(d.cp)) break;
        begin += d.len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = previous_start(s, end);
        auto d = decode(s, start);
        if (!d.valid || !is_white_space(d.cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string_view last_chars(std::string_view s, std::size_t count) {
    std::size_t start = s.size();
    for (std::size_t n = 0; n < count && start > 0; ++n) start = previous_start(s, start);
    return s.substr(start);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        auto d = decode(bytes, at);
        if (d.valid) out.append(bytes.substr(at, d.len));
        else out.append("\xEF\xBF\xBD");
        at += d.len;
    }
    return out;
}

} // namespace zanfer_hmis_lib::text
