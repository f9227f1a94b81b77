#pragma once
// What a picture's header claims, read before anything is decoded: its
// format, and a size within the image bounds. Needs no toolkit.
#include "shell/image.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace shell::image {

struct Format {
    const char* loader; // gdk-pixbuf's name for it
    const char* name;   // the texts'
};

// A size of at least 1x1 within max_side a side and max_pixels in all.
base::Result<void> check_size(std::uint64_t width, std::uint64_t height, std::string_view format);

// The picture's format when it is a PNG, JPEG or ICO file whose every
// header claims a size within the bounds and that is not cut short.
base::Result<Format> checked_format(std::span<const std::uint8_t> encoded);

} // namespace shell::image
