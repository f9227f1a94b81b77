#include "shell/semver.hpp"

#include "shell/json.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace shell::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

base::Result<std::uint64_t> read_number(std::string_view part, const char* name) {
    if (!is_all_digits(part)) return base::fail("expected major.minor.patch");
    if (part.size() > 1 && part[0] == '0') return base::fail(fmt::format("the {} number has a leading zero", name));
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec == std::errc::result_out_of_range)
        return base::fail(fmt::format("the {} number does not fit in 64 bits", name));
    if (ec != std::errc{} || end != part.data() + part.size()) return base::fail("expected major.minor.patch");
    return n;
}

// Identifiers of the pre-release (`numeric_rule`: numbers without leading
// zeros) or of the build metadata (leading zeros allowed).
base::Result<std::vector<std::string>> read_identifiers(std::string_view s, const char* what, bool numeric_rule) {
    std::vector<std::string> out;
    for (auto id : split_dots(s)) {
        if (id.empty()) return base::fail(fmt::format("empty {} identifier", what));
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return base::fail(fmt::format("{} identifier {} has a character other than 0-9, A-Z, a-z and -", what,
                                          json::debug_quote(id)));
        if (numeric_rule && is_all_digits(id) && id.size() > 1 && id[0] == '0')
            return base::fail(fmt::format("numeric {} identifier {} has a leading zero", what, json::debug_quote(id)));
        out.emplace_back(id);
    }
    return out;
}

base::Result<Version> read_version(std::string_view text) {
    Version v;
    std::string_view rest = text;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = TRY(read_identifiers(rest.substr(plus + 1), "build metadata", false));
        rest = rest.substr(0, plus);
    }
    if (auto minus = rest.find('-'); minus != std::string_view::npos) {
        v.pre_release = TRY(read_identifiers(rest.substr(minus + 1), "pre-release", true));
        rest = rest.substr(0, minus);
    }
    auto core = split_dots(rest);
    if (core.size() != 3) return base::fail("expected major.minor.patch");
    v.major = TRY(read_number(core[0], "major"));
    v.minor = TRY(read_number(core[1], "minor"));
    v.patch = TRY(read_number(core[2], "patch"));
    return v;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

// Numeric identifiers have no leading zeros, so a longer one is larger; this
// orders numbers of any length.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_num = is_all_digits(a), b_num = is_all_digits(b);
    if (a_num && b_num) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0; // char_traits<char> compares as unsigned char: ASCII order
}

} // namespace

base::Result<Version> parse(std::string_view text) {
    if (text.size() > MAX_TEXT_BYTES)
        return base::fail(fmt::format("a version of {} bytes is not a semantic version: longer than {} bytes",
                                      text.size(), MAX_TEXT_BYTES));
    auto v = read_version(text);
    if (!v) return base::fail(fmt::format("{} is not a semantic version: {}", json::debug_quote(text), v.error()));
    return v;
}

std::string to_string(const Version& v) {
    std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre_release.empty()) out += "-" + joined(v.pre_release);
    if (!v.build.empty()) out += "+" + joined(v.build);
    return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty(); // a pre-release is below its release
    std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer(const Version& candidate, const Version& current) { return compare(candidate, current) > 0; }

} // namespace shell::semver
