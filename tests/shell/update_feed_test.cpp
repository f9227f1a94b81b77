#include "shell/update_feed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace feed = shell::update_feed;
using feed::Update;

namespace {

constexpr std::string_view platform = "linux-x86_64";
constexpr std::string_view good_entry =
    R"({"url":"https://dl.example.test/zanfer-1.1.0.tar.gz","signature":"c2lnbmF0dXJl"})";

shell::semver::Version current() { return shell::semver::parse("1.0.37").value(); }

// A release description with the given version and platforms object, plus extra members.
std::string answer(std::string_view version, std::string_view platforms, std::string_view extra = "") {
    return fmt::format(R"({{"version":"{}"{}{},"platforms":{}}})", version, extra.empty() ? "" : ",", extra, platforms);
}
std::string ours(std::string_view entry = good_entry) { return fmt::format(R"({{"{}":{}}})", platform, entry); }

std::string many_platforms(std::size_t count) {
    std::string out = "{";
    for (std::size_t i = 0; i + 1 < count; ++i) out += fmt::format(R"("other-{}":{{}},)", i);
    return out + fmt::format(R"("{}":{}}})", platform, good_entry);
}

Update update(std::string version, std::optional<std::string> notes = std::nullopt,
              std::optional<std::string> pub_date = std::nullopt) {
    return Update{std::move(version), std::move(notes), std::move(pub_date),
                  "https://dl.example.test/zanfer-1.1.0.tar.gz", "c2lnbmF0dXJl"};
}

struct Case {
    std::string name;
    long status;
    std::string body;
    // One of: an update, no update, or the error (whole, or its beginning when `error_prefix`).
    std::optional<Update> update;
    std::string error;
    bool error_prefix = false;
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    auto got = feed::read_feed_answer(c.status, c.body, platform, current());
    if (!c.error.empty()) {
        ASSERT_FALSE(got) << "expected an error";
        if (c.error_prefix) EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
        else EXPECT_EQ(got.error(), c.error);
        return;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.update);
}

} // namespace

TEST(UpdateFeed, ThisBuildsPlatformKey) { EXPECT_EQ(feed::this_platform(), "linux-x86_64"); }

TEST(UpdateFeed, Updates) {
    const Case cases[] = {
        {"full answer", 200,
         answer("1.1.0", ours(), R"("notes":"Faster start.\nFixes.","pub_date":"2024-05-01T12:00:00Z")"),
         update("1.1.0", "Faster start.\nFixes.", "2024-05-01T12:00:00Z")},
        {"only the required keys", 200, answer("1.1.0", ours()), update("1.1.0")},
        {"null optional keys", 200, answer("1.1.0", ours(), R"("notes":null,"pub_date":null)"), update("1.1.0")},
        {"other platforms and unknown keys beside ours", 200,
         answer("1.1.0",
                fmt::format(R"({{"darwin-aarch64":{{"url":"http://x"}},"{}":{},"windows":7}})", platform, good_entry),
                R"("channel":{"name":"stable"})"),
         update("1.1.0")},
        {"a pre-release of the next version", 200, answer("1.0.38-rc.1", ours()), update("1.0.38-rc.1")},
        {"build metadata kept as sent", 200, answer("1.0.38+linux.7", ours()), update("1.0.38+linux.7")},
        {"date with fraction and offset", 200, answer("1.1.0", ours(), R"("pub_date":"2024-02-29t23:59:60.123-05:30")"),
         update("1.1.0", std::nullopt, "2024-02-29t23:59:60.123-05:30")},
        {"address scheme in capitals", 200,
         answer("1.1.0", ours(R"({"url":"HTTPS://dl.example.test/p","signature":"s"})")),
         Update{"1.1.0", std::nullopt, std::nullopt, "HTTPS://dl.example.test/p", "s"}},
        {"exactly the most platforms", 200, answer("1.1.0", many_platforms(feed::MAX_PLATFORMS)), update("1.1.0")},
        {"body exactly at the size bound", 200,
         [] {
             std::string body = answer("1.1.0", ours());
             return body + std::string(feed::MAX_BODY_BYTES - body.size(), ' ');
         }(),
         update("1.1.0")},
    };
    for (const auto& c : cases) check(c);
}

TEST(UpdateFeed, NoUpdate) {
    const Case cases[] = {
        {"204 with an empty body", 204, "", std::nullopt},
        {"the same version", 200, answer("1.0.37", ours()), std::nullopt},
        {"the same version with build metadata", 200, answer("1.0.37+other", ours()), std::nullopt},
        {"an older version", 200, answer("1.0.9", ours()), std::nullopt},
        {"a pre-release of the current version", 200, answer("1.0.37-rc.2", ours()), std::nullopt},
        // Nothing to install, so what would describe the package does not matter.
        {"an older version without our platform", 200, answer("1.0.0", "{}"), std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

TEST(UpdateFeed, RefusedAnswers) {
    const Case cases[] = {
        {"404", 404, "not here", {}, "the update feed answered with HTTP status 404"},
        {"200 with an empty body", 200, "", {}, "the update feed's answer is not valid JSON: ", true},
        {"bad JSON", 200, R"({"version":"1.1.0",)", {}, "the update feed's answer is not valid JSON: ", true},
        {"nesting past the reader's bound",
         200,
         std::string(600, '[') + std::string(600, ']'),
         {},
         "the update feed's answer is not valid JSON: nested more than 512 levels deep"},
        {"not an object", 200, R"(["1.1.0"])", {}, "the update feed's answer must be a map, not sequence"},
        {"over the size bound",
         200,
         [] {
             std::string body = answer("1.1.0", ours());
             return body + std::string(feed::MAX_BODY_BYTES + 1 - body.size(), ' ');
         }(),
         {},
         "the update feed's answer is larger than 1048576 bytes"},
        {"missing platform",
         200,
         answer("1.1.0", R"({"darwin-aarch64":{"url":"https://x/p","signature":"s"}})"),
         {},
         "the update feed's answer has no entry for platform linux-x86_64"},
        {"plain http address",
         200,
         answer("1.1.0", ours(R"({"url":"http://dl.example.test/p","signature":"s"})")),
         {},
         R"(the update feed's package address must use https: "http://dl.example.test/p")"},
        {"address without a host",
         200,
         answer("1.1.0", ours(R"({"url":"https:///p","signature":"s"})")),
         {},
         R"(the update feed's package address must use https: "https:///p")"},
        {"address with a space",
         200,
         answer("1.1.0", ours(R"({"url":"https://a b/p","signature":"s"})")),
         {},
         R"(the update feed's package address must use https: "https://a b/p")"},
        {"huge version",
         200,
         answer("99999999999999999999.0.0", ours()),
         {},
         "the update feed's answer has an invalid version: \"99999999999999999999.0.0\" is not a semantic version: "
         "the major number does not fit in 64 bits"},
        {"version with a v",
         200,
         answer("v1.1.0", ours()),
         {},
         R"(the update feed's answer has an invalid version: "v1.1.0" is not a semantic version: expected major.minor.patch)"},
        {"overlong version",
         200,
         answer("1.1.0-" + std::string(300, 'a'), ours()),
         {},
         "the update feed's version is longer than 256 bytes"},
        {"version as a number",
         200,
         R"({"version":1,"platforms":{}})",
         {},
         "the update feed's version must be text, not integer `1`"},
        {"no version", 200, R"({"platforms":{}})", {}, "the update feed's answer has no version"},
        {"version twice",
         200,
         R"({"version":"1.0.0","version":"2.0.0","platforms":{}})",
         {},
         R"(the update feed's answer has "version" twice)"},
        {"no platforms", 200, R"({"version":"1.1.0"})", {}, "the update feed's answer has no platforms"},
        {"platforms not a map",
         200,
         answer("1.1.0", "[]"),
         {},
         "the update feed's platforms must be a map, not sequence"},
        {"our platform twice",
         200,
         answer("1.1.0", fmt::format(R"({{"{0}":{1},"{0}":{1}}})", platform, good_entry)),
         {},
         "the update feed's answer has platform linux-x86_64 twice"},
        {"too many platforms",
         200,
         answer("1.1.0", many_platforms(feed::MAX_PLATFORMS + 1)),
         {},
         "the update feed's answer lists more than 64 platforms"},
        {"entry not a map",
         200,
         answer("1.1.0", ours(R"("https://x/p")")),
         {},
         R"(the update feed's entry for platform linux-x86_64 must be a map, not string "https://x/p")"},
        {"no url",
         200,
         answer("1.1.0", ours(R"({"signature":"s"})")),
         {},
         "the update feed's entry for platform linux-x86_64 has no url"},
        {"url twice",
         200,
         answer("1.1.0", ours(R"({"url":"https://x/p","url":"https://y/p","signature":"s"})")),
         {},
         R"(the update feed's entry for platform linux-x86_64 has "url" twice)"},
        {"overlong url",
         200,
         answer("1.1.0", ours(fmt::format(R"({{"url":"https://x/{}","signature":"s"}})", std::string(5000, 'a')))),
         {},
         "the update feed's url is longer than 4096 bytes"},
        {"no signature",
         200,
         answer("1.1.0", ours(R"({"url":"https://x/p"})")),
         {},
         "the update feed's entry for platform linux-x86_64 has no signature"},
        {"empty signature",
         200,
         answer("1.1.0", ours(R"({"url":"https://x/p","signature":""})")),
         {},
         "the update feed's entry for platform linux-x86_64 has an empty signature"},
        {"signature not text",
         200,
         answer("1.1.0", ours(R"({"url":"https://x/p","signature":null})")),
         {},
         "the update feed's signature must be text, not null"},
        {"overlong signature",
         200,
         answer("1.1.0", ours(fmt::format(R"({{"url":"https://x/p","signature":"{}"}})", std::string(9000, 'A')))),
         {},
         "the update feed's signature is longer than 8192 bytes"},
        {"overlong notes",
         200,
         answer("1.1.0", ours(), fmt::format(R"("notes":"{}")", std::string(70000, 'n'))),
         {},
         "the update feed's notes is longer than 65536 bytes"},
        {"notes not text",
         200,
         answer("1.1.0", ours(), R"("notes":["a"])"),
         {},
         "the update feed's notes must be text, not sequence"},
    };
    for (const auto& c : cases) check(c);
}

TEST(UpdateFeed, PublicationDateMustBeRfc3339) {
    const char* bad[] = {
        "yesterday",
        "2024-05-01",           // a date alone
        "2024-05-01 12:00:00Z", // a space for the T
        "2024-05-01T12:00:00",  // no offset
        "2024-02-30T00:00:00Z", // no such day
        "2023-02-29T00:00:00Z", // not a leap year
        "2024-13-01T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z",
        "2024-05-01T12:00:61Z",
        "2024-05-01T12:00:00.Z",    // a point without digits
        "2024-05-01T12:00:00+0200", // offset without colon
        "2024-05-01T12:00:00+24:00",
        "2024-05-01T12:00:00Zjunk",
        "+2024-05-01T12:00:00Z",
    };
    for (auto* date : bad) {
        auto got =
            feed::read_feed(answer("1.1.0", ours(), fmt::format(R"("pub_date":"{}")", date)), platform, current());
        ASSERT_FALSE(got) << date;
        EXPECT_EQ(got.error(), fmt::format(R"(the update feed's pub_date "{}" is not an RFC 3339 date-time)", date));
    }
    for (auto* date : {"2000-02-29T00:00:00Z", "1999-12-31T23:59:59.999999999+14:00", "2024-05-01T00:00:00z"})
        EXPECT_TRUE(
            feed::read_feed(answer("1.1.0", ours(), fmt::format(R"("pub_date":"{}")", date)), platform, current()))
            << date;
}
