#pragma once
// The permission catalogue: for the program and for each service of the
// window shell, which permissions exist, what they allow, and the named sets.
#include <span>
#include <string_view>

namespace manifest {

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

// Ordered by key in byte order; "__app-acl__" is the program's own entry.
std::span<const CatalogueEntry> permission_catalogue();

const CatalogueEntry* find_catalogue_entry(std::string_view key);
const Permission* find_permission(const CatalogueEntry& entry, std::string_view identifier);

} // namespace manifest
