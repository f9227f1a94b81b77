#include "shell/update_feed.hpp"

#include "shell/json.hpp"

#include <array>
#include <fmt/format.h>

namespace shell::update_feed {
namespace {

using json::Value;

// The members of an object by key, each at most once; other keys ignored.
template <std::size_t N>
base::Result<std::array<const Value*, N>> pick_members(const Value& object, const std::array<std::string_view, N>& keys,
                                                       std::string_view where) {
    std::array<const Value*, N> found{};
    for (const auto& m : object.object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (m.key != keys[i]) continue;
            if (found[i]) return base::fail(fmt::format("the update feed's {} has \"{}\" twice", where, keys[i]));
            found[i] = &m.value;
        }
    }
    return found;
}

base::Result<std::string> text_value(const Value& v, std::string_view name, std::size_t limit) {
    if (!v.is_string())
        return base::fail(fmt::format("the update feed's {} must be text, not {}", name, json::unexpected_text(v)));
    if (v.string.size() > limit)
        return base::fail(fmt::format("the update feed's {} is longer than {} bytes", name, limit));
    return v.string;
}

base::Result<std::string> required_text(const Value* v, std::string_view name, std::size_t limit,
                                        std::string_view where) {
    if (!v) return base::fail(fmt::format("the update feed's {} has no {}", where, name));
    return text_value(*v, name, limit);
}

// Absent and null both mean none.
base::Result<std::optional<std::string>> optional_text(const Value* v, std::string_view name, std::size_t limit) {
    if (!v || v->is_null()) return std::nullopt;
    return TRY(text_value(*v, name, limit));
}

bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
    if (at + count > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// RFC 3339 date-time: 2024-05-01T12:00:00Z, 2024-05-01t12:00:00.5+02:00, ...
bool is_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60) // 60: a leap second
        return false;
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return false;
    }
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
    int off_hour, off_minute;
    return at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2, off_hour) && s[at + 3] == ':' &&
           digits(s, at + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

// "https://" (any case) with a host, and no white space or control characters.
bool is_https_address(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (lower(url[i]) != scheme[i]) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    char after = url[scheme.size()];
    return after != '/' && after != '?' && after != '#';
}

base::Result<Update> read_platform_entry(const Value& entry, std::string_view platform) {
    const std::string where = fmt::format("entry for platform {}", platform);
    if (!entry.is_object())
        return base::fail(
            fmt::format("the update feed's {} must be a map, not {}", where, json::unexpected_text(entry)));
    auto [url_v, signature_v] = TRY(pick_members<2>(entry, {"url", "signature"}, where));
    Update u;
    u.url = TRY(required_text(url_v, "url", MAX_URL_BYTES, where));
    if (!is_https_address(u.url))
        return base::fail(
            fmt::format("the update feed's package address must use https: {}", json::debug_quote(u.url)));
    u.signature = TRY(required_text(signature_v, "signature", MAX_SIGNATURE_BYTES, where));
    if (u.signature.empty()) return base::fail(fmt::format("the update feed's {} has an empty signature", where));
    return u;
}

base::Result<Update> read_platforms(const Value* platforms, std::string_view platform) {
    if (!platforms) return base::fail("the update feed's answer has no platforms");
    if (!platforms->is_object())
        return base::fail(
            fmt::format("the update feed's platforms must be a map, not {}", json::unexpected_text(*platforms)));
    if (platforms->object.size() > MAX_PLATFORMS)
        return base::fail(fmt::format("the update feed's answer lists more than {} platforms", MAX_PLATFORMS));
    const Value* entry = nullptr;
    for (const auto& m : platforms->object) {
        if (m.key != platform) continue;
        if (entry) return base::fail(fmt::format("the update feed's answer has platform {} twice", platform));
        entry = &m.value;
    }
    if (!entry) return base::fail(fmt::format("the update feed's answer has no entry for platform {}", platform));
    return read_platform_entry(*entry, platform);
}

} // namespace

std::string_view this_platform() {
#if defined(__APPLE__) && defined(__aarch64__)
    return "darwin-aarch64";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#else
#error "no update feed platform key for this target"
#endif
}

base::Result<std::optional<Update>> read_feed(std::string_view body, std::string_view platform,
                                              const semver::Version& current) {
    if (body.size() > MAX_BODY_BYTES)
        return base::fail(fmt::format("the update feed's answer is larger than {} bytes", MAX_BODY_BYTES));
    auto doc = json::parse(body);
    if (!doc) return base::fail(fmt::format("the update feed's answer is not valid JSON: {}", doc.error()));
    if (!doc->is_object())
        return base::fail(fmt::format("the update feed's answer must be a map, not {}", json::unexpected_text(*doc)));
    auto [version_v, notes_v, pub_date_v, platforms_v] =
        TRY(pick_members<4>(*doc, {"version", "notes", "pub_date", "platforms"}, "answer"));

    std::string version = TRY(required_text(version_v, "version", semver::MAX_TEXT_BYTES, "answer"));
    auto parsed = semver::parse(version);
    if (!parsed) return base::fail(fmt::format("the update feed's answer has an invalid version: {}", parsed.error()));
    if (!semver::is_newer(*parsed, current)) return std::nullopt;

    auto notes = TRY(optional_text(notes_v, "notes", MAX_NOTES_BYTES));
    auto pub_date = TRY(optional_text(pub_date_v, "pub_date", MAX_PUB_DATE_BYTES));
    if (pub_date && !is_rfc3339(*pub_date))
        return base::fail(
            fmt::format("the update feed's pub_date {} is not an RFC 3339 date-time", json::debug_quote(*pub_date)));
    Update update = TRY(read_platforms(platforms_v, platform));
    update.version = std::move(version);
    update.notes = std::move(notes);
    update.pub_date = std::move(pub_date);
    return update;
}

base::Result<std::optional<Update>> read_feed_answer(long http_status, std::string_view body, std::string_view platform,
                                                     const semver::Version& current) {
    if (http_status == 204) return std::nullopt;
    if (http_status != 200) return base::fail(fmt::format("the update feed answered with HTTP status {}", http_status));
    return read_feed(body, platform, current);
}

} // namespace shell::update_feed
