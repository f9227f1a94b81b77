#include "shell/semver.hpp"

#include <gtest/gtest.h>

namespace semver = shell::semver;

namespace {

semver::Version v(std::string_view text) {
    auto parsed = semver::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed.value_or(semver::Version{});
}

} // namespace

TEST(Semver, ReadsValidVersionsAndWritesThemBack) {
    const char* valid[] = {
        "0.0.0",
        "1.0.37",
        "18446744073709551615.18446744073709551615.18446744073709551615",
        "1.2.3-0",
        "1.2.3-alpha-1.x.7",
        "1.2.3-0A.-",        // alphanumeric identifiers may start with 0
        "1.2.3+001.build-7", // build metadata may have leading zeros
        "1.2.3-rc.1+sha.5114f85",
        "1.2.3-99999999999999999999", // pre-release numbers have no size limit
    };
    for (auto* text : valid) EXPECT_EQ(semver::to_string(v(text)), text);
    auto parts = v("4.5.6-rc.1+b.2");
    EXPECT_EQ(parts.major, 4u);
    EXPECT_EQ(parts.minor, 5u);
    EXPECT_EQ(parts.patch, 6u);
    EXPECT_EQ(parts.pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(parts.build, (std::vector<std::string>{"b", "2"}));
}

TEST(Semver, RefusesWhatIsNotASemanticVersion) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", R"("" is not a semantic version: expected major.minor.patch)"},
        {"1.2", R"("1.2" is not a semantic version: expected major.minor.patch)"},
        {"1.2.3.4", R"("1.2.3.4" is not a semantic version: expected major.minor.patch)"},
        {"v1.2.3", R"("v1.2.3" is not a semantic version: expected major.minor.patch)"},
        {" 1.2.3", R"(" 1.2.3" is not a semantic version: expected major.minor.patch)"},
        {"1.2.3\n", R"("1.2.3\n" is not a semantic version: expected major.minor.patch)"},
        {"1..3", R"("1..3" is not a semantic version: expected major.minor.patch)"},
        {"-1.2.3", R"("-1.2.3" is not a semantic version: expected major.minor.patch)"},
        {"1.2.+3", R"("1.2.+3" is not a semantic version: expected major.minor.patch)"},
        {"01.2.3", R"("01.2.3" is not a semantic version: the major number has a leading zero)"},
        {"1.02.3", R"("1.02.3" is not a semantic version: the minor number has a leading zero)"},
        {"1.2.00", R"("1.2.00" is not a semantic version: the patch number has a leading zero)"},
        {"99999999999999999999.0.0",
         R"("99999999999999999999.0.0" is not a semantic version: the major number does not fit in 64 bits)"},
        {"1.18446744073709551616.0",
         R"("1.18446744073709551616.0" is not a semantic version: the minor number does not fit in 64 bits)"},
        {"1.2.3-", R"("1.2.3-" is not a semantic version: empty pre-release identifier)"},
        {"1.2.3-a..b", R"("1.2.3-a..b" is not a semantic version: empty pre-release identifier)"},
        {"1.2.3-01", R"("1.2.3-01" is not a semantic version: numeric pre-release identifier "01" has a leading zero)"},
        {"1.2.3-a_b",
         R"("1.2.3-a_b" is not a semantic version: pre-release identifier "a_b" has a character other than 0-9, A-Z, a-z and -)"},
        {"1.2.3+", R"("1.2.3+" is not a semantic version: empty build metadata identifier)"},
        {"1.2.3+a+b",
         R"("1.2.3+a+b" is not a semantic version: build metadata identifier "a+b" has a character other than 0-9, A-Z, a-z and -)"},
        {"1.2.3-\xC3\xA9",
         R"("1.2.3-é" is not a semantic version: pre-release identifier "é" has a character other than 0-9, A-Z, a-z and -)"},
        {"1.0.0-" + std::string(251, 'a'), "a version of 257 bytes is not a semantic version: longer than 256 bytes"},
    };
    for (const auto& c : cases) {
        auto parsed = semver::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
    EXPECT_TRUE(semver::parse("1.0.0-" + std::string(250, 'a'))); // exactly at the bound
}

TEST(Semver, OrdersByPrecedence) {
    // Each is strictly below the next.
    const char* ascending[] = {
        "0.0.0",
        "0.0.1",
        "0.1.0",
        "0.9.99",
        "0.10.0",
        "1.0.0-0",
        "1.0.0-1",
        "1.0.0-2",
        "1.0.0-10",                   // numerically, not as text
        "1.0.0-18446744073709551616", // beyond 64 bits still by value
        "1.0.0-99999999999999999999",
        "1.0.0-A", // numeric identifiers below alphanumeric ones
        "1.0.0-Z",
        "1.0.0-a", // ASCII: upper case before lower case
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-alpha-2", // one identifier, above its prefix "alpha"
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1-alpha",
        "1.0.1",
        "2.0.0",
        "2.1.0",
        "2.1.1",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            auto order = semver::compare(v(ascending[i]), v(ascending[j]));
            EXPECT_EQ(order, i <=> j) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(semver::is_newer(v(ascending[i]), v(ascending[j])), i > j)
                << ascending[i] << " newer than " << ascending[j];
        }
    }
}

TEST(Semver, BuildMetadataHasNoPrecedence) {
    struct Case {
        const char* a;
        const char* b;
    } equivalent[] = {
        {"1.0.0+a", "1.0.0+b"},
        {"1.0.0", "1.0.0+20240101"},
        {"1.0.0-rc.1+x", "1.0.0-rc.1+y.z"},
    };
    for (auto& c : equivalent) {
        EXPECT_EQ(semver::compare(v(c.a), v(c.b)), std::strong_ordering::equal) << c.a << " vs " << c.b;
        EXPECT_FALSE(semver::is_newer(v(c.a), v(c.b))) << c.a << " vs " << c.b;
        EXPECT_FALSE(semver::is_newer(v(c.b), v(c.a))) << c.b << " vs " << c.a;
    }
}
