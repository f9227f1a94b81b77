#include "shell/tray_icon.hpp"

#include "base/file.hpp"
#include "shell/diag.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/gtk_tray_menu.hpp"
#include "shell/image.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace shell {

base::Result<Image> image_from_png(Bytes png) {
    auto pixels = tray::detail::decode_png(png, tray::max_icon_bytes, tray::max_icon_side);
    if (!pixels) return base::fail(pixels.error());
    return Image{std::move(png), pixels->width, pixels->height};
}

base::Result<Image> image_from_file(const std::filesystem::path& path) {
    auto bytes = base::read_file(path, tray::max_icon_bytes);
    if (!bytes) return base::fail(path.string() + ": " + base::text(bytes.error()));
    return image_from_png(Bytes(bytes->begin(), bytes->end()));
}

namespace {

// The picture as PNG bytes, which the tray and the menus take. The pixels
// are the image service's: RGBA, not premultiplied, rows without padding.
base::Result<Bytes> encode_png(const image::Image& picture) {
    // Read only: the pixbuf lives within this call and is never drawn on.
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_data(const_cast<std::uint8_t*>(picture.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                 int(picture.width), int(picture.height), int(picture.width) * 4, nullptr, nullptr));
    if (!pixbuf) return base::fail("the image cannot be made into an icon");
    gchar* raw = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &raw, &size, "png", &error, nullptr);
    GPtr<gchar> buffer(raw);
    GOwned<GError> failure(error);
    if (!saved)
        return base::fail(
            fmt::format("the image cannot be made into an icon: {}", failure ? failure->message : "no reason given"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.get());
    return Bytes(bytes, bytes + size);
}

} // namespace

base::Result<Bytes> image_resource_png(const AppHandle& app, std::uint64_t rid) {
    auto picture = TRY(resources::get<image::Image>(app.core->services->resources, rid, image::kind));
    return encode_png(*picture);
}

base::Result<Bytes> icon_arg(const Invoke& invoke, std::string_view key, std::size_t max_bytes) {
    const json::Value* v = TRY(services::arg_value(invoke, key, false));
    if (!v || v->is_null()) return Bytes{};
    if (v->is_array()) return services::arg_byte_array(*v, key, invoke.name, max_bytes);
    auto rid = json::as_u64(*v);
    if (!rid)
        return base::fail(services::invalid_args(
            key, invoke.name,
            "invalid type: " + json::unexpected_text(*v) + ", expected an image resource id or an array of bytes"));
    auto png = TRY(image_resource_png(invoke.app, *rid));
    if (png.size() > max_bytes)
        return base::fail(fmt::format("the image {} is larger than {} bytes, too large for an icon", *rid, max_bytes));
    return png;
}

base::Result<void> add_tray_icon(const AppHandle& app, TrayIconSpec spec) {
    std::weak_ptr<AppCore> weak = app.core;
    auto on_icon = [weak, id = spec.id, handler = std::move(spec.on_icon)](TrayIconEvent::Kind kind, int x, int y) {
        auto core = weak.lock();
        if (core && handler) handler(TrayIcon{AppHandle{core}, id}, TrayIconEvent{kind, x, y});
    };
    tray::ItemSpec item{
        .id = spec.id,
        .icon_png = std::move(spec.icon.png),
        .tooltip = std::move(spec.tooltip),
        .title = std::string(app.settings().product_name),
        .menu = std::move(spec.menu),
        .item_is_menu = true,
        .visible = true,
        .callbacks = {
            .activate = [on_icon](int x, int y) { on_icon(TrayIconEvent::Kind::activate, x, y); },
            .secondary_activate = [on_icon](int x, int y) { on_icon(TrayIconEvent::Kind::secondary_activate, x, y); },
            .menu_choice =
                [weak, handler = std::move(spec.on_menu)](const std::string& id) {
                    auto core = weak.lock();
                    if (core && handler) handler(AppHandle{core}, TrayMenuEvent{id});
                },
        },
    };
    TRY(tray::check_item(item));
    auto created = tray::create_item(std::move(item));
    if (!created) {
        diag::warn(diag::lib, "The tray icon is left out: {}", created.error());
        return {};
    }
    app.core->services->trays.push_back(std::move(*created));
    return {};
}

} // namespace shell
