// Any text either reads as a record or is refused; a record that reads writes
// back in both forms to texts that read as the same record.
#include "config/app_config.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace zanfer_hmis_lib::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = read_app_config_json(text);
    if (!record) return 0;
    for (const auto& written : {write_app_config_indented(*record), write_app_config_compact(*record)}) {
        auto again = read_app_config_json(written);
        if (!again || !(*again == *record)) std::abort();
    }
    return 0;
}
