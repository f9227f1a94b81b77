#pragma once
// What the program hands to shell::run: its settings, package information,
// built-in pages and access tables, built once and read-only afterwards.
#include "shell/access_record.hpp"
#include "shell/pages.hpp"
#include "shell/settings.hpp"

#include <span>

namespace shell {

struct Context {
    AppSettings settings;
    PackageInfo package;
    EmbeddedPages pages;
    std::span<const CatalogueEntry> catalogue;
    const AccessRecord* access = nullptr;
};

} // namespace shell
