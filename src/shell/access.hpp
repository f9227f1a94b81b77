#pragma once
// The access check that every page call passes before any handler sees it.
#include "shell/access_record.hpp"
#include "shell/context.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace shell {

// Where a call comes from: one of our built-in pages, or a page at an address.
struct CallOrigin {
    bool local = false;
    std::string url;
};

// A page on the shell's own page scheme is local; any other address is remote.
CallOrigin classify_origin(std::string_view page_url);

// True when a grant of `command` matches the origin and the window label.
bool is_allowed(const AccessRecord& record, std::string_view command, const CallOrigin& origin,
                std::string_view window_label, std::string_view webview_label);

// A remote URL pattern of the form "scheme://host[:port|:*][/path]" where an
// omitted port, "*" as port, and an omitted or root path match anything.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// A window-label pattern: "*" matches any run of characters, "?" one.
bool label_pattern_matches(std::string_view pattern, std::string_view label);

// The check the shell runs on every call: page address and window label in,
// allowed or not out.
using AccessCheck =
    std::function<bool(std::string_view command, std::string_view page_url, std::string_view window_label)>;
AccessCheck make_access_check(const Context& context);

// The check's answers for one committed address, by the access record's own
// keys. Only names the record allows are remembered, so whatever names a page
// sends, there are never more answers than the record has keys.
using AccessDecisions = std::unordered_map<std::string_view, bool>;

// The check's answer for the command: remembered when the record allows the
// name, asked afresh (and refused by the check) when it does not.
bool remembered_check(AccessDecisions& decisions, const AccessRecord* record, const AccessCheck& check,
                      std::string_view command, std::string_view page_url, std::string_view window_label);

// "scheme://host[:port]" of an absolute URL, scheme and host in lower case;
// empty for a URL without an authority.
std::string url_origin(std::string_view url);

} // namespace shell
