#include "shell/diag.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace diag {
namespace {
std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;
std::atomic<bool> sink_present{false};
} // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex);
    current_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    sink_present = static_cast<bool>(current_sink);
}

bool has_sink() { return sink_present.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (sink) (*sink)(level, target, message);
}

std::string_view level_name(Level level) {
    switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    }
    return "?";
}

} // namespace diag
