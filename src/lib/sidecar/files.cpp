#include "lib/sidecar/files.hpp"

#include <thread>

namespace zanfer_hmis_lib::files {

void sleep_for(const Sleep& sleep, std::chrono::milliseconds d) {
    if (sleep) sleep(d);
    else std::this_thread::sleep_for(d);
}

base::Result<void> remove_tree(const fs::path& dir, int attempts, std::chrono::milliseconds backoff, const Sleep& sleep,
                               const std::function<void(int, const std::string&)>& on_failure) {
    std::string last_error;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory) return {};
        last_error = base::error_code_text(ec);
        if (on_failure) on_failure(attempt, last_error);
        sleep_for(sleep, backoff * attempt);
    }
    return base::fail(last_error);
}

} // namespace zanfer_hmis_lib::files
