#pragma once
// UTF-8 text helpers for tool output and network replies: lossy decoding
// (invalid sequences become U+FFFD), and white space in the Unicode sense
// for trimming and splitting words. Header-only so that the pure readers can
// be built on their own (fuzz targets link nothing else).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace text {

// The White_Space property: what counts as a blank when trimming or splitting.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline constexpr char32_t replacement_character = 0xFFFD;

struct Decoded {
    char32_t code;      // replacement_character for an invalid sequence
    std::size_t length; // bytes taken, at least 1
    bool valid = true;
};

// Decodes the character at `pos`. An invalid or cut-off sequence yields one
// replacement character for its longest valid-looking prefix, as the
// Unicode "maximal subpart" rule says.
constexpr Decoded decode_at(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    char32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        width = 2;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        width = 3;
        code = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        width = 4;
        code = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return {replacement_character, 1, false};
    }
    for (std::size_t i = 1; i < width; ++i) {
        if (pos + i >= s.size()) return {replacement_character, i, false};
        const unsigned char b = byte(i);
        const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) return {replacement_character, i, false};
        code = (code << 6) | (b & 0x3F);
    }
    return {code, width};
}

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
inline std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (d.valid) out.append(bytes.substr(pos, d.length));
        else out += "\xEF\xBF\xBD"; // U+FFFD
        pos += d.length;
    }
    return out;
}

// Where the white space at the front of `s` ends.
constexpr std::size_t skip_white_space(std::string_view s, std::size_t pos = 0) {
    while (pos < s.size()) {
        const Decoded d = decode_at(s, pos);
        if (!is_white_space(d.code)) break;
        pos += d.length;
    }
    return pos;
}

// True when every sequence of `bytes` is valid UTF-8.
constexpr bool is_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

// The last `count` characters (Unicode scalar values) of valid UTF-8.
constexpr std::string_view last_chars(std::string_view utf8, std::size_t count) {
    std::size_t start = utf8.size();
    for (std::size_t n = 0; n < count && start > 0; ++n) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    }
    return utf8.substr(start);
}

// `s` without white space at either end.
constexpr std::string_view trim_white_space(std::string_view s) {
    const std::size_t start = skip_white_space(s);
    std::size_t end = start;
    for (std::size_t pos = start; pos < s.size();) {
        const Decoded d = decode_at(s, pos);
        pos += d.length;
        if (!is_white_space(d.code)) end = pos;
    }
    return s.substr(start, end - start);
}

// The first word of `s`: leading white space skipped, up to the next white
// space or the end; empty when `s` holds only white space.
constexpr std::string_view first_word(std::string_view s) {
    const std::size_t start = skip_white_space(s);
    std::size_t pos = start;
    while (pos < s.size()) {
        const Decoded d = decode_at(s, pos);
        if (is_white_space(d.code)) break;
        pos += d.length;
    }
    return s.substr(start, pos - start);
}

// A path as display text: its bytes as UTF-8, invalid sequences replaced.
inline std::string path_text(const std::filesystem::path& p) { return from_utf8_lossy(p.native()); }

} // namespace text
