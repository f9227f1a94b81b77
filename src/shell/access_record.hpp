#pragma once
// The records the access check reads: which commands a page may call, from
// which pages and from which window, and the permission catalogue they were
// resolved from. The program supplies them as constants.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace shell {

// ---- the resolved access record -----------------------------------------------
struct Grant {
    enum class Context { local, remote };
    Context context;
    std::string_view url_pattern; // remote grants only
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
    std::optional<std::uint64_t> scope_id;
};

struct AllowedCommand {
    std::string_view key; // "get_app_version" or "plugin:window|maximize"
    std::span<const Grant> grants;
};

struct GlobalScope {
    std::string_view component;
    std::span<const std::string_view> allow;
    std::span<const std::string_view> deny;
};

struct AccessRecord {
    std::span<const AllowedCommand> allowed; // ordered by key, byte order
    std::span<const AllowedCommand> denied;
    std::span<const GlobalScope> global_scopes;
    bool has_app_catalogue;
};

// ---- the permission catalogue --------------------------------------------------
// For the program and for each service, which permissions exist, what they
// allow, and the named sets.
struct Permission {
    std::string_view identifier;
    std::span<const std::string_view> allowed;
    std::span<const std::string_view> denied;
};

struct PermissionSet {
    std::string_view identifier;
    std::string_view description;
    std::span<const std::string_view> permissions;
};

struct CatalogueEntry {
    std::string_view key;
    const PermissionSet* default_set;        // none for the program's own entry
    std::span<const Permission> permissions; // ordered by identifier
    std::span<const PermissionSet> sets;     // ordered by identifier
};

} // namespace shell
