// Any text either reads as window records within the file's bounds or is
// refused; records that read write back to a text that reads as the same.
#include "shell/window_state.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace ws = shell::window_state;

namespace {

bool within_bounds(const ws::States& states) {
    if (states.size() > ws::max_windows) return false;
    for (const auto& [label, s] : states) {
        if (label.empty() || label.size() > ws::max_label_bytes) return false;
        if (s.width < 1 || s.width > ws::max_size || s.height < 1 || s.height > ws::max_size) return false;
        if (s.x < -ws::max_position || s.x > ws::max_position || s.y < -ws::max_position || s.y > ws::max_position)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto states = ws::from_json(text);
    if (!states) return 0;
    if (size > ws::max_file_bytes || !within_bounds(*states)) std::abort();
    auto again = ws::from_json(ws::to_json(*states));
    if (!again || *again != *states) std::abort();
    return 0;
}
