#pragma once
// An environment of the test's own for the directory lookups: its variables
// and the user database's home, changeable between calls.
#include "shell/paths.hpp"

#include <map>
#include <optional>
#include <string>

namespace testing_support {

struct FakeEnv {
    std::map<std::string, std::string> variables;
    std::optional<std::string> user_home;

    // Reads this record as it is at each lookup; it must outlive the answer.
    shell::Environment env() const {
        return shell::Environment{
            .variable = [this](const char* name) -> std::optional<std::string> {
                auto it = variables.find(name);
                if (it == variables.end()) return std::nullopt;
                return it->second;
            },
            .user_home = [this] { return user_home; },
        };
    }
};

} // namespace testing_support
