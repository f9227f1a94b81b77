#include "shell/image_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace shell::image {
namespace {

using base::fail;
using base::Result;
using Span = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 12> png_end_chunk = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
constexpr std::array<std::uint8_t, 3> jpeg_start = {0xff, 0xd8, 0xff};
constexpr std::array<std::uint8_t, 4> ico_start = {0, 0, 1, 0}; // reserved 0, type 1: an icon

constexpr Format png{"png", "PNG"}, jpeg{"jpeg", "JPEG"}, ico{"ico", "ICO"};

template <std::size_t N>
bool starts_with(Span bytes, const std::array<std::uint8_t, N>& prefix) {
    return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::uint32_t big16(Span b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t big32(Span b, std::size_t at) { return big16(b, at) << 16 | big16(b, at + 2); }
std::uint32_t little16(Span b, std::size_t at) { return std::uint32_t(b[at + 1]) << 8 | b[at]; }
std::uint32_t little32(Span b, std::size_t at) { return little16(b, at + 2) << 16 | little16(b, at); }

// ---- the size each header claims ----------------------------------------------------

// The IHDR chunk comes first and holds the size.
Result<void> check_png_header(Span b) {
    if (b.size() < 24 || big32(b, 8) != 13 ||
        std::string_view(reinterpret_cast<const char*>(b.data() + 12), 4) != "IHDR")
        return fail("the PNG image has no valid header");
    return check_size(big32(b, 16), big32(b, 20), png.name);
}

Result<void> check_png(Span b) {
    TRY(check_png_header(b));
    // The decoder takes an image cut short and makes up the rest: a whole one ends with its end chunk.
    if (b.size() < 33 + png_end_chunk.size() ||
        !std::equal(png_end_chunk.begin(), png_end_chunk.end(), b.end() - png_end_chunk.size()))
        return fail("the PNG image is cut short");
    return {};
}

// The markers up to the first frame header (SOFn), which holds the size; the
// image must then reach its end marker.
Result<void> check_jpeg(Span b) {
    const auto cut_short = [] { return fail("the JPEG image is cut short"); };
    for (std::size_t at = 2; at + 1 < b.size();) {
        if (b[at] != 0xff) return fail("the JPEG image's markers are broken");
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda)
            return fail("the JPEG image has no frame header before its data");
        if (at + 4 > b.size()) return cut_short();
        const std::size_t length = big16(b, at + 2);
        if (length < 2 || at + 2 + length > b.size()) return cut_short();
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length < 7) return fail("the JPEG image has no valid frame header");
            TRY(check_size(big16(b, at + 7), big16(b, at + 5), jpeg.name));
            constexpr std::array<std::uint8_t, 2> end = {0xff, 0xd9};
            if (std::search(b.begin() + at + 2 + length, b.end(), end.begin(), end.end()) == b.end())
                return cut_short();
            return {};
        }
        at += 2 + length;
    }
    return cut_short();
}

// Every picture of the icon: its directory entry says where it lies, and it
// is a PNG or a bitmap (whose header counts the mask in the height).
Result<void> check_ico(Span b) {
    const auto cut_short = [] { return fail("the ICO image is cut short"); };
    if (b.size() < 6) return cut_short();
    const std::size_t count = little16(b, 4);
    if (count == 0) return fail("the ICO image holds no picture");
    if (b.size() < 6 + 16 * count) return cut_short();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const std::size_t size = little32(b, entry + 8), offset = little32(b, entry + 12);
        if (offset > b.size() || size > b.size() - offset) return cut_short();
        const Span picture = b.subspan(offset, size);
        if (starts_with(picture, png_signature)) {
            TRY(check_png_header(picture));
            continue;
        }
        if (picture.size() < 12) return cut_short();
        const auto width = static_cast<std::int32_t>(little32(picture, 4));
        const auto height = static_cast<std::int32_t>(little32(picture, 8));
        TRY(check_size(std::abs(std::int64_t(width)), std::abs(std::int64_t(height)) / 2, ico.name));
    }
    return {};
}

} // namespace

base::Result<void> check_size(std::uint64_t width, std::uint64_t height, std::string_view format) {
    if (width == 0 || height == 0) return fail(fmt::format("the {} image gives no size", format));
    if (width > max_side || height > max_side || width * height > max_pixels)
        return fail(fmt::format("the picture is {}x{} pixels; at most {} a side and {} pixels in all are taken", width,
                                height, max_side, max_pixels));
    return {};
}

base::Result<Format> checked_format(std::span<const std::uint8_t> b) {
    if (starts_with(b, png_signature)) {
        TRY(check_png(b));
        return png;
    }
    if (starts_with(b, jpeg_start)) {
        TRY(check_jpeg(b));
        return jpeg;
    }
    if (starts_with(b, ico_start)) {
        TRY(check_ico(b));
        return ico;
    }
    return fail("the picture is not a PNG, JPEG or ICO image");
}

} // namespace shell::image
