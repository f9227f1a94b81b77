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

// Sets (or with no value, removes) a variable of this process's environment,
// which the spooler tools inherit, until the end of the scope.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> previous;

    ScopedEnv(std::string var, std::optional<std::string> value) : name(std::move(var)) {
        if (const char* old = std::getenv(name.c_str())) previous = old;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (previous) ::setenv(name.c_str(), previous->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

inline void write_script(const fs::path& path, std::string_view body, fs::perms perms = fs::perms(0755)) {
    testing_support::write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(path, perms);
}

} // namespace printer_support
