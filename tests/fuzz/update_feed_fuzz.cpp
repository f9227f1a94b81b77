// Fuzzes the update feed reader and the version reader. Besides not crashing:
// an update found is for an https address, with a signature, strictly newer
// than the current version and within the bounds; an answer over the size
// bound is refused; a version that reads writes back as the same text and
// orders equal to itself.
#include "fuzz_support.hpp"
#include "shell/semver.hpp"
#include "shell/update_feed.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace feed = shell::update_feed;
namespace semver = shell::semver;

namespace {

using fuzz::require;

void check_feed(std::string_view body) {
    static const semver::Version current = semver::parse("1.0.37").value();
    auto got = feed::read_feed_answer(200, body, feed::this_platform(), current);
    if (body.size() > feed::MAX_BODY_BYTES) require(!got);
    if (!got) {
        require(!got.error().empty());
        return;
    }
    if (!*got) return;
    const feed::Update& u = **got;
    auto version = semver::parse(u.version);
    require(version && semver::is_newer(*version, current));
    require(u.url.size() > 8 && u.url.size() <= feed::MAX_URL_BYTES);
    for (std::size_t i = 0; i < 8; ++i) require((u.url[i] | 0x20) == "https://"[i]);
    require(!u.signature.empty() && u.signature.size() <= feed::MAX_SIGNATURE_BYTES);
    require(!u.notes || u.notes->size() <= feed::MAX_NOTES_BYTES);
    require(!u.pub_date || u.pub_date->size() <= feed::MAX_PUB_DATE_BYTES);
}

void check_version(std::string_view text) {
    auto v = semver::parse(text);
    if (text.size() > semver::MAX_TEXT_BYTES) require(!v);
    if (!v) return;
    require(semver::to_string(*v) == text);
    require(semver::compare(*v, *v) == 0 && !semver::is_newer(*v, *v));
    semver::Version release = *v;
    release.pre_release.clear();
    require(v->pre_release.empty() || semver::is_newer(release, *v));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_feed(input);
    check_version(input);
    return 0;
}
