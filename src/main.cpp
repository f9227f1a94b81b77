#include "lib/app.hpp"

#include <csignal>

namespace zanfer_hmis {
void main() { zanfer_hmis_lib::run(); }
} // namespace zanfer_hmis

int main() {
    // A write to a closed pipe or socket fails with an error instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    zanfer_hmis::main();
}
