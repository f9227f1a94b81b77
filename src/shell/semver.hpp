#pragma once
// Semantic versions (semver.org 2.0.0): reading them strictly and ordering
// them by precedence.
#include "base/result.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell::semver {

// Longer texts are refused before they are read.
inline constexpr std::size_t MAX_TEXT_BYTES = 256;

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers after '-'
    std::vector<std::string> build;       // after '+'; no part in precedence

    bool operator==(const Version&) const = default;
};

// Reads `major.minor.patch[-pre.release][+build.metadata]`. Numbers have no
// leading zeros and fit in 64 bits. The error says what is wrong, e.g.
// `"1.2" is not a semantic version: expected major.minor.patch`.
base::Result<Version> parse(std::string_view text);

// The text form; parse(to_string(v)) == v.
std::string to_string(const Version& v);

// Precedence: numbers first; a pre-release below its release; pre-release
// identifiers in order, numeric ones by value and below alphanumeric ones,
// alphanumeric ones by ASCII, a longer list above its prefix. Build metadata
// is ignored, so versions that differ only there are equivalent.
std::strong_ordering compare(const Version& a, const Version& b);

// True only when `candidate` is strictly newer than `current`.
bool is_newer(const Version& candidate, const Version& current);

} // namespace shell::semver
