// The web context and the built-in page scheme on WebKitGTK.
#include "shell/gtk_backend.hpp"
#include "shell/pages.hpp"

#include <sys/random.h>

namespace shell {
namespace {

std::uint64_t random_u64() {
    std::uint64_t n = 0;
    while (getrandom(&n, sizeof n, 0) != sizeof n) {}
    return n;
}

void serve_builtin_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* b = static_cast<Backend*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = serve_page(b->context.pages, b->context.settings.csp, path ? path : "", random_u64);
    if (!page) {
        GOwned<GError> err{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().c_str())};
        webkit_uri_scheme_request_finish_error(request, err.get());
        return;
    }
    auto* body = new std::string(std::move(page->html));
    GOwned<GBytes> bytes{g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body)};
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
    GObjectPtr<WebKitURISchemeResponse> response{
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())))};
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/html");
    GOwned<SoupMessageHeaders> headers{soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE)};
    soup_message_headers_append(headers.get(), "Content-Security-Policy", page->csp.c_str());
    soup_message_headers_append(headers.get(), "Content-Type", "text/html");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release()); // takes them over
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

std::string page_url(std::string_view path) {
    std::string p(path);
    if (!p.starts_with('/')) p.insert(p.begin(), '/');
    return std::string(page_scheme) + "://localhost" + p;
}

GObjectPtr<WebKitWebContext> gtk::make_web_context(Backend* b) {
    const auto& local = b->app.paths().app_local_data_dir;
    GObjectPtr<WebKitWebsiteDataManager> data;
    if (local) {
        auto base = *local / "webview";
        data.reset(webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                   "base-cache-directory", (base / "cache").c_str(), nullptr));
    } else {
        data.reset(webkit_website_data_manager_new_ephemeral());
    }
    GObjectPtr<WebKitWebContext> owned{webkit_web_context_new_with_website_data_manager(data.get())};
    WebKitWebContext* ctx = owned.get();
    std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_builtin_page, b, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    return owned;
}

} // namespace shell
