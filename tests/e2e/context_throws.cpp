// Stands in for the manifest's context builder in a test build of the
// program: building the context throws, as a failed allocation would.
#include "manifest/context.hpp"

#include <stdexcept>

namespace manifest {

std::expected<shell::Context, std::string> build_context(const shell::AppSettings&, shell::EmbeddedPages) {
    throw std::runtime_error("no room for the access tables");
}

} // namespace manifest
