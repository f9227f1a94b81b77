// The shell service's refusals. An address it lets through goes to the
// desktop's real handler, which a test in this process must not start: the
// whole-program test shows those with a stand-in handler.
#include "service_call.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::call_service;
using testing_support::refusal;

TEST(ShellOpen, OnlyWebMailAndTelephoneAddressesAndNoProgramOfThePagesChoosing) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    const std::string prefix = "invalid args `path` for command `plugin:shell|open`: ";
    const std::string too_long = "https://example.org/" + std::string(8 * 1024, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"file:///etc/passwd", "file: addresses are not opened; only https:, http:, mailto: and tel: ones are"},
        {"FILE:///etc/passwd", "file: addresses are not opened; only https:, http:, mailto: and tel: ones are"},
        {"javascript:alert(1)", "javascript: addresses are not opened; only https:, http:, mailto: and tel: ones are"},
        {"ftp://example.org/", "ftp: addresses are not opened; only https:, http:, mailto: and tel: ones are"},
        {"zanfer://open/patient?id=7",
         "zanfer: addresses are not opened; only https:, http:, mailto: and tel: ones are"},
        {"data:text/html,x", "data: addresses are not opened; only https:, http:, mailto: and tel: ones are"},
        {"/usr/bin/xterm", "the address has no scheme (such as https:)"},
        {"xterm", "the address has no scheme (such as https:)"},
        {"", "the address has no scheme (such as https:)"},
        {"1https://example.org/", "the address has no scheme (such as https:)"},
        {"https:", "the https: address names no host"},
        {"https:///etc/passwd", "the https: address names no host"},
        {"http:/x", "the http: address names no host"},
        {"https://example.org/a b", "the address holds \" \" at byte 21: write it percent-encoded"},
        {"https://example.org/\"x\"", "the address holds \"\\\"\" at byte 20: write it percent-encoded"},
        {"https:\\\\example.org", "the address holds \"\\\\\" at byte 6: write it percent-encoded"},
        {"https://example.org/\nfile:///x", "the address holds a control character at byte 20"},
        {"https://example.org/\t", "the address holds a control character at byte 20"},
        {"https://example.org/\x7f", "the address holds a control character at byte 20"},
        {"https://bücher.example/", "the address holds a non-ASCII character at byte 9: write it percent-encoded"},
        {"https://example.org/%zz", "the address is not valid: Invalid %-encoding in URI"},
        {"https://example.org:99999/", "the address is not valid: Port ‘99999’ in URI is out of range"},
        {too_long, "a text longer than 8192 bytes"},
    };
    for (const auto& [address, reason] : cases)
        EXPECT_EQ(call_service(app, "plugin:shell|open", "{\"path\":" + shell::json::quote(address) + "}"),
                  refusal(prefix + reason))
            << address;
    EXPECT_EQ(call_service(app, "plugin:shell|open", R"({"path":"https://example.org/","with":"/usr/bin/xterm"})"),
              refusal("invalid args `with` for command `plugin:shell|open`: an address is opened only with the "
                      "desktop's default handler"));
    EXPECT_EQ(call_service(app, "plugin:shell|open", "{}"),
              refusal(prefix + "command plugin:shell|open missing required key path"));
    EXPECT_EQ(call_service(app, "plugin:shell|open", R"({"path":["https://example.org/"]})"),
              refusal(prefix + "invalid type: sequence, expected a string"));
}

} // namespace
