#include "manifest/context.hpp"

#include "manifest/acl.hpp"
#include "manifest/catalogue.hpp"

namespace manifest {

std::expected<shell::Context, std::string> build_context(const shell::AppSettings& settings,
                                                         shell::EmbeddedPages pages) {
    auto version = shell::parse_semver(settings.version.value_or("0.0.0"));
    if (!version) return std::unexpected("invalid version text: " + std::string(*settings.version));
    return shell::Context{
        .settings = settings,
        .package = {settings.product_name, *version, settings.authors, settings.description, settings.package_name},
        .pages = pages,
        .catalogue = permission_catalogue(),
        .access = &access_record(),
    };
}

} // namespace manifest
