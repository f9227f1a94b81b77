#pragma once
// Helpers of the printer tests: environment changes undone at the end of a
// test, and small shell scripts standing in for the spooler's tools.
#include "support/support.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace printer_support {

namespace fs = std::filesystem;

using testing_support::ScopedEnv;

inline void write_script(const fs::path& path, std::string_view body, fs::perms perms = fs::perms(0755)) {
    testing_support::write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(path, perms);
}

} // namespace printer_support
