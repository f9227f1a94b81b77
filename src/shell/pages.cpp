#include "shell/pages.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

namespace shell {
namespace {

const EmbeddedPage* lookup(const EmbeddedPages& pages, std::string_view path) {
    for (const auto& p : pages.pages)
        if (p.path == path) return &p;
    return nullptr;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& sources) {
    if (sources.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
        directives.push_back(Directive{std::string(name), {}});
        it = directives.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
        it->sources.insert(it->sources.begin(), "'self'");
    it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

} // namespace

const EmbeddedPage* find_page(const EmbeddedPages& pages, std::string_view request_path) {
    std::string path(request_path);
    if (path.empty() || path == "/") path = "index.html";
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"})
        if (auto* p = lookup(pages, candidate)) return p;
    return lookup(pages, "/index.html");
}

base::Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return base::fail("out of memory");
    std::string out;
    size_t avail_in = compressed.size();
    const uint8_t* next_in = compressed.data();
    BrotliDecoderResult r;
    do {
        uint8_t buf[16384];
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return base::fail("corrupt brotli stream");
    return out;
}

std::string page_csp(std::span<const CspDirective> policy, std::span<const std::string_view> script_hashes,
                     std::span<const std::uint64_t> style_nonces) {
    std::vector<Directive> directives;
    for (const auto& d : policy)
        directives.push_back(Directive{std::string(d.name), {d.sources.begin(), d.sources.end()}});
    add_sources(directives, "script-src", {script_hashes.begin(), script_hashes.end()});
    std::vector<std::string> nonces;
    for (auto n : style_nonces) nonces.push_back("'nonce-" + std::to_string(n) + "'");
    add_sources(directives, "style-src", nonces);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

base::Result<ServedPage> serve_page(const EmbeddedPages& pages, std::span<const CspDirective> policy,
                                    std::string_view request_path, const std::function<std::uint64_t()>& random) {
    const EmbeddedPage* page = find_page(pages, request_path);
    if (!page) return base::fail("no built-in page");
    std::string html = TRY(brotli_decompress(page->compressed));
    std::vector<std::uint64_t> nonces;
    for (auto pos = html.find(style_nonce_placeholder); pos != std::string::npos;
         pos = html.find(style_nonce_placeholder, pos)) {
        nonces.push_back(random());
        std::string number = std::to_string(nonces.back());
        html.replace(pos, style_nonce_placeholder.size(), number);
        pos += number.size();
    }
    std::vector<std::string_view> hashes(page->script_hashes.begin(), page->script_hashes.end());
    hashes.insert(hashes.end(), pages.global_script_hashes.begin(), pages.global_script_hashes.end());
    return ServedPage{std::string(page->path), std::move(html), page_csp(policy, hashes, nonces)};
}

} // namespace shell
