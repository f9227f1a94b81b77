#pragma once
// File steps the local server supervisor shares: waits between attempts, and
// tree removal with retries.
#include "base/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace zanfer_hmis_lib::files {

namespace fs = std::filesystem;

using Sleep = std::function<void(std::chrono::milliseconds)>;
void sleep_for(const Sleep& sleep, std::chrono::milliseconds d); // an empty Sleep really sleeps

// Removes the tree; a path that is already gone counts as removed. After the
// n-th failed attempt `on_failure` hears of it and n × backoff passes; after
// the last attempt the last error's text is returned.
base::Result<void> remove_tree(const fs::path& dir, int attempts, std::chrono::milliseconds backoff, const Sleep& sleep,
                               const std::function<void(int attempt, const std::string& error)>& on_failure);

} // namespace zanfer_hmis_lib::files
