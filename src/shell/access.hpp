#pragma once
// The access check that every page call passes before any handler sees it.
#include "manifest/context.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace shell {

// True when the command may run for a call from a page at `page_url` in the
// window labelled `window_label`.
using AccessCheck = std::function<bool(std::string_view command, std::string_view page_url, std::string_view window_label)>;

AccessCheck make_access_check(const manifest::Context& context);

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host;
// empty for a URL without an authority.
std::string url_origin(std::string_view url);

} // namespace shell
