// Fuzzes the reading of a picture's headers, which happens before any
// decoder sees the bytes. Besides not reading past the input: an accepted
// input starts with its format's signature, a PNG's size (read here again
// from its header) lies within the bounds, and a second reading agrees.
#include "fuzz_support.hpp"
#include "shell/image_header.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace {

using fuzz::require;

std::uint32_t big32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto format = shell::image::checked_format(bytes);
    const auto again = shell::image::checked_format(bytes);
    require(format.has_value() == again.has_value());
    if (!format) {
        require(!format.error().empty() && format.error() == again.error());
        return 0;
    }
    const std::string_view name = format->name;
    require(name == again->name);
    if (name == "PNG") {
        require(starts_with(bytes, std::string_view("\x89PNG\r\n\x1a\n", 8)));
        const std::uint64_t width = big32(data + 16), height = big32(data + 20);
        require(width >= 1 && height >= 1 && width <= shell::image::max_side && height <= shell::image::max_side &&
                width * height <= shell::image::max_pixels);
    } else if (name == "JPEG") {
        require(starts_with(bytes, std::string_view("\xff\xd8\xff", 3)));
    } else {
        require(name == "ICO" && starts_with(bytes, std::string_view("\0\0\1\0", 4)));
    }
    return 0;
}
