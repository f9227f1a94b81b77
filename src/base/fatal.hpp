#pragma once
// The end of the program when it cannot go on: one line on standard error
// and exit status 101, without running destructors or handlers that might
// hang on the state that failed.
#include <string_view>

namespace base {

[[noreturn]] void die(std::string_view message);

} // namespace base
