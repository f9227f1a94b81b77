#include "shell/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* input;
    const char* href; // nullptr: the input is no valid URL
};

void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const auto url = shell::parse_url(c.input);
        if (!c.href) {
            EXPECT_FALSE(url) << c.input << " parsed as " << shell::serialize(*url);
            continue;
        }
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        const std::string href = shell::serialize(*url);
        EXPECT_EQ(href, c.href) << c.input;
        const auto again = shell::parse_url(href); // written back, it reads back the same
        ASSERT_TRUE(again) << href << ": " << again.error();
        EXPECT_EQ(*again, *url) << href;
    }
}

// Expected hrefs are what Node 20's `new URL(input).href` gives, where it
// throws the input is invalid. The cases where Node 20 differs from the URL
// Standard's current text are in their own test below.
TEST(ParseUrl, SchemeAndHostLetterCase) {
    expect_cases({
        {"zanfer://open/patient?id=7", "zanfer://open/patient?id=7"},
        {"ZANFER://Open/Patient?ID=7", "zanfer://Open/Patient?ID=7"},
        {"ZanFer+x-1.2://HoSt.Example/PaTh", "zanfer+x-1.2://HoSt.Example/PaTh"},
        {"Zanfer:ÄÖ", "zanfer:%C3%84%C3%96"},
        {"z://h", "z://h"},
        {"httpx://h/", "httpx://h/"},
    });
}

TEST(ParseUrl, OpaqueHosts) {
    expect_cases({
        {"zanfer://HOST/", "zanfer://HOST/"},
        {"zanfer://héllo/", "zanfer://h%C3%A9llo/"},
        {"zanfer://h%C3%A9llo/", "zanfer://h%C3%A9llo/"},
        {"zanfer://%zz/", "zanfer://%zz/"},
        {"zanfer://a%41b/", "zanfer://a%41b/"},
        {"zanfer://h!$&'()*+,;=~/", "zanfer://h!$&'()*+,;=~/"},
        {"zanfer://exa mple/", nullptr},
        {"zanfer://a<b/", nullptr},
        {"zanfer://a^b/", nullptr},
        {"zanfer://a|b/", nullptr},
        {"zanfer://a\\b/", nullptr},
        {"zanfer://a]b/", nullptr},
        {"zanfer://%5B::1%5D/", nullptr},
    });
}

TEST(ParseUrl, EmptyHost) {
    expect_cases({
        {"zanfer:///path", "zanfer:///path"},
        {"zanfer://", "zanfer://"},
        {"zanfer:///", "zanfer:///"},
        {"zanfer://?q", "zanfer://?q"},
        {"zanfer://#f", "zanfer://#f"},
        {"zanfer://@h", "zanfer://h"},
        {"zanfer://u@/", nullptr},
        {"zanfer://a:b@/", nullptr},
        {"zanfer://u@:80/", nullptr},
        {"zanfer://:80/", nullptr},
    });
}

TEST(ParseUrl, Ipv6Hosts) {
    expect_cases({
        {"zanfer://[::1]/", "zanfer://[::1]/"},
        {"zanfer://[0:0:0:0:0:0:0:1]:80/x", "zanfer://[::1]:80/x"},
        {"zanfer://[2001:DB8::A:0:0:1]/", "zanfer://[2001:db8::a:0:0:1]/"},
        {"zanfer://[::ffff:192.168.0.1]/", "zanfer://[::ffff:c0a8:1]/"},
        {"zanfer://[1:0:0:2::3:0]/", "zanfer://[1::2:0:0:3:0]/"},
        {"zanfer://[::]/", "zanfer://[::]/"},
        {"zanfer://[::1]:/", "zanfer://[::1]/"},
        {"zanfer://[::1/", nullptr},
        {"zanfer://[::1]x/", nullptr},
        {"zanfer://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"zanfer://[::1.2.3.256]/", nullptr},
        {"zanfer://[fe80::1%25eth0]/", nullptr},
    });
}

TEST(ParseUrl, Ports) {
    expect_cases({
        {"zanfer://h:8080/x", "zanfer://h:8080/x"},
        {"zanfer://h:0/", "zanfer://h:0/"},
        {"zanfer://h:65535/", "zanfer://h:65535/"},
        {"zanfer://h:0000000000000080/", "zanfer://h:80/"},
        {"zanfer://h:/", "zanfer://h/"},
        {"zanfer://h:65535?q", "zanfer://h:65535?q"},
        {"zanfer://h:8#f", "zanfer://h:8#f"},
        {"zanfer://h:65536/", nullptr},
        {"zanfer://h:99999999999999999999/", nullptr},
        {"zanfer://h:8a/", nullptr},
        {"zanfer://h:-1/", nullptr},
        {"zanfer://h: 80/", nullptr},
        {"zanfer://h:80:90/", nullptr},
    });
}

TEST(ParseUrl, Userinfo) {
    expect_cases({
        {"zanfer://user:pass@h/", "zanfer://user:pass@h/"},
        {"zanfer://user@h/", "zanfer://user@h/"},
        {"zanfer://:pass@h/", "zanfer://:pass@h/"},
        {"zanfer://:@h/", "zanfer://h/"},
        {"zanfer://u:p:q@h/", "zanfer://u:p%3Aq@h/"},
        {"zanfer://a@b@h/", "zanfer://a%40b@h/"},
        {"zanfer://ü:😀@h/", "zanfer://%C3%BC:%F0%9F%98%80@h/"},
        {"zanfer://u;=[]^|@h/", "zanfer://u%3B%3D%5B%5D%5E%7C@h/"},
        {"zanfer://u s:p/@h/", nullptr}, // the "/" ends the authority: "u s:p" is the host
    });
}

TEST(ParseUrl, PathPercentEncoding) {
    expect_cases({
        {"zanfer://h/a b/c%20d", "zanfer://h/a%20b/c%20d"},
        {"zanfer://h/\"<>`{}", "zanfer://h/%22%3C%3E%60%7B%7D"},
        {"zanfer://h/%zz%2F%2f", "zanfer://h/%zz%2F%2f"},
        {"zanfer://h/ü/😀", "zanfer://h/%C3%BC/%F0%9F%98%80"},
        {"zanfer://h/!$&'()*+,;=:@[]|~", "zanfer://h/!$&'()*+,;=:@[]|~"},
        {"zanfer://h/a\\b", "zanfer://h/a\\b"},
        {"zanfer://h/a\x01\x7f"
         "b",
         "zanfer://h/a%01%7Fb"},
        {"zanfer://h/a//b", "zanfer://h/a//b"},
        {"zanfer://h//", "zanfer://h//"},
        {"zanfer:////h", "zanfer:////h"},
    });
}

TEST(ParseUrl, DotSegments) {
    expect_cases({
        {"zanfer://h/a/./b/../c", "zanfer://h/a/c"},
        {"zanfer://h/a/b/..", "zanfer://h/a/"},
        {"zanfer://h/a/.", "zanfer://h/a/"},
        {"zanfer://h/a/%2E/b/%2e%2E/c", "zanfer://h/a/c"},
        {"zanfer://h/a/.%2e/b", "zanfer://h/b"},
        {"zanfer://h/%2e./x", "zanfer://h/x"},
        {"zanfer://h/x/%2E%2E", "zanfer://h/"},
        {"zanfer://h/./../x", "zanfer://h/x"},
        {"zanfer://h/a/.../b", "zanfer://h/a/.../b"},
        {"zanfer://h/a/..b/c", "zanfer://h/a/..b/c"},
        {"zanfer://h/.hidden/x", "zanfer://h/.hidden/x"},
        // Without a host, a path whose first segment is empty is written with
        // "/." so it does not read back as a host.
        {"zanfer:/.//p", "zanfer:/.//p"},
        {"zanfer:/a/..//p", "zanfer:/.//p"},
        {"zanfer:/./x", "zanfer:/x"},
        {"zanfer:..", "zanfer:.."}, // an opaque path: no dot segments
        {"zanfer:./x", "zanfer:./x"},
    });
}

TEST(ParseUrl, QueryAndFragment) {
    expect_cases({
        {"zanfer://h?a b\"<>#", "zanfer://h?a%20b%22%3C%3E#"},
        {"zanfer://h?'`{}^|\\", "zanfer://h?'`{}^|\\"},
        {"zanfer://h?ü=😀&x=%20", "zanfer://h?%C3%BC=%F0%9F%98%80&x=%20"},
        {"zanfer://h/a?b?c", "zanfer://h/a?b?c"},
        {"zanfer://h#a b\"<>`", "zanfer://h#a%20b%22%3C%3E%60"},
        {"zanfer://h#{}^|'#?", "zanfer://h#{}^|'#?"},
        {"zanfer://h#ü", "zanfer://h#%C3%BC"},
        {"zanfer://h/a#b#c", "zanfer://h/a#b#c"},
        {"zanfer://h/p?#", "zanfer://h/p?#"},
        {"zanfer://h?q#", "zanfer://h?q#"},
        {"zanfer://h#", "zanfer://h#"},
        {"zanfer:?q", "zanfer:?q"},
        {"zanfer:#f", "zanfer:#f"},
    });
}

TEST(ParseUrl, OpaquePaths) {
    expect_cases({
        {"zanfer:patient/7", "zanfer:patient/7"},
        {"zanfer:Patient 7", "zanfer:Patient 7"},
        {"zanfer:a b?c", "zanfer:a b?c"},
        {"zanfer:a b#c", "zanfer:a b#c"},
        {"zanfer:a  b", "zanfer:a  b"},
        {"zanfer:a b ", "zanfer:a b"},
        {"zanfer:%zz<ü>", "zanfer:%zz<%C3%BC>"},
        {"zanfer:a\\b", "zanfer:a\\b"},
        {"zanfer:a\x01\x7f", "zanfer:a%01%7F"},
        {"zanfer:?", "zanfer:?"},
        {"zanfer:", "zanfer:"},
        {"zanfer:/", "zanfer:/"},
    });
}

TEST(ParseUrl, SpacesControlsTabsAndNewlines) {
    expect_cases({
        {"  zanfer://h/a  ", "zanfer://h/a"},
        {"\t\x01zanfer://h/p \x1f", "zanfer://h/p"},
        {"zanfer://h/a\tb", "zanfer://h/ab"},
        {"zanfer://h/a\nb", "zanfer://h/ab"},
        {"zan\r\nfer://h\t/p", "zanfer://h/p"},
        {"zanfer://h/a b#c d", "zanfer://h/a%20b#c%20d"},
    });
    // An inner NUL is percent-encoded, a leading or trailing one stripped.
    const auto url = shell::parse_url(std::string("\0zanfer://h/a\0b\0", 16));
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(shell::serialize(*url), "zanfer://h/a%00b");
}

TEST(ParseUrl, NoScheme) {
    expect_cases({
        {"zanfer", nullptr},
        {":zanfer", nullptr},
        {"zanfer x://h", nullptr},
        {"1zanfer://h", nullptr},
        {"//h/p", nullptr},
        {"/p", nullptr},
        {"", nullptr},
        {"   ", nullptr},
    });
}

// Node 20 (its URL parser, ada 2.9) predates two changes to the URL Standard
// ("^" encoded in paths; a space before "?" or "#" in an opaque path encoded
// so the path cannot end in a bare space), and it has two faults with dot
// segments: it drops the empty last segment a ".." at the end leaves when
// there is nothing before it to remove (which turns "zanfer:/.." into
// "zanfer:", an opaque path), and it leaves "." and ".." alone once an
// earlier segment starts with a dot. These follow the URL Standard; Node 20's
// href is in the comment.
TEST(ParseUrl, WhereNode20DiffersFromTheUrlStandard) {
    expect_cases({
        {"zanfer://h/^", "zanfer://h/%5E"},             // Node 20: zanfer://h/^
        {"zanfer://h/a^b?^#^", "zanfer://h/a%5Eb?^#^"}, // Node 20: zanfer://h/a^b?^#^
        {"zanfer:a ?c", "zanfer:a%20?c"},               // Node 20: zanfer:a ?c
        {"zanfer:a  #f", "zanfer:a %20#f"},             // Node 20: zanfer:a  #f
        {"zanfer://h/..", "zanfer://h/"},               // Node 20: zanfer://h
        {"zanfer://h/a/../..", "zanfer://h/"},          // Node 20: zanfer://h
        {"zanfer:/..", "zanfer:/"},                     // Node 20: zanfer:
        {"zanfer://h/a/.b/../c", "zanfer://h/a/c"},     // Node 20: zanfer://h/a/.b/../c
        {"zanfer://h/x/.a/.", "zanfer://h/x/.a/"},      // Node 20: zanfer://h/x/.a/.
    });
}

TEST(ParseUrl, ErrorsSayWhatIsWrong) {
    struct ErrorCase {
        std::string input;
        const char* error;
    };
    const ErrorCase cases[] = {
        {"http://h/", "http: URLs are not supported here"},
        {"HTTPS://h/", "https: URLs are not supported here"},
        {"file:///etc/passwd", "file: URLs are not supported here"},
        {"ws://h", "ws: URLs are not supported here"},
        {"wss://h", "wss: URLs are not supported here"},
        {"ftp://h", "ftp: URLs are not supported here"},
        {"/p", "invalid URL: it does not start with a scheme"},
        {"zanfer://h:65536/", "invalid URL: the port is out of range"},
        {"zanfer://h:8a/", "invalid URL: the port is not a number"},
        {"zanfer://u@/", "invalid URL: the host is missing"},
        {"zanfer://a b/", "invalid URL: the host contains a forbidden character"},
        {"zanfer://[::1/", "invalid URL: the IPv6 address has no closing bracket"},
        {"zanfer://[::g]/", "invalid URL: the IPv6 address is malformed"},
        {"zanfer://h/\xff", "invalid URL: it is not valid UTF-8"},
        {"zanfer:\xed\xa0\x80", "invalid URL: it is not valid UTF-8"}, // a surrogate
    };
    for (const ErrorCase& c : cases) {
        const auto url = shell::parse_url(c.input);
        ASSERT_FALSE(url) << c.input;
        EXPECT_EQ(url.error(), c.error) << c.input;
    }
}

TEST(ParseUrl, InputLengthIsBounded) {
    const std::string prefix = "zanfer://h/";
    const std::string longest = prefix + std::string(shell::max_url_length - prefix.size(), 'a');
    EXPECT_TRUE(shell::parse_url(longest));
    const auto url = shell::parse_url(longest + "a");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "invalid URL: it is longer than 32768 bytes");
}

TEST(ParseUrl, RecordKeepsTheParts) {
    const auto url = shell::parse_url("ZANFER://us%20er:pa@Host:0080/a/./b/?q=1#frag");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme, "zanfer");
    EXPECT_EQ(url->username, "us%20er");
    EXPECT_EQ(url->password, "pa");
    EXPECT_EQ(url->host, "Host");
    EXPECT_EQ(url->port, 80);
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b", ""}));
    EXPECT_FALSE(url->opaque_path);
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "frag");

    const auto opaque = shell::parse_url("zanfer:open?x");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->host);
    EXPECT_EQ(opaque->opaque_path, "open");
    EXPECT_TRUE(opaque->path.empty());
    EXPECT_FALSE(opaque->fragment);

    const auto empty_host = shell::parse_url("zanfer:///x");
    ASSERT_TRUE(empty_host);
    EXPECT_EQ(empty_host->host, "");
}

} // namespace
