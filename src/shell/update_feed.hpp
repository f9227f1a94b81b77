#pragma once
// The update feed's answer: a JSON release description
//   {"version": "1.2.3", "notes": "...", "pub_date": "2024-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// read into what the updater needs for this platform. Pure: no network.
#include "base/result.hpp"
#include "shell/semver.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell::update_feed {

// Bounds on what the feed may send; larger answers are refused, not cut.
inline constexpr std::size_t MAX_BODY_BYTES = 1 << 20;
inline constexpr std::size_t MAX_PLATFORMS = 64;
inline constexpr std::size_t MAX_NOTES_BYTES = 64 << 10;
inline constexpr std::size_t MAX_URL_BYTES = 4096;
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 8192;
inline constexpr std::size_t MAX_PLATFORM_KEY_BYTES = 64;
inline constexpr std::size_t MAX_PUB_DATE_BYTES = 64;

// The key of this build in the feed's "platforms", e.g. "linux-x86_64".
std::string_view this_platform();

// An update for this platform, fields as the feed sent them.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // RFC 3339 date-time
    std::string url;                     // https only
    std::string signature;               // base64 of the minisign signature file
    bool operator==(const Update&) const = default;
};

// Reads the body of a 200 answer: nothing when the version is not strictly
// newer than `current`, the update otherwise; the error says what is wrong
// with the answer, e.g. "the update feed's answer has no entry for platform
// linux-x86_64". Unknown keys are ignored; a known key given twice is refused.
base::Result<std::optional<Update>> read_feed(std::string_view body, std::string_view platform,
                                              const semver::Version& current);

// Reads an answer by its HTTP status: 204 (no content) means no update,
// 200 is read by read_feed, any other status is an error.
base::Result<std::optional<Update>> read_feed_answer(long http_status, std::string_view body, std::string_view platform,
                                                     const semver::Version& current);

} // namespace shell::update_feed
