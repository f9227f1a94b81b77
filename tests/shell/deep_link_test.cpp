#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DeepLinkArgs, PicksLinksInOurSchemesInOrder) {
    const std::vector<std::string> zanfer = {"zanfer"};
    const std::vector<std::string> two = {"zanfer", "zanfer-dev"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> schemes;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {{}, zanfer, {}},
        {{"/usr/bin/zanfer-hmis", "--verbose"}, zanfer, {}},
        {{"/usr/bin/zanfer-hmis", "zanfer://open/patient?id=7"}, zanfer, {"zanfer://open/patient?id=7"}},
        // Any letter case, kept as written; nothing is parsed or checked.
        {{"ZanFer://a", "ZANFER:b", "zanfer:", "zanfer: not a url at all"},
         zanfer,
         {"ZanFer://a", "ZANFER:b", "zanfer:", "zanfer: not a url at all"}},
        // The scheme must be followed by ":" right away, at the very start.
        {{"zanfer", "zanferx://a", "zanfe://a", " zanfer://a", "--url=zanfer://a", "xzanfer://a", "zanfer//a"},
         zanfer,
         {}},
        {{"zanfer-dev:x", "http://h/", "zanfer:y", "ZANFER-DEV://z"},
         two,
         {"zanfer-dev:x", "zanfer:y", "ZANFER-DEV://z"}},
        {{"zanfer:x"}, {}, {}},
        {{":x", "zanfer:y"}, {""}, {}}, // an empty scheme matches nothing
    };
    for (const Case& c : cases) EXPECT_EQ(shell::deep_link_args(c.args, c.schemes), c.links);
}

} // namespace
