#pragma once
// A picture the page made through the image service, held in the page's
// resources (resources.hpp) under the kind "image": the menu and tray
// services take one by its id with resources::get<image::Image>(table, id,
// image::kind).
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace shell::image {

// The kind the resource table records, and the page's texts name.
inline constexpr std::string_view kind = "image";

// The largest picture held: a side, and all its pixels (its RGBA bytes then
// fit one page call, 12 MiB).
inline constexpr std::uint32_t max_side = 8192;
inline constexpr std::uint64_t max_pixels = 3 * 1024 * 1024;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Four bytes a pixel (red, green, blue, alpha; not premultiplied), row
    // after row from the top, no padding: width * height * 4 bytes.
    std::vector<std::uint8_t> rgba;
};

// The largest encoded picture taken (a PNG, JPEG or ICO file).
inline constexpr std::size_t max_encoded_bytes = 12 * 1024 * 1024;

// A picture from its RGBA bytes, which must be exactly width * height * 4.
base::Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// A PNG, JPEG or ICO file decoded, told apart by its first bytes. Its size
// is read from its header and weighed against the bounds before any pixel is
// decoded: a small file can claim a huge picture.
base::Result<Image> decode(std::span<const std::uint8_t> encoded);

} // namespace shell::image
