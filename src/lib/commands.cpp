#include "lib/app.hpp"

namespace zanfer_hmis_lib {

bool dispatch_command(shell::Invoke& invoke) {
    if (invoke.name == "get_app_version") {
        invoke.responder.resolve(shell::json::quote(manifest::app_version(invoke.app.settings())));
        return true;
    }
    return false;
}

} // namespace zanfer_hmis_lib
