#pragma once
// A picture the page made through the image service, held in the page's
// resources (resources.hpp) under the kind "image": the menu and tray
// services take one by its id with resources::get<image::Image>(table, id,
// image::kind).
#include <cstddef>
#include <cstdint>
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

} // namespace shell::image
