#include "shell/resources.hpp"

#include <gtest/gtest.h>

namespace {

namespace res = shell::resources;

struct Image {
    int width = 0;
};
struct Menu {};

TEST(Resources, IdsNameOneResourceOfOneKindUntilClosed) {
    res::Table table;
    auto image = res::add(table, std::make_shared<Image>(Image{32}), "image");
    auto menu = res::add(table, std::make_shared<Menu>(), "menu");
    ASSERT_TRUE(image && menu);
    EXPECT_NE(*image, *menu);
    EXPECT_EQ((*res::get<Image>(table, *image, "image"))->width, 32);

    struct Case {
        const char* what;
        base::Result<std::shared_ptr<Image>> got;
        std::string error;
    };
    auto wrong_kind = res::get<Image>(table, *menu, "image");
    auto foreign = res::get<Image>(table, 999'999, "image");
    ASSERT_TRUE(res::close(table, *image));
    auto after_close = res::get<Image>(table, *image, "image");
    auto closed_twice = res::close(table, *image);
    const Case cases[] = {
        {"another kind", wrong_kind, "resource 2 is of kind menu, not image"},
        {"an id never given", foreign, "there is no resource 999999"},
        {"used after close", after_close, "there is no resource 1"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got) << c.what;
        EXPECT_EQ(c.got.error(), c.error) << c.what;
    }
    ASSERT_FALSE(closed_twice);
    EXPECT_EQ(closed_twice.error(), "there is no resource 1");
    // A closed id is never given again.
    EXPECT_GT(*res::add(table, std::make_shared<Image>(), "image"), *menu);
}

TEST(Resources, HeldObjectsOutliveTheirIdAndTheTableIsBounded) {
    res::Table table;
    auto held = std::make_shared<Image>(Image{7});
    auto id = *res::add(table, held, "image");
    ASSERT_TRUE(res::close(table, id));
    EXPECT_EQ(held->width, 7);
    EXPECT_EQ(held.use_count(), 1);

    for (std::size_t i = 0; i < res::max_live; ++i) ASSERT_TRUE(res::add(table, std::make_shared<Menu>(), "menu"));
    auto one_more = res::add(table, std::make_shared<Menu>(), "menu");
    ASSERT_FALSE(one_more);
    EXPECT_EQ(one_more.error(), "too many resources are open (at most 10000); close some first");
}

} // namespace
