#include "base/fatal.hpp"

#include <cstdio>
#include <unistd.h>

namespace base {

void die(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    ::_exit(101);
}

} // namespace base
