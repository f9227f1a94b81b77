// The shell service's page command: an address opened with the desktop's
// default handler for its scheme (a browser, a mail program, a phone
// program). Only web, mail and telephone addresses go out: a file, a program
// or a script address would let a page run what it likes.
#include "shell/glib_ptr.hpp"
#include "shell/service_commands.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>

namespace shell {
// A parsed address is released by its own unref.
template <>
struct GRelease<GUri> : GReleaseWith<g_uri_unref> {};
} // namespace shell

namespace shell::services {
namespace {

// Longer addresses are refused before they are looked at.
constexpr std::size_t max_address_bytes = 8 * 1024;
constexpr std::array<std::string_view, 4> allowed_schemes = {"https", "http", "mailto", "tel"};

// The characters an RFC 3986 URI may hold; anything else (space, quotes,
// angle brackets, backslash, non-ASCII) must come percent-encoded, so the
// handler reads the same address as was checked here.
bool is_uri_char(unsigned char c) {
    constexpr std::string_view marks = "-._~:/?#[]@!$&'()*+,;=%";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           marks.find(static_cast<char>(c)) != std::string_view::npos;
}

// The address as it goes to the handler, or why it may not.
base::Result<std::string> checked_address(std::string_view address) {
    for (std::size_t i = 0; i < address.size(); ++i) {
        const unsigned char c = address[i];
        if (c < 0x20 || c == 0x7F)
            return base::fail(fmt::format("the address holds a control character at byte {}", i));
        if (c >= 0x80)
            return base::fail(
                fmt::format("the address holds a non-ASCII character at byte {}: write it percent-encoded", i));
        if (!is_uri_char(c))
            return base::fail(fmt::format("the address holds {} at byte {}: write it percent-encoded",
                                          json::debug_quote(std::string_view(&address[i], 1)), i));
    }
    const std::string text(address);
    if (!GPtr<char>(g_uri_parse_scheme(text.c_str()))) return base::fail("the address has no scheme (such as https:)");
    GError* error = nullptr;
    const GOwned<GUri> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error));
    const GOwned<GError> parse_error(error);
    if (!parsed) return base::fail(std::string("the address is not valid: ") + error->message);
    const std::string scheme = g_uri_get_scheme(parsed.get()); // always in lower case
    const char* host = g_uri_get_host(parsed.get());
    const GPtr<gchar> written(g_uri_to_string(parsed.get()));
    if (std::find(allowed_schemes.begin(), allowed_schemes.end(), scheme) == allowed_schemes.end())
        return base::fail(
            fmt::format("{}: addresses are not opened; only https:, http:, mailto: and tel: ones are", scheme));
    if ((scheme == "https" || scheme == "http") && (!host || !*host))
        return base::fail(fmt::format("the {}: address names no host", scheme));
    return std::string(written.get());
}

// Hands the address to the default handler of its scheme; the handler runs
// on its own, nobody waits for it.
base::Result<void> open_with_default_handler(const std::string& address) {
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
    const GOwned<GError> launch_error(error);
    if (launched) return {};
    return base::fail(std::string("the address could not be opened: ") + (error ? error->message : "unknown error"));
}

Answer open_command(const Call& call) {
    const auto address = TRY(arg_text(call.invoke, "path", max_address_bytes));
    if (const auto with = TRY(arg_value(call.invoke, "with", false)); with && !with->is_null())
        return base::fail(
            invalid_args("with", call.invoke.name, "an address is opened only with the desktop's default handler"));
    const auto checked = checked_address(address);
    if (!checked) return base::fail(invalid_args("path", call.invoke.name, checked.error()));
    TRY(open_with_default_handler(*checked));
    return null_answer();
}

constexpr Binding bindings[] = {
    // Looking the handler up reads the desktop's application lists.
    {"plugin:shell|open", RunOn::task, open_command},
};

} // namespace

std::span<const Binding> shell_bindings() { return bindings; }

} // namespace shell::services
