#include "lib/commands.hpp"

#include "commands/printer/printer.hpp"
#include "config/app_config.hpp"
#include "config/config_commands.hpp"
#include "hub_discovery/hub_discovery.hpp"
#include "lib/app.hpp"
#include "lib/sidecar/state.hpp"
#include "lib/window_commands.hpp"
#include "shell/runtime.hpp"
#include "shell/service_commands.hpp"
#include "updater/updater.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zanfer_hmis_lib {

using shell::Invoke;
namespace json = shell::json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return shell::services::invalid_args(key, command, reason);
}

base::Result<const json::Value*> arg_value(const Invoke& call, std::string_view key, bool required) {
    return shell::services::arg_value(call, key, required);
}

base::Result<std::string> arg_text(const Invoke& call, std::string_view key) {
    const json::Value* v = TRY(arg_value(call, key, true));
    auto text = json::as_string(*v);
    if (!text) return base::fail(invalid_args(key, call.name, text.error()));
    return *text;
}

base::Result<std::uint64_t> arg_u64(const Invoke& call, std::string_view key) {
    const json::Value* v = TRY(arg_value(call, key, true));
    auto n = json::as_u64(*v);
    if (!n) return base::fail(invalid_args(key, call.name, n.error()));
    return *n;
}

base::Result<std::optional<std::uint64_t>> arg_optional_u64(const Invoke& call, std::string_view key) {
    const json::Value* v = TRY(arg_value(call, key, false));
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    auto n = json::as_u64(*v);
    if (!n) return base::fail(invalid_args(key, call.name, n.error()));
    return std::optional<std::uint64_t>(*n);
}

Answer no_value(const base::Result<void>& r) {
    if (!r) return base::fail(r.error());
    return null_answer();
}

Answer text_value(const base::Result<std::string>& r) {
    if (!r) return base::fail(r.error());
    return text_answer(*r);
}

void settle(const shell::Responder& responder, const Answer& answer) {
    if (answer) responder.resolve(*answer);
    else responder.reject(answer.error());
}

namespace {

// ---- entries -------------------------------------------------------------------

Answer cmd_get_sidecar_port(const Invoke& c) {
    auto state = c.app.state<SidecarState>();
    return std::to_string(state ? state->port() : 0);
}
Answer cmd_get_app_version(const Invoke& c) { return text_answer(get_app_version(c.app)); }
Answer cmd_drag_window(const Invoke& c) { return drag_window(c.window); }
Answer cmd_minimize_window(const Invoke& c) { return minimize_window(c.window); }
Answer cmd_toggle_maximize_window(const Invoke& c) { return toggle_maximize_window(c.window); }
Answer cmd_close_window(const Invoke& c) { return close_window(c.window); }

namespace printer = commands::printer;

Answer cmd_print_receipt(const Invoke& c) {
    const json::Value* value = TRY(arg_value(c, "payload", true));
    auto payload = printer::read_print_receipt_payload(*value);
    if (!payload) return base::fail(invalid_args("payload", c.name, payload.error()));
    return printer::print_result_json(printer::print_receipt(*payload));
}

Answer cmd_list_printers(const Invoke&) { return printer::printers_json(printer::list_printers()); }
// ---- configuration and key store ----------------------------------------------

// The same forms as the file takes.
base::Result<config::DeploymentMode> arg_mode(const Invoke& c, std::string_view key) {
    const json::Value* v = TRY(arg_value(c, key, true));
    auto mode = config::read_deployment_mode(*v);
    if (!mode) return base::fail(invalid_args(key, c.name, mode.error()));
    return *mode;
}

Answer cmd_get_api_url(const Invoke& c) { return text_answer(config::get_api_url(c.app)); }
Answer cmd_set_api_url(const Invoke& c) { return text_value(config::set_api_url(c.app, TRY(arg_text(c, "url")))); }
Answer cmd_is_first_run(const Invoke& c) { return bool_answer(config::is_first_run(c.app)); }
Answer cmd_get_app_config(const Invoke& c) { return config::write_app_config_compact(config::get_app_config(c.app)); }
Answer cmd_set_deployment_mode(const Invoke& c) {
    return text_value(config::set_deployment_mode(c.app, TRY(arg_mode(c, "mode"))));
}
Answer cmd_set_sync_interval(const Invoke& c) {
    return no_value(config::set_sync_interval(c.app, TRY(arg_u64(c, "seconds"))));
}
Answer cmd_set_backup_interval(const Invoke& c) {
    return no_value(config::set_backup_interval(c.app, TRY(arg_u64(c, "minutes"))));
}
Answer cmd_set_hub_url(const Invoke& c) { return text_value(config::set_hub_url(c.app, TRY(arg_text(c, "url")))); }
Answer cmd_set_facility_id(const Invoke& c) {
    return no_value(config::set_facility_id(c.app, TRY(arg_text(c, "facilityId"))));
}
Answer cmd_set_organization_id(const Invoke& c) {
    return no_value(config::set_organization_id(c.app, TRY(arg_text(c, "organizationId"))));
}
Answer cmd_save_hub_config(const Invoke& c) {
    auto hub_url = TRY(arg_text(c, "hubUrl"));
    auto facility_id = TRY(arg_text(c, "facilityId"));
    auto organization_id = TRY(arg_text(c, "organizationId"));
    return no_value(config::save_hub_config(c.app, hub_url, facility_id, organization_id));
}
Answer cmd_get_installation_id(const Invoke& c) { return text_answer(config::get_installation_id(c.app)); }
Answer cmd_get_db_encryption_key(const Invoke& c) { return text_value(config::get_db_encryption_key(c.app)); }
Answer cmd_set_fernet_key(const Invoke& c) { return no_value(config::set_fernet_key(c.app, TRY(arg_text(c, "key")))); }
Answer cmd_get_fernet_key(const Invoke& c) { return text_value(config::get_fernet_key(c.app)); }
Answer cmd_store_cloud_config_envelope(const Invoke& c) {
    return no_value(config::store_cloud_config_envelope(c.app, TRY(arg_text(c, "envelope"))));
}
Answer cmd_get_cloud_config_envelope(const Invoke& c) { return text_answer(config::get_cloud_config_envelope(c.app)); }
Answer cmd_store_credentials(const Invoke& c) {
    auto username = TRY(arg_text(c, "username"));
    auto password = TRY(arg_text(c, "password"));
    return no_value(config::store_credentials(c.app, username, password));
}
Answer cmd_get_credentials(const Invoke& c) {
    auto [username, password] = config::get_credentials(c.app);
    return "[" + json::quote(username) + "," + json::quote(password) + "]";
}
Answer cmd_clear_credentials(const Invoke& c) { return no_value(config::clear_credentials(c.app)); }

void async_discover_hubs(Invoke c) {
    auto timeout = arg_optional_u64(c, "timeoutMs");
    if (!timeout) return settle(c.responder, base::fail(timeout.error()));
    hub_discovery::discover_hubs(*timeout, [responder = c.responder](auto hubs) {
        if (!hubs) return settle(responder, base::fail(hubs.error()));
        settle(responder, hub_discovery::hubs_json(*hubs));
    });
}
// The update commands answer once at most: after an install the program restarts.
void async_check_for_updates(Invoke c) {
    updater::check_for_updates(c.app, [responder = c.responder](Answer a) { settle(responder, a); });
}
void async_get_update_status(Invoke c) {
    updater::get_update_status(c.app, [responder = c.responder](Answer a) { settle(responder, a); });
}
void async_install_available_update(Invoke c) {
    updater::install_available_update(c.app, [responder = c.responder](Answer a) { settle(responder, a); });
}

// Registration order, which is also the order of the program's own default
// permission set.
constexpr CommandEntry table[] = {
    {"get_sidecar_port", cmd_get_sidecar_port, permission_and_key},
    {"discover_hubs", async_discover_hubs, permission_only},
    {"get_app_version", cmd_get_app_version, permission_and_key},
    {"print_receipt", cmd_print_receipt, permission_and_key},
    {"list_printers", cmd_list_printers, permission_and_key},
    {"get_api_url", cmd_get_api_url, permission_and_key},
    {"set_api_url", cmd_set_api_url, permission_and_key},
    {"is_first_run", cmd_is_first_run, permission_and_key},
    {"get_app_config", cmd_get_app_config, permission_and_key},
    {"set_deployment_mode", cmd_set_deployment_mode, permission_and_key},
    {"set_sync_interval", cmd_set_sync_interval, permission_and_key},
    {"set_backup_interval", cmd_set_backup_interval, permission_and_key},
    {"set_hub_url", cmd_set_hub_url, permission_and_key},
    {"set_facility_id", cmd_set_facility_id, permission_and_key},
    {"set_organization_id", cmd_set_organization_id, permission_and_key},
    {"save_hub_config", cmd_save_hub_config, permission_and_key},
    {"get_db_encryption_key", cmd_get_db_encryption_key, permission_and_key},
    {"set_fernet_key", cmd_set_fernet_key, permission_and_key},
    {"get_fernet_key", cmd_get_fernet_key, permission_and_key},
    {"get_installation_id", cmd_get_installation_id, permission_and_key},
    {"store_cloud_config_envelope", cmd_store_cloud_config_envelope, unlisted},
    {"get_cloud_config_envelope", cmd_get_cloud_config_envelope, unlisted},
    {"store_credentials", cmd_store_credentials, permission_and_key},
    {"get_credentials", cmd_get_credentials, permission_and_key},
    {"clear_credentials", cmd_clear_credentials, permission_and_key},
    {"check_for_updates", async_check_for_updates, permission_and_key},
    {"get_update_status", async_get_update_status, unlisted},
    {"install_available_update", async_install_available_update, unlisted},
    {"drag_window", cmd_drag_window, permission_and_key},
    {"minimize_window", cmd_minimize_window, permission_and_key},
    {"toggle_maximize_window", cmd_toggle_maximize_window, permission_and_key},
    {"close_window", cmd_close_window, permission_and_key},
};

// The shortest and longest names, so a name outside them is refused before
// the table is searched.
constexpr auto name_sizes = std::minmax_element(std::begin(table), std::end(table),
                                                [](auto& a, auto& b) { return a.name.size() < b.name.size(); });
constexpr std::size_t shortest_name = name_sizes.first->name.size();
constexpr std::size_t longest_name = name_sizes.second->name.size();

} // namespace

std::span<const CommandEntry> command_table() { return table; }

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < shortest_name || name.size() > longest_name) return nullptr;
    auto it = std::find_if(std::begin(table), std::end(table), [&](const CommandEntry& e) { return e.name == name; });
    return it == std::end(table) ? nullptr : it;
}

bool dispatch_command(Invoke& invoke) {
    const CommandEntry* entry = find_command(invoke.name);
    if (!entry) return false;
    if (auto* run = std::get_if<RunOnUiThread>(&entry->run)) {
        settle(invoke.responder, (*run)(invoke));
        return true;
    }
    shell::rt::spawn(
        [run = std::get<RunAsTask>(entry->run), call = std::move(invoke)]() mutable { run(std::move(call)); });
    return true;
}

} // namespace zanfer_hmis_lib
