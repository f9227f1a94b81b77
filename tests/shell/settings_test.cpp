#include "shell/settings.hpp"

#include <gtest/gtest.h>

TEST(AppVersion, TextOrUnknown) {
    shell::AppSettings s{};
    s.version = "2.3.4";
    EXPECT_EQ(shell::app_version(s), "2.3.4");
    s.version.reset();
    EXPECT_EQ(shell::app_version(s), "unknown");
}

TEST(SemVer, Parsing) {
    EXPECT_TRUE(shell::parse_semver("1.0.37"));
    for (auto bad : {"1.0", "1.0.37-rc1", "01.0.0", "1..0", "", "1.0.x"}) EXPECT_FALSE(shell::parse_semver(bad)) << bad;
}
