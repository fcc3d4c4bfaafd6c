#pragma once
// The configuration compiled into the program: identity, the main window, the page's
// content-security policy, the updater settings and the native operations the page may ask
// for. Nothing here is read from a file or changes at run time.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "core/app_identity.h"
#include "version.h"

namespace talmira::app {

inline constexpr std::string_view kProductName = "Тальмира";
using talmira::kIdentifier;

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    bool visible;
    bool focused;
};
inline constexpr WindowConfig kMainWindow{"main", kProductName, 800, 600, true, true};

// How long the main window stays hidden before its page and web engine are released: long
// enough that closing and reopening it at once finds the page as it was, short enough that
// an app left in the tray soon costs little memory.
inline constexpr std::chrono::milliseconds kPageReleaseDelay = std::chrono::minutes(1);

// The page is served on this scheme and host, so its origin is "talmira://app".
inline constexpr std::string_view kPageScheme = "talmira";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageEntry = "talmira://app/index.html";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' asset: "
    "http://asset.localhost data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

// The updater section, as the JSON text the updater's settings reader takes: the manifest
// endpoint and release key this build was given, the Windows install mode "passive", and
// the rule that a release's signature must name the version it was signed for.
std::string updater_settings_json();

// A certificate authority the updater trusts besides the system's, in PEM: the local server's
// in the self-update round trip's test build, empty in every other build (a package never has
// one).
std::string_view update_test_ca_pem();

// Every native operation the page may ask for, as "plugin:<group>|<op>". The app
// commands are not in it: they are never restricted. An operation listed here but not
// implemented by the shell answers that it is not supported; anything else is refused.
inline constexpr auto kPagePermissions = std::to_array<std::string_view>({
    // events
    "plugin:events|listen",
    "plugin:events|unlisten",
    "plugin:events|emit",
    "plugin:events|emit_to",
    // app
    "plugin:app|name",
    "plugin:app|version",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // path
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    // image
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|new",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|popup",
    "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|is_enabled",
    "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator",
    "plugin:menu|is_checked",
    "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // tray
    "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_menu",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_title",
    "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // resources
    "plugin:resources|close",
    // window: read-only queries, show, hide and the internal maximise toggle
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|is_always_on_top",
    "plugin:window|title",
    "plugin:window|theme",
    "plugin:window|scene_identifier",
    "plugin:window|activity_name",
    "plugin:window|show",
    "plugin:window|hide",
    "plugin:window|internal_toggle_maximize",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // dialog
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:dialog|message",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    // opener: URLs only with the schemes http, https, mailto and tel
    "plugin:opener|open_url",
    "plugin:opener|reveal",
    // notification
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
    "plugin:notification|check_permissions",
    "plugin:notification|notify",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|cancel_all",
    "plugin:notification|get_pending",
    "plugin:notification|get_active",
    "plugin:notification|remove_active",
    "plugin:notification|remove_all_active",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|list_channels",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_listener",
    // updater
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
    // autostart
    "plugin:autostart|enable",
    "plugin:autostart|disable",
    "plugin:autostart|is_enabled",
});

// The URL schemes the link opener hands to the system.
inline constexpr auto kOpenableSchemes =
    std::to_array<std::string_view>({"http", "https", "mailto", "tel"});

}  // namespace talmira::app
