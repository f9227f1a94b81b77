// The image service's page commands: pictures the page makes, held as
// resources (image.hpp) until it closes them (plugin:resources|close).
#include "shell/image.hpp"
#include "shell/resources.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_fs.hpp"
#include "shell/service_state.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace shell::services {
namespace {

using base::fail;
using base::Result;

// A raw body for `new`: width and height as 32-bit little-endian numbers, then the pixels.
constexpr std::size_t rgba_header_bytes = 8;

resources::Table& table_of(const Call& call) { return call.invoke.app.core->services->resources; }

Answer added(const Call& call, image::Image picture) {
    auto id = TRY(resources::add(table_of(call), std::make_shared<image::Image>(std::move(picture)), image::kind));
    return json_answer(std::to_string(id));
}

std::uint32_t little32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

Result<std::uint32_t> arg_side(const Invoke& invoke, std::string_view key) {
    const auto n = TRY(arg_u64(invoke, key));
    if (n > image::max_side)
        return fail(invalid_args(key, invoke.name, fmt::format("more than {} pixels", image::max_side)));
    return static_cast<std::uint32_t>(n);
}

Answer new_image(const Call& call) {
    const Invoke& invoke = call.invoke;
    if (const auto* body = std::get_if<Bytes>(&invoke.body.data)) {
        if (body->size() < rgba_header_bytes)
            return fail(
                fmt::format("{} takes a raw body of width and height (4 bytes each) and the pixels", invoke.name));
        const std::uint32_t width = little32(*body, 0), height = little32(*body, 4);
        return added(call, TRY(image::from_rgba(Bytes(body->begin() + rgba_header_bytes, body->end()), width, height)));
    }
    const auto width = TRY(arg_side(invoke, "width"));
    const auto height = TRY(arg_side(invoke, "height"));
    return added(call, TRY(image::from_rgba(TRY(arg_byte_array(*TRY(arg_value(invoke, "rgba", true)), "rgba",
                                                               invoke.name, image::max_pixels * 4)),
                                            width, height)));
}

Answer from_bytes(const Call& call) {
    const auto* body = std::get_if<Bytes>(&call.invoke.body.data);
    if (!body)
        return fail(fmt::format("{} takes the picture as the call's raw byte body (an ArrayBuffer or a typed array)",
                                call.invoke.name));
    return added(call, TRY(image::decode(*body)));
}

Answer from_path(const Call& call) {
    const auto resolved = TRY(arg_scoped_path(call.invoke));
    const std::string bytes = TRY(read_scoped_file(resolved, scoped_bases(call.invoke.app), image::max_encoded_bytes));
    const std::span encoded(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return added(call, TRY(image::decode(encoded)));
}

Result<std::shared_ptr<image::Image>> arg_image(const Call& call) {
    const auto id = TRY(arg_u64(call.invoke, "rid"));
    return resources::get<image::Image>(table_of(call), id, image::kind);
}

Answer rgba(const Call& call) { return bytes_answer(TRY(arg_image(call))->rgba); }

Answer size(const Call& call) {
    const auto picture = TRY(arg_image(call));
    return json_answer(fmt::format(R"({{"width":{},"height":{}}})", picture->width, picture->height));
}

constexpr Binding bindings[] = {
    {"plugin:image|from_bytes", RunOn::task, from_bytes}, {"plugin:image|from_path", RunOn::task, from_path},
    {"plugin:image|new", RunOn::task, new_image},         {"plugin:image|rgba", RunOn::task, rgba},
    {"plugin:image|size", RunOn::ui_thread, size},
};

} // namespace

std::span<const Binding> image_bindings() { return bindings; }

} // namespace shell::services
