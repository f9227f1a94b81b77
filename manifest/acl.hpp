#pragma once
// The resolved access record: which commands a page may call, from which
// pages and from which window.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace manifest {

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

const AccessRecord& access_record();

} // namespace manifest
