// The tray's pictures: the embedded fallback icon and the working
// directory's icons/icon.png.
#include "lib/tray.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace testing_support;

namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

TEST(TrayFallbackIcon, A32By32RgbaPngOfOneIhdrOneIdatAndIend) {
    const std::string_view png = zanfer_hmis_lib::embedded::fallback_tray_icon_png;
    EXPECT_EQ(png, read_text(source_dir() / "icons" / "tray-fallback.png")) << "embedded byte for byte";
    ASSERT_EQ(png.size(), 1222u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    struct Chunk {
        std::string type;
        std::uint32_t length;
    };
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + chunks.back().length)
        chunks.push_back({std::string(png.substr(at + 4, 4)), be32(png, at)});
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[1].length, 1165u);
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_EQ(be32(png, 16), 32u); // width
    EXPECT_EQ(be32(png, 20), 32u); // height
    EXPECT_EQ(png.substr(24, 5), std::string_view("\x08\x06\x00\x00\x00", 5)) << "8 bits, RGBA, not interlaced";

    auto image = zanfer_hmis_lib::load_fallback_tray_icon("icons/icon.png: No such file or directory");
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 32);
}

TEST(TrayIconImage, FromTheFileOrRefused) {
    TempDir dir;
    const auto good = dir.path / "icon.png";
    const auto& fallback = zanfer_hmis_lib::embedded::fallback_tray_icon_png;
    write_text(good, fallback);
    auto image = shell::image_from_file(good);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->png.size(), fallback.size());

    write_text(dir.path / "truncated.png", fallback.substr(0, 600));
    write_text(dir.path / "text.png", "not a picture");
    for (const char* bad : {"missing.png", "truncated.png", "text.png"})
        EXPECT_FALSE(shell::image_from_file(dir.path / bad)) << bad;
    // The product's own icon fits the tray.
    EXPECT_TRUE(shell::image_from_file(source_dir() / "icons" / "icon.png"));
}

} // namespace
