#include "shell/curl_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace shell::http {
namespace {

struct CurlCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// The one owner of a CURL easy handle.
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

base::Result<void> global_init() {
    static std::once_flag once;
    static CURLcode rc = CURLE_OK;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (rc != CURLE_OK) return base::fail(fmt::format("libcurl could not be initialised: {}", curl_easy_strerror(rc)));
    return {};
}

// What the write callback needs and what it found.
struct Transfer {
    CURL* curl = nullptr;
    const OnPiece* on_piece = nullptr;
    std::uint64_t cap = 0;
    std::uint64_t received = 0;
    bool headers_seen = false;
    std::optional<std::uint64_t> total;
    bool stopped_on_status = false;
    bool over_cap = false;
    std::optional<std::string> piece_error;
};

// The first piece comes after the final answer's headers: that is where the
// status is known and a body not worth reading is dropped.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t.headers_seen) {
        t.headers_seen = true;
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            t.stopped_on_status = true;
            return CURL_WRITEFUNC_ERROR;
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            t.total = static_cast<std::uint64_t>(length);
    }
    if (n > t.cap - t.received) {
        t.over_cap = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.received += n;
    if (auto r = (*t.on_piece)(std::string_view(data, n), t.total); !r) {
        t.piece_error = std::move(r.error());
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

template <class T>
base::Result<void> set(CURL* c, CURLoption option, T value, std::string_view name) {
    if (CURLcode rc = curl_easy_setopt(c, option, value); rc != CURLE_OK)
        return base::fail(fmt::format("setting {} failed: {}", name, curl_easy_strerror(rc)));
    return {};
}

base::Result<void> configure(CURL* c, const std::string& url, const Options& o, Transfer& t, char* error_buffer) {
    TRY(set(c, CURLOPT_URL, url.c_str(), "the address"));
    TRY(set(c, CURLOPT_HTTPGET, 1L, "GET"));
    // https only, for the first address and every redirect: nothing downgrades.
    TRY(set(c, CURLOPT_PROTOCOLS_STR, "https", "the protocols"));
    TRY(set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https", "the redirect protocols"));
    TRY(set(c, CURLOPT_FOLLOWLOCATION, 1L, "redirects"));
    TRY(set(c, CURLOPT_MAXREDIRS, o.max_redirects, "the redirect limit"));
    TRY(set(c, CURLOPT_SSL_VERIFYPEER, 1L, "certificate checks"));
    TRY(set(c, CURLOPT_SSL_VERIFYHOST, 2L, "host name checks"));
    TRY(set(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2), "the TLS version"));
    if (!o.ca_file.empty()) {
        TRY(set(c, CURLOPT_CAINFO, o.ca_file.c_str(), "the CA file"));
        TRY(set(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr), "the CA directory"));
    }
    if (o.proxy) TRY(set(c, CURLOPT_PROXY, o.proxy->c_str(), "the proxy"));
    // Time-outs run on the clock, not on signals, so several threads may fetch.
    TRY(set(c, CURLOPT_NOSIGNAL, 1L, "no signals"));
    TRY(set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()), "the connect time-out"));
    TRY(set(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()), "the time-out"));
    TRY(set(c, CURLOPT_LOW_SPEED_LIMIT, o.low_speed_bytes, "the low-speed limit"));
    TRY(set(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()), "the low-speed time"));
    // Refuses an announced length over the cap before the body; the write
    // callback counts what actually comes.
    TRY(set(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(o.max_body_bytes, INT64_MAX)),
            "the size limit"));
    TRY(set(c, CURLOPT_WRITEFUNCTION, &on_write, "the body reader"));
    TRY(set(c, CURLOPT_WRITEDATA, static_cast<void*>(&t), "the body reader"));
    TRY(set(c, CURLOPT_ERRORBUFFER, error_buffer, "the error buffer"));
    return {};
}

std::string failure_text(const std::string& url, CURLcode rc, const char* detail) {
    std::string text = fmt::format("GET {} failed: {}", url, curl_easy_strerror(rc));
    if (detail[0]) text += fmt::format(" ({})", detail);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) text += "; only https addresses are fetched, redirects included";
    return text;
}

} // namespace

base::Result<long> get(const std::string& url, const OnPiece& on_piece, const Options& options) {
    TRY(global_init());
    CurlHandle curl(curl_easy_init());
    if (!curl) return base::fail(fmt::format("GET {} failed: no libcurl handle", url));
    Transfer t{.curl = curl.get(), .on_piece = &on_piece, .cap = options.max_body_bytes};
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (auto r = configure(curl.get(), url, options, t, error_buffer); !r)
        return base::fail(fmt::format("GET {} failed: {}", url, r.error()));

    const CURLcode rc = curl_easy_perform(curl.get());
    if (t.piece_error) return base::fail(std::move(*t.piece_error));
    if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
        return base::fail(fmt::format("the answer from {} is larger than {} bytes", url, options.max_body_bytes));
    if (rc != CURLE_OK && !t.stopped_on_status) return base::fail(failure_text(url, rc, error_buffer));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

base::Result<Response> get_body(const std::string& url, const Options& options) {
    Response response;
    auto status = get(
        url,
        [&](std::string_view piece, std::optional<std::uint64_t> total) -> base::Result<void> {
            if (response.body.empty() && total && *total <= options.max_body_bytes)
                response.body.reserve(static_cast<std::size_t>(*total));
            response.body.append(piece);
            return {};
        },
        options);
    if (!status) return base::fail(status.error());
    response.status = *status;
    return response;
}

} // namespace shell::http
