// Any text either reads as a key store or is refused; a key store that reads
// writes back to a text that reads as the same record.
#include "config/keystore.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace zanfer_hmis_lib::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto store = read_keystore_json(text);
    if (!store) return 0;
    auto again = read_keystore_json(write_keystore_indented(*store));
    if (!again || !(*again == *store)) std::abort();
    return 0;
}
