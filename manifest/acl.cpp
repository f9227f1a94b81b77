// The allowed-command table and the rest of the resolved access record.
#include "manifest/acl.hpp"

#include <array>

namespace manifest {

using shell::AccessRecord;
using shell::AllowedCommand;
using shell::GlobalScope;
using shell::Grant;

namespace {

constexpr std::string_view main_window[] = {"main"};

// Every grant list is the triple (local, remote 127.0.0.1, remote localhost)
// for the window "main", once or more.
// clang-format off
#define ZANFER_TRIPLE \
    Grant{Grant::Context::local, {}, main_window, {}, std::nullopt}, \
    Grant{Grant::Context::remote, "http://127.0.0.1:*", main_window, {}, std::nullopt}, \
    Grant{Grant::Context::remote, "http://localhost:*", main_window, {}, std::nullopt}
constexpr Grant once[] = {ZANFER_TRIPLE};
constexpr Grant twice[] = {ZANFER_TRIPLE, ZANFER_TRIPLE};
constexpr Grant thrice[] = {ZANFER_TRIPLE, ZANFER_TRIPLE, ZANFER_TRIPLE};
#undef ZANFER_TRIPLE

constexpr AllowedCommand allowed[] = {
    {"check_for_updates", once},
    {"clear_credentials", once},
    {"close_window", once},
    {"drag_window", once},
    {"get_api_url", once},
    {"get_app_config", once},
    {"get_app_version", once},
    {"get_credentials", once},
    {"get_db_encryption_key", once},
    {"get_fernet_key", once},
    {"get_installation_id", once},
    {"get_sidecar_port", once},
    {"is_first_run", once},
    {"list_printers", once},
    {"minimize_window", once},
    {"plugin:app|bundle_type", once},
    {"plugin:app|identifier", once},
    {"plugin:app|name", once},
    {"plugin:app|register_listener", once},
    {"plugin:app|remove_listener", once},
    {"plugin:app|shell_version", once},
    {"plugin:app|supports_multiple_windows", once},
    {"plugin:app|version", once},
    {"plugin:autostart|disable", twice},
    {"plugin:autostart|enable", twice},
    {"plugin:autostart|is_enabled", twice},
    {"plugin:deep-link|get_current", once},
    {"plugin:dialog|message", thrice},
    {"plugin:dialog|open", twice},
    {"plugin:dialog|save", twice},
    {"plugin:event|emit", once},
    {"plugin:event|emit_to", once},
    {"plugin:event|listen", once},
    {"plugin:event|unlisten", once},
    {"plugin:fs|exists", twice},
    {"plugin:fs|mkdir", twice},
    {"plugin:fs|read_dir", once},
    {"plugin:fs|read_file", once},
    {"plugin:fs|read_text_file", twice},
    {"plugin:fs|read_text_file_lines", once},
    {"plugin:fs|read_text_file_lines_next", once},
    {"plugin:fs|scope-app-index", once},
    {"plugin:fs|scope-app-recursive", once},
    {"plugin:fs|write_text_file", once},
    {"plugin:image|from_bytes", once},
    {"plugin:image|from_path", once},
    {"plugin:image|new", once},
    {"plugin:image|rgba", once},
    {"plugin:image|size", once},
    {"plugin:menu|append", once},
    {"plugin:menu|create_default", once},
    {"plugin:menu|get", once},
    {"plugin:menu|insert", once},
    {"plugin:menu|is_checked", once},
    {"plugin:menu|is_enabled", once},
    {"plugin:menu|items", once},
    {"plugin:menu|new", once},
    {"plugin:menu|popup", once},
    {"plugin:menu|prepend", once},
    {"plugin:menu|remove", once},
    {"plugin:menu|remove_at", once},
    {"plugin:menu|set_accelerator", once},
    {"plugin:menu|set_as_app_menu", once},
    {"plugin:menu|set_as_help_menu_for_nsapp", once},
    {"plugin:menu|set_as_window_menu", once},
    {"plugin:menu|set_as_windows_menu_for_nsapp", once},
    {"plugin:menu|set_checked", once},
    {"plugin:menu|set_enabled", once},
    {"plugin:menu|set_icon", once},
    {"plugin:menu|set_text", once},
    {"plugin:menu|text", once},
    {"plugin:notification|batch", once},
    {"plugin:notification|cancel", once},
    {"plugin:notification|check_permissions", once},
    {"plugin:notification|create_channel", once},
    {"plugin:notification|delete_channel", once},
    {"plugin:notification|get_active", once},
    {"plugin:notification|get_pending", once},
    {"plugin:notification|is_permission_granted", twice},
    {"plugin:notification|list_channels", once},
    {"plugin:notification|notify", twice},
    {"plugin:notification|permission_state", once},
    {"plugin:notification|register_action_types", once},
    {"plugin:notification|register_listener", once},
    {"plugin:notification|remove_active", once},
    {"plugin:notification|request_permission", twice},
    {"plugin:notification|show", once},
    {"plugin:path|basename", once},
    {"plugin:path|dirname", once},
    {"plugin:path|extname", once},
    {"plugin:path|is_absolute", once},
    {"plugin:path|join", once},
    {"plugin:path|normalize", once},
    {"plugin:path|resolve", once},
    {"plugin:path|resolve_directory", once},
    {"plugin:process|exit", twice},
    {"plugin:process|restart", twice},
    {"plugin:resources|close", once},
    {"plugin:shell|open", twice},
    {"plugin:tray|get_by_id", once},
    {"plugin:tray|new", once},
    {"plugin:tray|remove_by_id", once},
    {"plugin:tray|set_icon", once},
    {"plugin:tray|set_icon_as_template", once},
    {"plugin:tray|set_icon_with_as_template", once},
    {"plugin:tray|set_menu", once},
    {"plugin:tray|set_show_menu_on_left_click", once},
    {"plugin:tray|set_temp_dir_path", once},
    {"plugin:tray|set_title", once},
    {"plugin:tray|set_tooltip", once},
    {"plugin:tray|set_visible", once},
    {"plugin:updater|check", once},
    {"plugin:updater|download", once},
    {"plugin:updater|download_and_install", once},
    {"plugin:updater|install", once},
    {"plugin:webview|get_all_webviews", once},
    {"plugin:webview|internal_toggle_devtools", once},
    {"plugin:webview|webview_position", once},
    {"plugin:webview|webview_size", once},
    {"plugin:window-state|filename", once},
    {"plugin:window-state|restore_state", twice},
    {"plugin:window-state|save_window_state", twice},
    {"plugin:window|activity_name", twice},
    {"plugin:window|available_monitors", twice},
    {"plugin:window|close", once},
    {"plugin:window|current_monitor", twice},
    {"plugin:window|cursor_position", twice},
    {"plugin:window|get_all_windows", twice},
    {"plugin:window|hide", once},
    {"plugin:window|inner_position", twice},
    {"plugin:window|inner_size", twice},
    {"plugin:window|internal_toggle_maximize", twice},
    {"plugin:window|is_always_on_top", twice},
    {"plugin:window|is_closable", twice},
    {"plugin:window|is_decorated", twice},
    {"plugin:window|is_enabled", twice},
    {"plugin:window|is_focused", twice},
    {"plugin:window|is_fullscreen", twice},
    {"plugin:window|is_maximizable", twice},
    {"plugin:window|is_maximized", twice},
    {"plugin:window|is_minimizable", twice},
    {"plugin:window|is_minimized", twice},
    {"plugin:window|is_resizable", twice},
    {"plugin:window|is_visible", twice},
    {"plugin:window|maximize", once},
    {"plugin:window|minimize", once},
    {"plugin:window|monitor_from_point", twice},
    {"plugin:window|outer_position", twice},
    {"plugin:window|outer_size", twice},
    {"plugin:window|primary_monitor", twice},
    {"plugin:window|scale_factor", twice},
    {"plugin:window|scene_identifier", twice},
    {"plugin:window|set_title", once},
    {"plugin:window|show", once},
    {"plugin:window|theme", twice},
    {"plugin:window|title", twice},
    {"print_receipt", once},
    {"save_hub_config", once},
    {"set_api_url", once},
    {"set_backup_interval", once},
    {"set_deployment_mode", once},
    {"set_facility_id", once},
    {"set_fernet_key", once},
    {"set_hub_url", once},
    {"set_organization_id", once},
    {"set_sync_interval", once},
    {"store_credentials", once},
    {"toggle_maximize_window", once},
};
// clang-format on

constexpr std::string_view empty[] = {""};
constexpr GlobalScope global_scopes[] = {{"fs", std::span(empty).first(0), std::span(empty).first(0)}};

const AccessRecord record{allowed, {}, global_scopes, true};

} // namespace

const AccessRecord& access_record() { return record; }

} // namespace manifest
