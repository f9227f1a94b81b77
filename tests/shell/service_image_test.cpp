// The image service's commands: pictures from RGBA bytes, from PNG, JPEG
// and ICO files (their sizes weighed before decoding), from the page's
// folders, and their resource ids.
#include "service_call.hpp"
#include "shell/image.hpp"
#include "shell/resources.hpp"
#include "shell/service_state.hpp"
#include "support/support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using shell::Bytes;
using shell::Settlement;
using testing_support::ServiceOutcome;
using testing_support::settle_service;
using testing_support::settle_service_bytes;

// A 2x1 picture: opaque red, then half-transparent blue.
const Bytes two_pixels = {255, 0, 0, 255, 0, 0, 255, 128};

// The picture encoded by gdk-pixbuf as `type` ("png", "jpeg", "ico").
Bytes encoded(const char* type, int width, int height, bool alpha = true) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    if (width == 2 && height == 1 && alpha) {
        guint8* p = gdk_pixbuf_get_pixels(pixbuf);
        std::copy(two_pixels.begin(), two_pixels.end(), p);
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        ADD_FAILURE() << "cannot encode " << type << ": " << error->message;
        g_error_free(error);
        return {};
    }
    Bytes out(buffer, buffer + size);
    g_free(buffer);
    return out;
}

void put_big32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
void put_little32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// The JPEG's frame header claims another size.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    Bytes b = encoded("jpeg", 8, 8, false);
    for (std::size_t at = 2; at + 9 < b.size(); ++at)
        if (b[at] == 0xff && b[at + 1] == 0xc0) {
            b[at + 5] = height >> 8, b[at + 6] = height & 0xff;
            b[at + 7] = width >> 8, b[at + 8] = width & 0xff;
            return b;
        }
    ADD_FAILURE() << "no frame header";
    return b;
}

// An icon with one bitmap picture whose header claims the size.
Bytes ico_claiming(std::uint32_t width, std::uint32_t height, std::uint32_t offset = 22) {
    Bytes b(22 + 40, 0);
    b[2] = 1, b[4] = 1;         // an icon, one picture
    put_little32(b, 6 + 8, 40); // its bytes
    put_little32(b, 6 + 12, offset);
    put_little32(b, 22, 40);
    put_little32(b, 26, width);
    put_little32(b, 30, height * 2); // the mask's rows counted in
    return b;
}

std::string rid_args(std::string_view rid) { return R"({"rid":)" + std::string(rid) + "}"; }

struct ImageApp {
    testing_support::TempDir tmp;
    shell::AppHandle app = testing_support::test_app(tmp.path);

    ServiceOutcome call(std::string command, std::string_view args) const {
        return settle_service(app, "plugin:image|" + command, args);
    }
    ServiceOutcome call_bytes(std::string command, Bytes body) const {
        return settle_service_bytes(app, "plugin:image|" + command, std::move(body));
    }
    std::string size_of(const ServiceOutcome& made) const {
        if (!made.ok()) return "failed: " + made.text;
        return call("size", rid_args(made.text)).text;
    }
};

std::string invalid(std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `plugin:image|new`: " + std::string(reason);
}

Bytes raw_rgba(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
    Bytes b(8);
    for (int i = 0; i < 4; ++i) b[i] = std::uint8_t(width >> (8 * i)), b[4 + i] = std::uint8_t(height >> (8 * i));
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(ImageService, NewFromRgbaBytesAndSize) {
    ImageApp a;
    struct Case {
        std::string args;
        std::string error; // "" when made
    };
    const Case cases[] = {
        {R"({"rgba":[255,0,0,255,0,0,255,128],"width":2,"height":1})", ""},
        {R"({"rgba":[255,0,0,255,0,0,255,128],"width":1,"height":2})", ""},
        {R"({"rgba":[1,2,3],"width":1,"height":1})", "a 1x1 picture takes 4 RGBA bytes, not 3"},
        {R"({"rgba":[],"width":0,"height":1})", "the RGBA image gives no size"},
        {R"({"rgba":[1,2,3,256],"width":1,"height":1})",
         invalid("rgba", "invalid value: integer `256`, expected a byte from 0 to 255")},
        {R"({"rgba":[1,2,3,-1],"width":1,"height":1})",
         invalid("rgba", "invalid value: integer `-1`, expected a byte from 0 to 255")},
        {R"({"rgba":"AQID","width":1,"height":1})",
         invalid("rgba", "invalid type: string \"AQID\", expected an array of bytes")},
        {R"({"width":1,"height":1})", invalid("rgba", "command plugin:image|new missing required key rgba")},
        {R"({"rgba":[1,2,3,4],"height":1})", invalid("width", "command plugin:image|new missing required key width")},
        {R"({"rgba":[1,2,3,4],"width":1.5,"height":1})",
         invalid("width", "invalid type: floating point `1.5`, expected u64")},
        {R"({"rgba":[1,2,3,4],"width":8193,"height":1})", invalid("width", "more than 8192 pixels")},
        {R"({"rgba":[1,2,3,4],"width":4096,"height":4096})",
         "the picture is 4096x4096 pixels; at most 8192 a side and 3145728 pixels in all are taken"},
    };
    for (const auto& c : cases) {
        const auto made = a.call("new", c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(made.ok()) << c.args << ": " << made.text;
        } else {
            EXPECT_FALSE(made.ok()) << c.args;
            EXPECT_EQ(made.text, c.error) << c.args;
        }
    }
    const auto json_made = a.call("new", cases[0].args);
    EXPECT_EQ(a.size_of(json_made), R"({"width":2,"height":1})");
    EXPECT_EQ(a.call("rgba", rid_args(json_made.text)).bytes, two_pixels);

    // The raw body: width and height (32 bits, little-endian), then the pixels.
    const auto raw_made = a.call_bytes("new", raw_rgba(1, 2, two_pixels));
    EXPECT_EQ(a.size_of(raw_made), R"({"width":1,"height":2})");
    const auto pixels = a.call("rgba", rid_args(raw_made.text));
    EXPECT_EQ(pixels.kind, Settlement::Kind::bytes);
    EXPECT_EQ(pixels.bytes, two_pixels);
    EXPECT_EQ(a.call_bytes("new", {1, 0, 0}).text,
              "plugin:image|new takes a raw body of width and height (4 bytes each) and the pixels");
    EXPECT_EQ(a.call_bytes("new", raw_rgba(2, 2, two_pixels)).text, "a 2x2 picture takes 16 RGBA bytes, not 8");
    EXPECT_EQ(a.call_bytes("new", raw_rgba(0xffffffff, 1, {})).text,
              "the picture is 4294967295x1 pixels; at most 8192 a side and 3145728 pixels in all are taken");
}

TEST(ImageService, DecodesPngJpegAndIcoOnly) {
    ImageApp a;
    const auto png = a.call_bytes("from_bytes", encoded("png", 2, 1));
    EXPECT_EQ(a.size_of(png), R"({"width":2,"height":1})");
    EXPECT_EQ(a.call("rgba", rid_args(png.text)).bytes, two_pixels) << "the PNG's pixels as they were";
    EXPECT_EQ(a.size_of(a.call_bytes("from_bytes", encoded("png", 3, 5, false))), R"({"width":3,"height":5})");
    const auto jpeg = a.call_bytes("from_bytes", encoded("jpeg", 16, 8, false));
    EXPECT_EQ(a.size_of(jpeg), R"({"width":16,"height":8})");
    EXPECT_EQ(a.call("rgba", rid_args(jpeg.text)).bytes.size(), 16u * 8 * 4);
    EXPECT_EQ(a.size_of(a.call_bytes("from_bytes", encoded("ico", 32, 16))), R"({"width":32,"height":16})");
    EXPECT_EQ(a.call("from_bytes", "{}").text,
              "plugin:image|from_bytes takes the picture as the call's raw byte body (an ArrayBuffer or a typed "
              "array)");
}

TEST(ImageService, SizesAreWeighedBeforeDecoding) {
    ImageApp a;
    const std::string too_large_prefix = "the picture is ";
    const std::string bounds = " pixels; at most 8192 a side and 3145728 pixels in all are taken";
    Bytes png_wide = encoded("png", 2, 1);
    put_big32(png_wide, 16, 100'000);
    Bytes png_many = encoded("png", 2, 1);
    put_big32(png_many, 16, 4096), put_big32(png_many, 20, 4096);
    Bytes png_cut = encoded("png", 2, 1);
    png_cut.resize(png_cut.size() - 12);
    Bytes png_broken = encoded("png", 16, 16);
    std::fill(png_broken.begin() + 41, png_broken.end() - 12, 0x55);
    Bytes jpeg_cut = encoded("jpeg", 8, 8, false);
    jpeg_cut.resize(jpeg_cut.size() - 2);
    struct Case {
        const char* what;
        Bytes body;
        std::string error; // the whole text, or its start
    };
    const Case cases[] = {
        {"a PNG claiming 100000 pixels a side", png_wide, too_large_prefix + "100000x1" + bounds},
        {"a PNG claiming 4096x4096", png_many, too_large_prefix + "4096x4096" + bounds},
        {"a PNG cut short", png_cut, "the PNG image is cut short"},
        {"a PNG with broken data", png_broken, "the PNG image cannot be read: "},
        {"a JPEG claiming 65535x65535", jpeg_claiming(65535, 65535), too_large_prefix + "65535x65535" + bounds},
        {"a JPEG claiming no height", jpeg_claiming(8, 0), "the JPEG image gives no size"},
        {"a JPEG cut short", jpeg_cut, "the JPEG image is cut short"},
        {"a JPEG of markers only", {0xff, 0xd8, 0xff, 0xd9}, "the JPEG image has no frame header before its data"},
        {"an ICO claiming 100000x4", ico_claiming(100'000, 4), too_large_prefix + "100000x4" + bounds},
        {"an ICO whose picture lies past its end", ico_claiming(4, 4, 1000), "the ICO image is cut short"},
        {"an ICO of nothing", {0, 0, 1, 0, 0, 0}, "the ICO image holds no picture"},
        {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "the picture is not a PNG, JPEG or ICO image"},
        {"an SVG", {'<', 's', 'v', 'g', '/', '>'}, "the picture is not a PNG, JPEG or ICO image"},
        {"a cursor", {0, 0, 2, 0, 1, 0}, "the picture is not a PNG, JPEG or ICO image"},
        {"nothing", {}, "the picture is empty"},
        {"more than 12 MiB", Bytes(12 * 1024 * 1024 + 1, 0x89), "the picture is larger than 12582912 bytes"},
    };
    for (const auto& c : cases) {
        const auto made = a.call_bytes("from_bytes", c.body);
        EXPECT_FALSE(made.ok()) << c.what;
        EXPECT_TRUE(made.text.starts_with(c.error)) << c.what << ": " << made.text;
    }
    // An icon's PNG picture is weighed by its own header.
    const Bytes inner = [&] {
        Bytes p = encoded("png", 2, 1);
        put_big32(p, 16, 9000);
        return p;
    }();
    Bytes ico(22, 0);
    ico[2] = 1, ico[4] = 1;
    put_little32(ico, 6 + 8, std::uint32_t(inner.size()));
    put_little32(ico, 6 + 12, 22);
    ico.insert(ico.end(), inner.begin(), inner.end());
    EXPECT_EQ(a.call_bytes("from_bytes", ico).text, too_large_prefix + "9000x1" + bounds);
}

TEST(ImageService, FromAFileOfThePagesFolders) {
    ImageApp a;
    const auto png = encoded("png", 2, 1);
    testing_support::write_text(a.tmp.path / "data" / "pictures" / "two.png", std::string(png.begin(), png.end()));
    testing_support::write_text(a.tmp.path / "data" / "keystore.json", std::string(png.begin(), png.end()));
    EXPECT_EQ(a.size_of(a.call("from_path", R"({"path":"pictures/two.png","baseDir":"appData"})")),
              R"({"width":2,"height":1})");
    EXPECT_EQ(a.call("from_path", R"({"path":"keystore.json","baseDir":"appData"})").text,
              "the path \"keystore.json\" is kept by the shell and cannot be used");
    EXPECT_EQ(a.call("from_path", R"({"path":"pictures/none.png","baseDir":"appData"})").text,
              "the path " + shell::json::debug_quote((a.tmp.path / "data/pictures/none.png").string()) +
                  " cannot be opened: No such file or directory (os error 2)");
    testing_support::write_text(a.tmp.path / "data" / "big.png", std::string(12 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(a.call("from_path", R"({"path":"big.png","baseDir":"appData"})").text,
              "the file " + shell::json::debug_quote((a.tmp.path / "data/big.png").string()) +
                  " is larger than 12582912 bytes");
}

TEST(ImageService, IdsNameOneImageUntilClosed) {
    ImageApp a;
    const auto made = a.call_bytes("new", raw_rgba(2, 1, two_pixels));
    ASSERT_TRUE(made.ok()) << made.text;
    const std::string rid = made.text;
    const auto close = [&] { return settle_service(a.app, "plugin:resources|close", rid_args(rid)); };
    // A holder of the image (a menu, a tray) keeps it past its id's close.
    auto& table = a.app.core->services->resources;
    auto held = shell::resources::get<shell::image::Image>(table, std::stoull(rid), shell::image::kind);
    ASSERT_TRUE(held);
    EXPECT_EQ(close().text, "null");
    EXPECT_EQ((*held)->rgba, two_pixels);
    struct Case {
        const char* what;
        ServiceOutcome got;
        std::string error;
    };
    const Case cases[] = {
        {"size after close", a.call("size", rid_args(rid)), "there is no resource " + rid},
        {"rgba after close", a.call("rgba", rid_args(rid)), "there is no resource " + rid},
        {"closed twice", close(), "there is no resource " + rid},
        {"an id never given", a.call("size", rid_args("424242")), "there is no resource 424242"},
        {"no id", a.call("size", "{}"),
         "invalid args `rid` for command `plugin:image|size`: command plugin:image|size missing required key rid"},
        {"an id as text", a.call("rgba", rid_args("\"1\"")),
         "invalid args `rid` for command `plugin:image|rgba`: invalid type: string \"1\", expected u64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.kind, Settlement::Kind::error) << c.what;
        EXPECT_EQ(c.got.text, c.error) << c.what;
    }
    // Ids are never given twice.
    const auto again = a.call_bytes("new", raw_rgba(2, 1, two_pixels));
    EXPECT_GT(std::stoull(again.text), std::stoull(rid));
}

} // namespace
