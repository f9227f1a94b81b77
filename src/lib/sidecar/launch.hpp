#pragma once
// Starting the local server: its port, its runtime and the child process.
#include "lib/sidecar/bundle.hpp"
#include "lib/sidecar/state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace zanfer_hmis_lib {

inline constexpr std::uint16_t PREFERRED_SIDECAR_PORT = 50872;

namespace launch {

// The JavaScript runtime shipped for the platform this program is built for.
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr std::string_view runtime_name = "node-aarch64-apple-darwin";
#elif defined(__APPLE__) && defined(__x86_64__)
inline constexpr std::string_view runtime_name = "node-x86_64-apple-darwin";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view runtime_name = "node-aarch64-unknown-linux-gnu";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view runtime_name = "node-x86_64-unknown-linux-gnu";
#else
#error "no JavaScript runtime is named for this platform"
#endif

// The preferred loopback port when it is free, else one the system assigns.
base::Result<std::uint16_t> choose_port(std::uint16_t preferred = PREFERRED_SIDECAR_PORT);

struct LaunchOptions {
    std::uint16_t preferred_port = PREFERRED_SIDECAR_PORT;
    bundle::ExtractOptions extract;
};

// Unpacks the bundle as needed, starts the server and records it in the
// application's SidecarState; returns its port.
base::Result<std::uint16_t> spawn_sidecar(const shell::AppHandle& app, const LaunchOptions& options = {});

// Where the server's standard output and error go: sidecar-stdout.log and
// sidecar-stderr.log in the log directory, else in "logs" under the data
// directory; nothing when neither is known.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sidecar_log_paths(const shell::AppHandle& app);

} // namespace launch
} // namespace zanfer_hmis_lib
