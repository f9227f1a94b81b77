// The process service's page commands: the program ends, or starts again,
// the orderly way (the windows destroyed, the managed state and with it the
// local server released, the single-instance claim let go first). Neither
// call is answered: the page goes with the program.
#include "shell/service_commands.hpp"

#include <fmt/format.h>

namespace shell::services {
namespace {

constexpr std::uint64_t max_exit_status = 255;

Answer exit_command(const Call& call) {
    const auto code = TRY(arg_u64(call.invoke, "code"));
    // The system keeps only the low 8 bits: 256 would end as a success.
    if (code > max_exit_status)
        return base::fail(
            invalid_args("code", call.invoke.name, fmt::format("an exit status is from 0 to {}", max_exit_status)));
    shell::exit(call.invoke.app, static_cast<int>(code));
    return base::fail("the program is ending");
}

Answer restart_command(const Call& call) { shell::restart(call.invoke.app); }

constexpr Binding bindings[] = {
    {"plugin:process|exit", RunOn::ui_thread, exit_command},
    {"plugin:process|restart", RunOn::ui_thread, restart_command},
};

} // namespace

std::span<const Binding> process_bindings() { return bindings; }

} // namespace shell::services
