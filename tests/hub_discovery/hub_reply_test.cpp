#include "hub_discovery/hub_reply.hpp"

#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <string>

using zanfer_hmis_lib::hub_discovery::DiscoveredHub;
using zanfer_hmis_lib::hub_discovery::hubs_json;
using zanfer_hmis_lib::hub_discovery::is_acceptable_hub;
using zanfer_hmis_lib::hub_discovery::read_hub_reply;

namespace {

const DiscoveredHub ward{"http://10.0.0.5:8080", "fac-1", "Ward A", "hub-1", "2.4.0"};

struct ReplyCase {
    const char* label;
    std::string payload;
    std::optional<DiscoveredHub> expected;
};

} // namespace

TEST(HubReply, ReadingRules) {
    const std::string five =
        R"("url":"http://10.0.0.5:8080","facility_id":"fac-1","facility_name":"Ward A","hub_id":"hub-1","version":"2.4.0")";
    const ReplyCase cases[] = {
        {"object", "{" + five + "}", ward},
        {"keys in another order",
         R"({"version":"2.4.0","hub_id":"hub-1","facility_name":"Ward A","facility_id":"fac-1","url":"http://10.0.0.5:8080"})",
         ward},
        {"white space around", " \t\r\n{" + five + "}\n ", ward},
        {"extra key of any type", "{" + five + R"(,"extra":{"deep":[1,null,true]}})", ward},
        {"array form", R"(["http://10.0.0.5:8080","fac-1","Ward A","hub-1","2.4.0"])", ward},
        {"escapes decoded",
         R"({"url":"http://h","facility_id":"f\u00e9","facility_name":"A \"B\"","hub_id":"h\n","version":""})",
         DiscoveredHub{"http://h", "f\xC3\xA9", "A \"B\"", "h\n", ""}},
        {"without version", R"({"url":"http://h","facility_id":"f","facility_name":"n","hub_id":"h"})", std::nullopt},
        {"null facility_name",
         R"({"url":"http://h","facility_id":"f","facility_name":null,"hub_id":"h","version":"v"})", std::nullopt},
        {"number for hub_id", R"({"url":"http://h","facility_id":"f","facility_name":"n","hub_id":7,"version":"v"})",
         std::nullopt},
        {"url given twice", "{" + five + R"(,"url":"http://other"})", std::nullopt},
        {"keys are case-sensitive",
         R"({"URL":"http://h","facility_id":"f","facility_name":"n","hub_id":"h","version":"v"})", std::nullopt},
        {"array of four", R"(["http://h","f","n","h"])", std::nullopt},
        {"array of six", R"(["http://h","f","n","h","v","x"])", std::nullopt},
        {"array with a number", R"(["http://h","f","n",1,"v"])", std::nullopt},
        {"trailing text", "{" + five + "}x", std::nullopt},
        {"two values", "{" + five + "} {}", std::nullopt},
        {"cut short", "{" + five, std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{" + five + "}", std::nullopt},
        {"invalid UTF-8",
         R"({"url":"http://h","facility_id":"f","facility_name":")"
         "\xFF"
         R"(","hub_id":"h","version":"v"})",
         std::nullopt},
        {"string", R"("hub")", std::nullopt},
        {"empty", "", std::nullopt},
        {"the probe itself", "ZANFER_DISCOVER", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read_hub_reply(c.payload), c.expected);
    }
}

TEST(HubReply, AcceptanceTests) {
    struct Case {
        std::string url, hub_id;
        bool accepted;
    };
    const Case cases[] = {
        {"http://10.0.0.5", "hub-1", true},
        {"https://hub.local", "hub-1", true},
        {"http://", "h", true},
        {"HTTP://10.0.0.5", "hub-1", false},
        {" http://10.0.0.5", "hub-1", false},
        {"ftp://10.0.0.5", "hub-1", false},
        {"http:/10.0.0.5", "hub-1", false},
        {"http://10.0.0.5", "", false},
        {"http://10.0.0.5", " \t\n", false},
        {"http://10.0.0.5", "\xE3\x80\x80\xC2\xA0\xC2\x85", false}, // U+3000, U+00A0, U+0085
        {"http://10.0.0.5", "\xE3\x80\x80h\xE3\x80\x80", true},
        {"http://10.0.0.5", "\xE2\x80\x8B", true}, // U+200B is not white space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.hub_id);
        EXPECT_EQ(is_acceptable_hub({c.url, "", "", c.hub_id, ""}), c.accepted);
    }
}

TEST(HubReply, ListWrittenCompactInFieldOrderAndReadsBack) {
    EXPECT_EQ(hubs_json({}), "[]");
    const DiscoveredHub odd{"https://h/\"q\"", "f\\1", "Caf\xC3\xA9\x01", "h\t", ""};
    const std::string text = hubs_json({ward, odd});
    EXPECT_EQ(
        text,
        R"([{"url":"http://10.0.0.5:8080","facility_id":"fac-1","facility_name":"Ward A","hub_id":"hub-1","version":"2.4.0"},)"
        R"({"url":"https://h/\"q\"","facility_id":"f\\1","facility_name":"Caf)"
        "\xC3\xA9"
        R"(\u0001","hub_id":"h\t","version":""}])");
    auto parsed = shell::json::parse(text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->array.size(), 2u);
    EXPECT_EQ(read_hub_reply(shell::json::dump(parsed->array[1])), odd);
}
