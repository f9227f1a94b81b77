#include "shell/access.hpp"

#include "shell/shell.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

struct UrlParts {
    std::string scheme;
    std::string userinfo;
    std::string host;
    std::string port; // empty when none
    std::string rest; // path, query and fragment
};

std::optional<UrlParts> split_url(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    UrlParts p;
    p.scheme = lower(url.substr(0, sep));
    auto after = url.substr(sep + 3);
    auto end = after.find_first_of("/?#");
    auto authority = after.substr(0, end);
    p.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        p.userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    size_t port_sep;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        port_sep = authority.find(':', close);
    } else {
        port_sep = authority.rfind(':');
    }
    p.host = lower(authority.substr(0, port_sep));
    if (port_sep != std::string_view::npos) p.port = authority.substr(port_sep + 1);
    return p;
}

bool grant_matches(const Grant& g, const CallOrigin& origin, std::string_view window, std::string_view webview) {
    bool context_ok = g.context == Grant::Context::local
                          ? origin.local
                          : !origin.local && url_pattern_matches(g.url_pattern, origin.url);
    if (!context_ok) return false;
    for (auto p : g.webviews)
        if (label_pattern_matches(p, webview)) return true;
    for (auto p : g.windows)
        if (label_pattern_matches(p, window)) return true;
    return false;
}

const AllowedCommand* find_allowed(const AccessRecord& record, std::string_view command) {
    auto it = std::lower_bound(record.allowed.begin(), record.allowed.end(), command,
                               [](const AllowedCommand& a, std::string_view key) { return a.key < key; });
    return it == record.allowed.end() || it->key != command ? nullptr : &*it;
}

} // namespace

std::string url_origin(std::string_view url) {
    auto p = split_url(url);
    if (!p) return {};
    return p->scheme + "://" + p->host + (p->port.empty() ? "" : ":" + p->port);
}

CallOrigin classify_origin(std::string_view page_url) {
    auto p = split_url(page_url);
    if (p && p->scheme == page_scheme) return {true, std::string(page_url)};
    return {false, std::string(page_url)};
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
    auto pat = split_url(pattern);
    auto u = split_url(url);
    if (!pat || !u) return false;
    if (pat->scheme != u->scheme || pat->host != u->host || !u->userinfo.empty()) return false;
    if (pat->port != "*" && !pat->port.empty() && pat->port != u->port) return false;
    if (pat->port.empty() && !u->port.empty()) return false;
    if (pat->rest.empty() || pat->rest == "/") return true;
    return label_pattern_matches(pat->rest, u->rest);
}

bool label_pattern_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with back-tracking to the last star.
    size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_allowed(const AccessRecord& record, std::string_view command, const CallOrigin& origin,
                std::string_view window_label, std::string_view webview_label) {
    for (const auto& d : record.denied)
        if (d.key == command) return false;
    const AllowedCommand* entry = find_allowed(record, command);
    if (!entry) return false;
    return std::any_of(entry->grants.begin(), entry->grants.end(),
                       [&](const Grant& g) { return grant_matches(g, origin, window_label, webview_label); });
}

AccessCheck make_access_check(const Context& context) {
    const AccessRecord* record = context.access;
    return [record](std::string_view command, std::string_view page_url, std::string_view window_label) {
        if (!record) return false;
        // Each window holds one web view, which carries the window's label.
        return is_allowed(*record, command, classify_origin(page_url), window_label, window_label);
    };
}

bool remembered_check(AccessDecisions& decisions, const AccessRecord* record, const AccessCheck& check,
                      std::string_view command, std::string_view page_url, std::string_view window_label) {
    const AllowedCommand* entry = record ? find_allowed(*record, command) : nullptr;
    if (!entry) return check(command, page_url, window_label);
    auto [it, fresh] = decisions.try_emplace(entry->key, false);
    if (fresh) it->second = check(entry->key, page_url, window_label);
    return it->second;
}

} // namespace shell
