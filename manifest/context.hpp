#pragma once
// The application manifest: the settings, the package information, the
// embedded pages and the page API scripts, built once on the context builder
// thread and read-only afterwards.
#include "manifest/acl.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/pages.hpp"
#include "manifest/settings.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace manifest {

struct PackageInfo {
    std::string_view name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct PageApiScript {
    std::string_view service; // "core" first, then the services
    std::string source;
};

struct Context {
    AppSettings settings;
    PackageInfo package;
    EmbeddedPages pages;
    std::vector<PageApiScript> page_api_scripts; // empty when the page API is off
    std::span<const CatalogueEntry> catalogue;
    const AccessRecord* access = nullptr;
};

// Fails only when a built-in constant is invalid (the version text).
std::expected<Context, std::string> build_context(const AppSettings& settings, EmbeddedPages pages);

} // namespace manifest
