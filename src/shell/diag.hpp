#pragma once
// Diagnostics facade: every line has a level and a target (the module path).
// No sink is installed by default, so lines are dropped; tests attach one.
#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace diag {

enum class Level { error, warn, info, debug };

inline constexpr std::string_view lib = "zanfer_hmis_lib";
inline constexpr std::string_view updater = "zanfer_hmis_lib::updater";
inline constexpr std::string_view printer = "zanfer_hmis_lib::commands::printer";

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs (or, with an empty function, removes) the one sink. Thread-safe.
void set_sink(Sink sink);
bool has_sink();
void write(Level level, std::string_view target, std::string_view message);
std::string_view level_name(Level level);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (has_sink()) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::debug, target, f, std::forward<Args>(args)...);
}

} // namespace diag
