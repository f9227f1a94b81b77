// The permission catalogue.
#include "manifest/catalogue.hpp"

// The tables are data, kept one entry to a line.
// clang-format off
namespace manifest {

using shell::CatalogueEntry;
using shell::Permission;
using shell::PermissionSet;

namespace {

constexpr std::string_view c1[] = {"check_for_updates"};
constexpr std::string_view c2[] = {"clear_credentials"};
constexpr std::string_view c3[] = {"close_window"};
constexpr std::string_view c4[] = {"discover_hubs"};
constexpr std::string_view c5[] = {"drag_window"};
constexpr std::string_view c6[] = {"get_api_url"};
constexpr std::string_view c7[] = {"get_app_config"};
constexpr std::string_view c8[] = {"get_app_version"};
constexpr std::string_view c9[] = {"get_credentials"};
constexpr std::string_view c10[] = {"get_db_encryption_key"};
constexpr std::string_view c11[] = {"get_fernet_key"};
constexpr std::string_view c12[] = {"get_installation_id"};
constexpr std::string_view c13[] = {"get_sidecar_port"};
constexpr std::string_view c14[] = {"is_first_run"};
constexpr std::string_view c15[] = {"list_printers"};
constexpr std::string_view c16[] = {"minimize_window"};
constexpr std::string_view c17[] = {"print_receipt"};
constexpr std::string_view c18[] = {"save_hub_config"};
constexpr std::string_view c19[] = {"set_api_url"};
constexpr std::string_view c20[] = {"set_backup_interval"};
constexpr std::string_view c21[] = {"set_deployment_mode"};
constexpr std::string_view c22[] = {"set_facility_id"};
constexpr std::string_view c23[] = {"set_fernet_key"};
constexpr std::string_view c24[] = {"set_hub_url"};
constexpr std::string_view c25[] = {"set_organization_id"};
constexpr std::string_view c26[] = {"set_sync_interval"};
constexpr std::string_view c27[] = {"store_credentials"};
constexpr std::string_view c28[] = {"toggle_maximize_window"};
constexpr Permission p_own[] = {
    {"allow-check-for-updates", c1, {}},
    {"allow-clear-credentials", c2, {}},
    {"allow-close-window", c3, {}},
    {"allow-discover-hubs", c4, {}},
    {"allow-drag-window", c5, {}},
    {"allow-get-api-url", c6, {}},
    {"allow-get-app-config", c7, {}},
    {"allow-get-app-version", c8, {}},
    {"allow-get-credentials", c9, {}},
    {"allow-get-db-encryption-key", c10, {}},
    {"allow-get-fernet-key", c11, {}},
    {"allow-get-installation-id", c12, {}},
    {"allow-get-sidecar-port", c13, {}},
    {"allow-is-first-run", c14, {}},
    {"allow-list-printers", c15, {}},
    {"allow-minimize-window", c16, {}},
    {"allow-print-receipt", c17, {}},
    {"allow-save-hub-config", c18, {}},
    {"allow-set-api-url", c19, {}},
    {"allow-set-backup-interval", c20, {}},
    {"allow-set-deployment-mode", c21, {}},
    {"allow-set-facility-id", c22, {}},
    {"allow-set-fernet-key", c23, {}},
    {"allow-set-hub-url", c24, {}},
    {"allow-set-organization-id", c25, {}},
    {"allow-set-sync-interval", c26, {}},
    {"allow-store-credentials", c27, {}},
    {"allow-toggle-maximize-window", c28, {}},
};
constexpr std::string_view c29[] = {"allow-get-sidecar-port", "allow-discover-hubs", "allow-get-app-version", "allow-print-receipt", "allow-list-printers", "allow-get-api-url", "allow-set-api-url", "allow-is-first-run", "allow-get-app-config", "allow-set-deployment-mode", "allow-set-sync-interval", "allow-set-backup-interval", "allow-set-hub-url", "allow-set-facility-id", "allow-set-organization-id", "allow-save-hub-config", "allow-get-db-encryption-key", "allow-set-fernet-key", "allow-get-fernet-key", "allow-get-installation-id", "allow-store-credentials", "allow-get-credentials", "allow-clear-credentials", "allow-check-for-updates", "allow-drag-window", "allow-minimize-window", "allow-toggle-maximize-window", "allow-close-window"};
constexpr PermissionSet s_own[] = {{"default", "", c29}};
constexpr std::string_view c30[] = {"disable"};
constexpr std::string_view c31[] = {"enable"};
constexpr std::string_view c32[] = {"is_enabled"};
constexpr Permission p_autostart[] = {
    {"allow-disable", c30, {}},
    {"allow-enable", c31, {}},
    {"allow-is-enabled", c32, {}},
};
constexpr std::string_view c33[] = {"allow-disable", "allow-enable", "allow-is-enabled"};
constexpr PermissionSet s_autostart[] = {{"default", "Default permissions of autostart", c33}};
constexpr Permission p_core[] = {
    {"", {}, {}},
};
constexpr std::string_view c34[] = {"core:app:default", "core:event:default", "core:image:default", "core:menu:default", "core:path:default", "core:resources:default", "core:tray:default", "core:webview:default", "core:window:default"};
constexpr PermissionSet s_core[] = {{"default", "Default permissions of core", c34}};
constexpr std::string_view c35[] = {"bundle_type"};
constexpr std::string_view c36[] = {"identifier"};
constexpr std::string_view c37[] = {"name"};
constexpr std::string_view c38[] = {"register_listener"};
constexpr std::string_view c39[] = {"remove_listener"};
constexpr std::string_view c40[] = {"shell_version"};
constexpr std::string_view c41[] = {"supports_multiple_windows"};
constexpr std::string_view c42[] = {"version"};
constexpr Permission p_core_app[] = {
    {"allow-bundle-type", c35, {}},
    {"allow-identifier", c36, {}},
    {"allow-name", c37, {}},
    {"allow-register-listener", c38, {}},
    {"allow-remove-listener", c39, {}},
    {"allow-shell-version", c40, {}},
    {"allow-supports-multiple-windows", c41, {}},
    {"allow-version", c42, {}},
};
constexpr std::string_view c43[] = {"allow-bundle-type", "allow-identifier", "allow-name", "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows", "allow-version", "allow-shell-version"};
constexpr PermissionSet s_core_app[] = {{"default", "Default permissions of core:app", c43}};
constexpr std::string_view c44[] = {"emit"};
constexpr std::string_view c45[] = {"emit_to"};
constexpr std::string_view c46[] = {"listen"};
constexpr std::string_view c47[] = {"unlisten"};
constexpr Permission p_core_event[] = {
    {"allow-emit", c44, {}},
    {"allow-emit-to", c45, {}},
    {"allow-listen", c46, {}},
    {"allow-unlisten", c47, {}},
};
constexpr std::string_view c48[] = {"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten"};
constexpr PermissionSet s_core_event[] = {{"default", "Default permissions of core:event", c48}};
constexpr std::string_view c49[] = {"from_bytes"};
constexpr std::string_view c50[] = {"from_path"};
constexpr std::string_view c51[] = {"new"};
constexpr std::string_view c52[] = {"rgba"};
constexpr std::string_view c53[] = {"size"};
constexpr Permission p_core_image[] = {
    {"allow-from-bytes", c49, {}},
    {"allow-from-path", c50, {}},
    {"allow-new", c51, {}},
    {"allow-rgba", c52, {}},
    {"allow-size", c53, {}},
};
constexpr std::string_view c54[] = {"allow-from-bytes", "allow-from-path", "allow-new", "allow-rgba", "allow-size"};
constexpr PermissionSet s_core_image[] = {{"default", "Default permissions of core:image", c54}};
constexpr std::string_view c55[] = {"append"};
constexpr std::string_view c56[] = {"create_default"};
constexpr std::string_view c57[] = {"get"};
constexpr std::string_view c58[] = {"insert"};
constexpr std::string_view c59[] = {"is_checked"};
constexpr std::string_view c60[] = {"is_enabled"};
constexpr std::string_view c61[] = {"items"};
constexpr std::string_view c62[] = {"new"};
constexpr std::string_view c63[] = {"popup"};
constexpr std::string_view c64[] = {"prepend"};
constexpr std::string_view c65[] = {"remove"};
constexpr std::string_view c66[] = {"remove_at"};
constexpr std::string_view c67[] = {"set_accelerator"};
constexpr std::string_view c68[] = {"set_as_app_menu"};
constexpr std::string_view c69[] = {"set_as_help_menu_for_nsapp"};
constexpr std::string_view c70[] = {"set_as_window_menu"};
constexpr std::string_view c71[] = {"set_as_windows_menu_for_nsapp"};
constexpr std::string_view c72[] = {"set_checked"};
constexpr std::string_view c73[] = {"set_enabled"};
constexpr std::string_view c74[] = {"set_icon"};
constexpr std::string_view c75[] = {"set_text"};
constexpr std::string_view c76[] = {"text"};
constexpr Permission p_core_menu[] = {
    {"allow-append", c55, {}},
    {"allow-create-default", c56, {}},
    {"allow-get", c57, {}},
    {"allow-insert", c58, {}},
    {"allow-is-checked", c59, {}},
    {"allow-is-enabled", c60, {}},
    {"allow-items", c61, {}},
    {"allow-new", c62, {}},
    {"allow-popup", c63, {}},
    {"allow-prepend", c64, {}},
    {"allow-remove", c65, {}},
    {"allow-remove-at", c66, {}},
    {"allow-set-accelerator", c67, {}},
    {"allow-set-as-app-menu", c68, {}},
    {"allow-set-as-help-menu-for-nsapp", c69, {}},
    {"allow-set-as-window-menu", c70, {}},
    {"allow-set-as-windows-menu-for-nsapp", c71, {}},
    {"allow-set-checked", c72, {}},
    {"allow-set-enabled", c73, {}},
    {"allow-set-icon", c74, {}},
    {"allow-set-text", c75, {}},
    {"allow-text", c76, {}},
};
constexpr std::string_view c77[] = {"allow-append", "allow-create-default", "allow-get", "allow-insert", "allow-is-checked", "allow-is-enabled", "allow-items", "allow-new", "allow-popup", "allow-prepend", "allow-remove", "allow-remove-at", "allow-set-accelerator", "allow-set-as-app-menu", "allow-set-as-help-menu-for-nsapp", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp", "allow-set-checked", "allow-set-enabled", "allow-set-icon", "allow-set-text", "allow-text"};
constexpr PermissionSet s_core_menu[] = {{"default", "Default permissions of core:menu", c77}};
constexpr std::string_view c78[] = {"basename"};
constexpr std::string_view c79[] = {"dirname"};
constexpr std::string_view c80[] = {"extname"};
constexpr std::string_view c81[] = {"is_absolute"};
constexpr std::string_view c82[] = {"join"};
constexpr std::string_view c83[] = {"normalize"};
constexpr std::string_view c84[] = {"resolve"};
constexpr std::string_view c85[] = {"resolve_directory"};
constexpr Permission p_core_path[] = {
    {"allow-basename", c78, {}},
    {"allow-dirname", c79, {}},
    {"allow-extname", c80, {}},
    {"allow-is-absolute", c81, {}},
    {"allow-join", c82, {}},
    {"allow-normalize", c83, {}},
    {"allow-resolve", c84, {}},
    {"allow-resolve-directory", c85, {}},
};
constexpr std::string_view c86[] = {"allow-basename", "allow-dirname", "allow-extname", "allow-is-absolute", "allow-join", "allow-normalize", "allow-resolve", "allow-resolve-directory"};
constexpr PermissionSet s_core_path[] = {{"default", "Default permissions of core:path", c86}};
constexpr std::string_view c87[] = {"close"};
constexpr Permission p_core_resources[] = {
    {"allow-close", c87, {}},
};
constexpr std::string_view c88[] = {"allow-close"};
constexpr PermissionSet s_core_resources[] = {{"default", "Default permissions of core:resources", c88}};
constexpr std::string_view c89[] = {"get_by_id"};
constexpr std::string_view c90[] = {"new"};
constexpr std::string_view c91[] = {"remove_by_id"};
constexpr std::string_view c92[] = {"set_icon"};
constexpr std::string_view c93[] = {"set_icon_as_template"};
constexpr std::string_view c94[] = {"set_icon_with_as_template"};
constexpr std::string_view c95[] = {"set_menu"};
constexpr std::string_view c96[] = {"set_show_menu_on_left_click"};
constexpr std::string_view c97[] = {"set_temp_dir_path"};
constexpr std::string_view c98[] = {"set_title"};
constexpr std::string_view c99[] = {"set_tooltip"};
constexpr std::string_view c100[] = {"set_visible"};
constexpr Permission p_core_tray[] = {
    {"allow-get-by-id", c89, {}},
    {"allow-new", c90, {}},
    {"allow-remove-by-id", c91, {}},
    {"allow-set-icon", c92, {}},
    {"allow-set-icon-as-template", c93, {}},
    {"allow-set-icon-with-as-template", c94, {}},
    {"allow-set-menu", c95, {}},
    {"allow-set-show-menu-on-left-click", c96, {}},
    {"allow-set-temp-dir-path", c97, {}},
    {"allow-set-title", c98, {}},
    {"allow-set-tooltip", c99, {}},
    {"allow-set-visible", c100, {}},
};
constexpr std::string_view c101[] = {"allow-get-by-id", "allow-new", "allow-remove-by-id", "allow-set-icon", "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-menu", "allow-set-show-menu-on-left-click", "allow-set-temp-dir-path", "allow-set-title", "allow-set-tooltip", "allow-set-visible"};
constexpr PermissionSet s_core_tray[] = {{"default", "Default permissions of core:tray", c101}};
constexpr std::string_view c102[] = {"get_all_webviews"};
constexpr std::string_view c103[] = {"internal_toggle_devtools"};
constexpr std::string_view c104[] = {"webview_position"};
constexpr std::string_view c105[] = {"webview_size"};
constexpr Permission p_core_webview[] = {
    {"allow-get-all-webviews", c102, {}},
    {"allow-internal-toggle-devtools", c103, {}},
    {"allow-webview-position", c104, {}},
    {"allow-webview-size", c105, {}},
};
constexpr std::string_view c106[] = {"allow-get-all-webviews", "allow-internal-toggle-devtools", "allow-webview-position", "allow-webview-size"};
constexpr PermissionSet s_core_webview[] = {{"default", "Default permissions of core:webview", c106}};
constexpr std::string_view c107[] = {"activity_name"};
constexpr std::string_view c108[] = {"available_monitors"};
constexpr std::string_view c109[] = {"close"};
constexpr std::string_view c110[] = {"current_monitor"};
constexpr std::string_view c111[] = {"cursor_position"};
constexpr std::string_view c112[] = {"get_all_windows"};
constexpr std::string_view c113[] = {"hide"};
constexpr std::string_view c114[] = {"inner_position"};
constexpr std::string_view c115[] = {"inner_size"};
constexpr std::string_view c116[] = {"internal_toggle_maximize"};
constexpr std::string_view c117[] = {"is_always_on_top"};
constexpr std::string_view c118[] = {"is_closable"};
constexpr std::string_view c119[] = {"is_decorated"};
constexpr std::string_view c120[] = {"is_enabled"};
constexpr std::string_view c121[] = {"is_focused"};
constexpr std::string_view c122[] = {"is_fullscreen"};
constexpr std::string_view c123[] = {"is_maximizable"};
constexpr std::string_view c124[] = {"is_maximized"};
constexpr std::string_view c125[] = {"is_minimizable"};
constexpr std::string_view c126[] = {"is_minimized"};
constexpr std::string_view c127[] = {"is_resizable"};
constexpr std::string_view c128[] = {"is_visible"};
constexpr std::string_view c129[] = {"maximize"};
constexpr std::string_view c130[] = {"minimize"};
constexpr std::string_view c131[] = {"monitor_from_point"};
constexpr std::string_view c132[] = {"outer_position"};
constexpr std::string_view c133[] = {"outer_size"};
constexpr std::string_view c134[] = {"primary_monitor"};
constexpr std::string_view c135[] = {"scale_factor"};
constexpr std::string_view c136[] = {"scene_identifier"};
constexpr std::string_view c137[] = {"set_title"};
constexpr std::string_view c138[] = {"show"};
constexpr std::string_view c139[] = {"theme"};
constexpr std::string_view c140[] = {"title"};
constexpr Permission p_core_window[] = {
    {"allow-activity-name", c107, {}},
    {"allow-available-monitors", c108, {}},
    {"allow-close", c109, {}},
    {"allow-current-monitor", c110, {}},
    {"allow-cursor-position", c111, {}},
    {"allow-get-all-windows", c112, {}},
    {"allow-hide", c113, {}},
    {"allow-inner-position", c114, {}},
    {"allow-inner-size", c115, {}},
    {"allow-internal-toggle-maximize", c116, {}},
    {"allow-is-always-on-top", c117, {}},
    {"allow-is-closable", c118, {}},
    {"allow-is-decorated", c119, {}},
    {"allow-is-enabled", c120, {}},
    {"allow-is-focused", c121, {}},
    {"allow-is-fullscreen", c122, {}},
    {"allow-is-maximizable", c123, {}},
    {"allow-is-maximized", c124, {}},
    {"allow-is-minimizable", c125, {}},
    {"allow-is-minimized", c126, {}},
    {"allow-is-resizable", c127, {}},
    {"allow-is-visible", c128, {}},
    {"allow-maximize", c129, {}},
    {"allow-minimize", c130, {}},
    {"allow-monitor-from-point", c131, {}},
    {"allow-outer-position", c132, {}},
    {"allow-outer-size", c133, {}},
    {"allow-primary-monitor", c134, {}},
    {"allow-scale-factor", c135, {}},
    {"allow-scene-identifier", c136, {}},
    {"allow-set-title", c137, {}},
    {"allow-show", c138, {}},
    {"allow-theme", c139, {}},
    {"allow-title", c140, {}},
};
constexpr std::string_view c141[] = {"allow-activity-name", "allow-available-monitors", "allow-current-monitor", "allow-cursor-position", "allow-get-all-windows", "allow-inner-position", "allow-inner-size", "allow-internal-toggle-maximize", "allow-is-always-on-top", "allow-is-closable", "allow-is-decorated", "allow-is-enabled", "allow-is-focused", "allow-is-fullscreen", "allow-is-maximizable", "allow-is-maximized", "allow-is-minimizable", "allow-is-minimized", "allow-is-resizable", "allow-is-visible", "allow-monitor-from-point", "allow-outer-position", "allow-outer-size", "allow-primary-monitor", "allow-scale-factor", "allow-scene-identifier", "allow-theme", "allow-title"};
constexpr PermissionSet s_core_window[] = {{"default", "Default permissions of core:window", c141}};
constexpr std::string_view c142[] = {"get_current"};
constexpr Permission p_deep_link[] = {
    {"allow-get-current", c142, {}},
};
constexpr std::string_view c143[] = {"allow-get-current"};
constexpr PermissionSet s_deep_link[] = {{"default", "Default permissions of deep-link", c143}};
constexpr std::string_view c144[] = {"message"};
constexpr std::string_view c145[] = {"message"};
constexpr std::string_view c146[] = {"message"};
constexpr std::string_view c147[] = {"open"};
constexpr std::string_view c148[] = {"save"};
constexpr Permission p_dialog[] = {
    {"allow-ask", c144, {}},
    {"allow-confirm", c145, {}},
    {"allow-message", c146, {}},
    {"allow-open", c147, {}},
    {"allow-save", c148, {}},
};
constexpr std::string_view c149[] = {"allow-open", "allow-save", "allow-ask", "allow-confirm", "allow-message"};
constexpr PermissionSet s_dialog[] = {{"default", "Default permissions of dialog", c149}};
constexpr std::string_view c150[] = {"exists"};
constexpr std::string_view c151[] = {"mkdir"};
constexpr std::string_view c152[] = {"read_dir"};
constexpr std::string_view c153[] = {"read_file"};
constexpr std::string_view c154[] = {"read_text_file"};
constexpr std::string_view c155[] = {"read_text_file_lines"};
constexpr std::string_view c156[] = {"read_text_file_lines_next"};
constexpr std::string_view c157[] = {"write_text_file"};
constexpr std::string_view c158[] = {"mkdir", "scope-app-index"};
constexpr std::string_view c159[] = {"read_dir", "scope-app-recursive"};
constexpr Permission p_fs[] = {
    {"allow-exists", c150, {}},
    {"allow-mkdir", c151, {}},
    {"allow-read-dir", c152, {}},
    {"allow-read-file", c153, {}},
    {"allow-read-text-file", c154, {}},
    {"allow-read-text-file-lines", c155, {}},
    {"allow-read-text-file-lines-next", c156, {}},
    {"allow-write-text-file", c157, {}},
    {"create-app-specific-dirs", c158, {}},
    {"read-app-specific-dirs-recursive", c159, {}},
};
constexpr std::string_view c160[] = {"allow-exists", "allow-mkdir", "allow-read-dir", "allow-read-file", "allow-read-text-file", "allow-read-text-file-lines", "allow-read-text-file-lines-next", "create-app-specific-dirs", "read-app-specific-dirs-recursive"};
constexpr PermissionSet s_fs[] = {{"default", "Default permissions of fs", c160}};
constexpr std::string_view c161[] = {"batch"};
constexpr std::string_view c162[] = {"cancel"};
constexpr std::string_view c163[] = {"check_permissions"};
constexpr std::string_view c164[] = {"create_channel"};
constexpr std::string_view c165[] = {"delete_channel"};
constexpr std::string_view c166[] = {"get_active"};
constexpr std::string_view c167[] = {"get_pending"};
constexpr std::string_view c168[] = {"is_permission_granted"};
constexpr std::string_view c169[] = {"list_channels"};
constexpr std::string_view c170[] = {"notify"};
constexpr std::string_view c171[] = {"permission_state"};
constexpr std::string_view c172[] = {"register_action_types"};
constexpr std::string_view c173[] = {"register_listener"};
constexpr std::string_view c174[] = {"remove_active"};
constexpr std::string_view c175[] = {"request_permission"};
constexpr std::string_view c176[] = {"show"};
constexpr Permission p_notification[] = {
    {"allow-batch", c161, {}},
    {"allow-cancel", c162, {}},
    {"allow-check-permissions", c163, {}},
    {"allow-create-channel", c164, {}},
    {"allow-delete-channel", c165, {}},
    {"allow-get-active", c166, {}},
    {"allow-get-pending", c167, {}},
    {"allow-is-permission-granted", c168, {}},
    {"allow-list-channels", c169, {}},
    {"allow-notify", c170, {}},
    {"allow-permission-state", c171, {}},
    {"allow-register-action-types", c172, {}},
    {"allow-register-listener", c173, {}},
    {"allow-remove-active", c174, {}},
    {"allow-request-permission", c175, {}},
    {"allow-show", c176, {}},
};
constexpr std::string_view c177[] = {"allow-batch", "allow-cancel", "allow-check-permissions", "allow-create-channel", "allow-delete-channel", "allow-get-active", "allow-get-pending", "allow-is-permission-granted", "allow-list-channels", "allow-notify", "allow-permission-state", "allow-register-action-types", "allow-register-listener", "allow-remove-active", "allow-request-permission", "allow-show"};
constexpr PermissionSet s_notification[] = {{"default", "Default permissions of notification", c177}};
constexpr std::string_view c178[] = {"exit"};
constexpr std::string_view c179[] = {"restart"};
constexpr Permission p_process[] = {
    {"allow-exit", c178, {}},
    {"allow-restart", c179, {}},
};
constexpr std::string_view c180[] = {"allow-exit", "allow-restart"};
constexpr PermissionSet s_process[] = {{"default", "Default permissions of process", c180}};
constexpr std::string_view c181[] = {"open"};
constexpr Permission p_shell[] = {
    {"allow-open", c181, {}},
};
constexpr std::string_view c182[] = {"allow-open"};
constexpr PermissionSet s_shell[] = {{"default", "Default permissions of shell", c182}};
constexpr std::string_view c183[] = {"check"};
constexpr std::string_view c184[] = {"download"};
constexpr std::string_view c185[] = {"download_and_install"};
constexpr std::string_view c186[] = {"install"};
constexpr Permission p_updater[] = {
    {"allow-check", c183, {}},
    {"allow-download", c184, {}},
    {"allow-download-and-install", c185, {}},
    {"allow-install", c186, {}},
};
constexpr std::string_view c187[] = {"allow-check", "allow-download", "allow-download-and-install", "allow-install"};
constexpr PermissionSet s_updater[] = {{"default", "Default permissions of updater", c187}};
constexpr std::string_view c188[] = {"filename"};
constexpr std::string_view c189[] = {"restore_state"};
constexpr std::string_view c190[] = {"save_window_state"};
constexpr Permission p_window_state[] = {
    {"allow-filename", c188, {}},
    {"allow-restore-state", c189, {}},
    {"allow-save-window-state", c190, {}},
};
constexpr std::string_view c191[] = {"allow-filename", "allow-restore-state", "allow-save-window-state"};
constexpr PermissionSet s_window_state[] = {{"default", "Default permissions of window-state", c191}};

constexpr CatalogueEntry entries[] = {
    {"__app-acl__", nullptr, std::span(p_own).first(28), s_own},
    {"autostart", &s_autostart[0], std::span(p_autostart).first(3), s_autostart},
    {"core", &s_core[0], std::span(p_core).first(0), s_core},
    {"core:app", &s_core_app[0], std::span(p_core_app).first(8), s_core_app},
    {"core:event", &s_core_event[0], std::span(p_core_event).first(4), s_core_event},
    {"core:image", &s_core_image[0], std::span(p_core_image).first(5), s_core_image},
    {"core:menu", &s_core_menu[0], std::span(p_core_menu).first(22), s_core_menu},
    {"core:path", &s_core_path[0], std::span(p_core_path).first(8), s_core_path},
    {"core:resources", &s_core_resources[0], std::span(p_core_resources).first(1), s_core_resources},
    {"core:tray", &s_core_tray[0], std::span(p_core_tray).first(12), s_core_tray},
    {"core:webview", &s_core_webview[0], std::span(p_core_webview).first(4), s_core_webview},
    {"core:window", &s_core_window[0], std::span(p_core_window).first(34), s_core_window},
    {"deep-link", &s_deep_link[0], std::span(p_deep_link).first(1), s_deep_link},
    {"dialog", &s_dialog[0], std::span(p_dialog).first(5), s_dialog},
    {"fs", &s_fs[0], std::span(p_fs).first(10), s_fs},
    {"notification", &s_notification[0], std::span(p_notification).first(16), s_notification},
    {"process", &s_process[0], std::span(p_process).first(2), s_process},
    {"shell", &s_shell[0], std::span(p_shell).first(1), s_shell},
    {"updater", &s_updater[0], std::span(p_updater).first(4), s_updater},
    {"window-state", &s_window_state[0], std::span(p_window_state).first(3), s_window_state},
};

} // namespace

std::span<const CatalogueEntry> permission_catalogue() { return entries; }

const CatalogueEntry* find_catalogue_entry(std::string_view key) {
    for (const auto& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

const Permission* find_permission(const CatalogueEntry& entry, std::string_view identifier) {
    for (const auto& p : entry.permissions)
        if (p.identifier == identifier) return &p;
    return nullptr;
}

} // namespace manifest
// clang-format on
