#pragma once
// The context the program hands to the shell: the built-in settings, the
// package information, the embedded pages and the access tables, built once
// on the context builder thread and read-only afterwards.
#include "shell/context.hpp"

#include <expected>
#include <string>

namespace manifest {

// Fails only when a built-in constant is invalid (the version text).
std::expected<shell::Context, std::string> build_context(const shell::AppSettings& settings,
                                                         shell::EmbeddedPages pages);

} // namespace manifest
