// Signatures made by the minisign tool (an independent implementation),
// checked by ours; every outcome is also checked against `minisign -V`.
#include "shell/minisign.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace ms = shell::minisign;
using testing_support::read_text;
using testing_support::run_quietly;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::string unbase64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// A package of `size` bytes that is not all one value.
std::string package_bytes(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Two key pairs made by the tool, shared by the tests of this file.
class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        for (const char* name : {"a", "b"})
            ASSERT_TRUE(run_quietly("minisign", {"-G", "-W", "-f", "-p", path(name, ".pub"), "-s", path(name, ".key")}))
                << "minisign -G failed";
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(std::string_view name, std::string_view ext = "") {
        return (dir_->path / fmt::format("{}{}", name, ext)).string();
    }
    // Signs the package with key `key` ("a" or "b"), legacy or prehashed; returns the signature file text.
    static std::string sign(const std::string& package, std::string_view key, bool legacy,
                            std::string trusted = "timestamp:1700000000\tfile:zanfer-1.1.0.tar.gz") {
        std::vector<std::string> args{"-S", "-s",   path(key, ".key"), "-m", package, "-x", package + ".minisig",
                                      "-t", trusted};
        if (legacy) args.push_back("-l");
        EXPECT_TRUE(run_quietly("minisign", args)) << "minisign -S failed";
        return read_text(package + ".minisig");
    }
    static ms::PublicKey key(std::string_view name) {
        auto k = ms::read_public_key(base64(read_text(path(name, ".pub"))));
        EXPECT_TRUE(k) << k.error();
        return k.value_or(ms::PublicKey{});
    }
    // What `minisign -V` says of the files.
    static bool tool_accepts(const std::string& package, const std::string& signature_file, std::string_view key) {
        return run_quietly("minisign", {"-V", "-q", "-p", path(key, ".pub"), "-x", signature_file, "-m", package});
    }

    static TempDir* dir_;
};

TempDir* Minisign::dir_ = nullptr;

// The package, signature file lines, and the key used to check it, before a case changes them.
struct Material {
    std::string package;
    std::vector<std::string> sig_lines;
    std::string key = "a";
};

// Re-encodes line 2 (algorithm | key id | signature) after `change` edits its bytes.
void edit_signature_line(Material& m, const std::function<void(std::string&)>& change) {
    std::string raw = unbase64(m.sig_lines[1]);
    change(raw);
    m.sig_lines[1] = base64(raw);
}

struct Case {
    std::string name;
    std::function<void(Material&)> change;
    std::string error;          // empty: verifies
    bool needs_content = false; // changes a byte of the package
};

// `a` signed; `b` is the other key.
std::vector<Case> cases(const ms::KeyId& a, const ms::KeyId& b) {
    return {
        {"as signed", [](Material&) {}, ""},
        {"untrusted comment changed (it is not signed)",
         [](Material& m) { m.sig_lines[0] = "untrusted comment: anything at all"; }, ""},
        {"one byte of the package changed", [](Material& m) { m.package[m.package.size() / 2] ^= 0x01; },
         "the package's signature does not verify", true},
        {"last byte of the package changed", [](Material& m) { m.package.back() ^= 0x80; },
         "the package's signature does not verify", true},
        {"a byte appended to the package", [](Material& m) { m.package.push_back('\0'); },
         "the package's signature does not verify"},
        {"package cut short", [](Material& m) { m.package.pop_back(); }, "the package's signature does not verify",
         true},
        {"trusted comment changed",
         [](Material& m) { m.sig_lines[2] = "trusted comment: timestamp:1700000000\tfile:zanfer-9.9.9.tar.gz"; },
         "the trusted comment was altered"},
        {"trusted comment emptied", [](Material& m) { m.sig_lines[2] = "trusted comment: "; },
         "the trusted comment was altered"},
        {"global signature changed",
         [](Material& m) {
             std::string raw = unbase64(m.sig_lines[3]);
             raw[5] ^= 0x04;
             m.sig_lines[3] = base64(raw);
         },
         "the trusted comment was altered"},
        {"file signature changed", [](Material& m) { edit_signature_line(m, [](std::string& raw) { raw[40] ^= 1; }); },
         "the package's signature does not verify"},
        {"checked with another key", [](Material& m) { m.key = "b"; },
         fmt::format("signature was made with another key (key id {}, expected {})", ms::key_id_text(a),
                     ms::key_id_text(b))},
        {"key id rewritten to the checking key's",
         [b](Material& m) {
             m.key = "b";
             edit_signature_line(m, [&](std::string& raw) { std::memcpy(raw.data() + 2, b.data(), b.size()); });
         },
         "the package's signature does not verify"},
        {"algorithm switched between prehashed and legacy",
         [](Material& m) { edit_signature_line(m, [](std::string& raw) { raw[1] = raw[1] == 'D' ? 'd' : 'D'; }); },
         "the package's signature does not verify"},
    };
}

} // namespace

TEST_F(Minisign, ChecksWhatTheToolSigned) {
    for (bool legacy : {false, true}) {
        for (std::size_t size : {std::size_t{0}, std::size_t{100000}}) {
            const std::string original = path(fmt::format("pkg-{}-{}", legacy, size));
            write_text(original, package_bytes(size));
            const auto sig_text = sign(original, "a", legacy);
            for (const auto& c : cases(key("a").key_id, key("b").key_id)) {
                if (size == 0 && c.needs_content) continue;
                SCOPED_TRACE(fmt::format("{}, {} bytes, {}", legacy ? "legacy" : "prehashed", size, c.name));
                Material m{read_text(original), split_lines(sig_text)};
                ASSERT_EQ(m.sig_lines.size(), 4u);
                c.change(m);
                const std::string package = path("case"), sig_file = path("case.minisig");
                write_text(package, m.package);
                write_text(sig_file, join_lines(m.sig_lines));

                auto sig = ms::read_signature(base64(join_lines(m.sig_lines)));
                ASSERT_TRUE(sig) << sig.error();
                auto verified = ms::verify_file(key(m.key), *sig, package);
                if (c.error.empty()) EXPECT_TRUE(verified) << verified.error();
                else {
                    ASSERT_FALSE(verified);
                    EXPECT_EQ(verified.error(), c.error);
                }
                EXPECT_EQ(tool_accepts(package, sig_file, m.key), c.error.empty()) << "minisign -V disagrees";
            }
        }
    }
}

TEST_F(Minisign, ReadsBothForms) {
    const std::string package = path("forms");
    write_text(package, package_bytes(1000));
    auto prehashed = ms::read_signature(base64(sign(package, "a", false, "first")));
    ASSERT_TRUE(prehashed) << prehashed.error();
    EXPECT_EQ(prehashed->form, ms::Form::prehashed);
    EXPECT_EQ(prehashed->trusted_comment, "first");
    EXPECT_EQ(prehashed->key_id, key("a").key_id);
    auto legacy = ms::read_signature(base64(sign(package, "a", true, "second")));
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(legacy->form, ms::Form::legacy);
    EXPECT_EQ(legacy->trusted_comment, "second");
}

TEST_F(Minisign, PiecesFedAsTheyDownload) {
    const std::string package = path("streamed");
    const std::string bytes = package_bytes(300000);
    write_text(package, bytes);
    auto sig = ms::read_signature(base64(sign(package, "a", false)));
    ASSERT_TRUE(sig);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65537}, bytes.size()}) {
        SCOPED_TRACE(piece);
        auto v = ms::start(key("a"), *sig);
        ASSERT_TRUE(v) << v.error();
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            ms::feed(*v, std::string_view(bytes).substr(at, piece));
        // The prehashed form checks what was fed, not the file.
        auto done = ms::finish(*v, path("no-such-file"));
        EXPECT_TRUE(done) << done.error();
        EXPECT_FALSE(ms::finish(*v, path("no-such-file"))) << "a finished verifier passed again";
    }
    // A piece left out is caught.
    auto v = ms::start(key("a"), *sig);
    ASSERT_TRUE(v);
    ms::feed(*v, std::string_view(bytes).substr(0, 1000));
    ms::feed(*v, std::string_view(bytes).substr(2000));
    auto done = ms::finish(*v, package);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "the package's signature does not verify");
}

TEST_F(Minisign, LegacyFormReadsTheDownloadedFile) {
    const std::string package = path("legacy-file");
    write_text(package, package_bytes(5000));
    auto sig = ms::read_signature(base64(sign(package, "a", true)));
    ASSERT_TRUE(sig);
    auto v = ms::start(key("a"), *sig);
    ASSERT_TRUE(v);
    ms::feed(*v, "pieces are not what the legacy form signs");
    auto done = ms::finish(*v, package);
    EXPECT_TRUE(done) << done.error();

    auto missing = ms::verify_file(key("a"), *sig, path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              fmt::format("the package {} cannot be read: No such file or directory (os error 2)", path("missing")));
    auto not_a_file = ms::verify_file(key("a"), *sig, dir_->path);
    ASSERT_FALSE(not_a_file);
    EXPECT_TRUE(not_a_file.error().starts_with("the package ")) << not_a_file.error();
}

TEST(MinisignKey, ReadsTheShippedUpdateKey) {
    // manifest/update-signing.pub, as the settings carry it.
    auto key = ms::read_public_key(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkNDOTBDNTVDNzA1REIxNwpSV1FYMndYSFZRekpi"
        "Rk13N2xEaGJRQW9iVkpLckNHT1FWMkhCZG4wUnVJWVdJQ1RmdENzcjJaeAo=");
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(ms::key_id_text(key->key_id), "6CC90C55C705DB17");
}

TEST(MinisignKey, RefusesMalformedKeys) {
    const std::string key_line = "RWQX2wXHVQzJbFMw7lDhbQAobVJKrCGOQV2HBdn0RuIYWICTftCsr2Zx";
    struct Case {
        std::string base64_text;
        std::string error;
    } cases[] = {
        {"not base64!", "the public key is malformed: not base64"},
        {base64("untrusted comment: k\n" + key_line + "\nmore\n"),
         "the public key is malformed: 3 lines where 2 were expected"},
        {base64("comment: k\n" + key_line + "\n"),
         "the public key is malformed: the first line is not an untrusted comment"},
        {base64("untrusted comment: k\n" + key_line.substr(0, 52) + "\n"),
         "the public key is malformed: the key line is not base64 of 42 bytes"},
        {base64("untrusted comment: k\n" + base64("XX" + std::string(40, 'k')) + "\n"),
         R"(the public key is malformed: unknown key algorithm "XX")"},
        {std::string(ms::MAX_KEY_TEXT_BYTES + 1, 'A'), "the public key is malformed: longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        auto key = ms::read_public_key(c.base64_text);
        ASSERT_FALSE(key) << c.error;
        EXPECT_EQ(key.error(), c.error);
    }
    // A Windows line end is read like a plain one.
    EXPECT_TRUE(ms::read_public_key(base64("untrusted comment: k\r\n" + key_line + "\r\n")));
}

TEST(MinisignSignature, RefusesMalformedSignatureFiles) {
    const std::string sig_line = base64("ED" + std::string(8, 'i') + std::string(64, 's'));
    const std::string global = base64(std::string(64, 'g'));
    auto file = [&](std::string a, std::string b, std::string c, std::string d) {
        return base64(a + "\n" + b + "\n" + c + "\n" + d + "\n");
    };
    struct Case {
        std::string base64_text;
        std::string error;
    } cases[] = {
        {"", "the signature file is malformed: 0 lines where 4 were expected"},
        {"dW50cnVzdGVk*", "the signature file is malformed: not base64"},
        {"dW50cnVzdGVkIA", "the signature file is malformed: not base64"}, // padding missing
        {base64("untrusted comment: x\n" + sig_line + "\ntrusted comment: y\n"),
         "the signature file is malformed: 3 lines where 4 were expected"},
        {base64("untrusted comment: x\n" + sig_line + "\ntrusted comment: y\n" + global + "\n\n"),
         "the signature file is malformed: 5 lines where 4 were expected"},
        {file("trusted comment: x", sig_line, "trusted comment: y", global),
         "the signature file is malformed: the first line is not an untrusted comment"},
        {file("untrusted comment: x", sig_line.substr(0, 96), "trusted comment: y", global),
         "the signature file is malformed: the signature line is not base64 of 74 bytes"},
        {file("untrusted comment: x", base64("ED" + std::string(80, 's')), "trusted comment: y", global),
         "the signature file is malformed: the signature line is not base64 of 74 bytes"},
        {file("untrusted comment: x", base64("Sg" + std::string(72, 's')), "trusted comment: y", global),
         R"(the signature file is malformed: unknown signature algorithm "Sg")"},
        {file("untrusted comment: x", sig_line, "untrusted comment: y", global),
         "the signature file is malformed: the third line is not a trusted comment"},
        {file("untrusted comment: x", sig_line, "trusted comment: y", global.substr(4)),
         "the signature file is malformed: the global signature line is not base64 of 64 bytes"},
        {std::string(ms::MAX_SIGNATURE_TEXT_BYTES + 1, 'A'), "the signature file is malformed: longer than 8192 bytes"},
    };
    for (const auto& c : cases) {
        auto sig = ms::read_signature(c.base64_text);
        ASSERT_FALSE(sig) << c.error;
        EXPECT_EQ(sig.error(), c.error);
    }
    auto ok = ms::read_signature(file("untrusted comment: x", sig_line, "trusted comment: y", global));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->trusted_comment, "y");
}
