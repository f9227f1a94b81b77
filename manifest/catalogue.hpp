#pragma once
// The program's permission catalogue: for the program and for each service,
// which permissions exist, what they allow, and the named sets.
#include "shell/access_record.hpp"

#include <span>
#include <string_view>

namespace manifest {

// Ordered by key in byte order; "__app-acl__" is the program's own entry.
std::span<const shell::CatalogueEntry> permission_catalogue();

const shell::CatalogueEntry* find_catalogue_entry(std::string_view key);
const shell::Permission* find_permission(const shell::CatalogueEntry& entry, std::string_view identifier);

} // namespace manifest
