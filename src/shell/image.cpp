#include "shell/image.hpp"

#include "shell/glib_ptr.hpp"
#include "shell/image_header.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace shell::image {
namespace {

using base::fail;
using base::Result;
using Span = std::span<const std::uint8_t>;

// ---- decoding ------------------------------------------------------------------------

Result<Image> to_rgba(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels != (alpha ? 4 : 3))
        return fail("the picture decodes to an unexpected pixel layout");
    TRY(check_size(std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)), "decoded"));
    const std::size_t stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Image out{std::uint32_t(width), std::uint32_t(height), {}};
    out.rgba.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + y * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + std::size_t(x) * channels;
            out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8(0xff)});
        }
    }
    return out;
}

} // namespace

Result<Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    TRY(check_size(width, height, "RGBA"));
    const std::uint64_t wanted = std::uint64_t(width) * height * 4;
    if (rgba.size() != wanted)
        return fail(fmt::format("a {}x{} picture takes {} RGBA bytes, not {}", width, height, wanted, rgba.size()));
    return Image{width, height, std::move(rgba)};
}

Result<Image> decode(Span encoded) {
    if (encoded.empty()) return fail("the picture is empty");
    if (encoded.size() > max_encoded_bytes)
        return fail(fmt::format("the picture is larger than {} bytes", max_encoded_bytes));
    const Format format = TRY(checked_format(encoded));

    GError* raw = nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(format.loader, &raw));
    GOwned<GError> error(raw);
    if (!loader) return fail(fmt::format("{} images cannot be read here: {}", format.name, error->message));
    raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), &raw);
    error.reset(raw);
    raw = nullptr;
    // Closed after a failed write too: a loader is never dropped open.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    if (!error) error.reset(raw);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf)
        return fail(fmt::format("the {} image cannot be read: {}", format.name,
                                error ? error->message : "there is no picture in it"));
    return to_rgba(pixbuf);
}

} // namespace shell::image
