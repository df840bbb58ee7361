/*
 * Plain data types for the application configuration, each with default member values and
 * memberwise equality. AgentConfig gathers the product fields, the app, build and bundle sections,
 * and the plugin settings. AppSection holds the window list and the security settings.
 * window_entry_options turns each WindowEntry into its JSON options.
 */
#pragma once
// The application's configuration: product, windows, security, content addresses, packaging
// and the plugins' settings.

#include "platform/base/json.hpp"
#include "platform/url/url.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// What a window shows: a path of the application's own content, or an external address.
struct WindowUrl {
    // app means value is a path within the application's content, and external means it is a full
    // address; the default shows index.html from the application.
    enum class Kind { app, external };
    Kind kind = Kind::app;
    std::string value = "index.html";
    bool operator==(const WindowUrl&) const = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    // Alpha defaults to 255, so a colour with only red, green and blue set is opaque.
    std::uint8_t alpha = 255;
    bool operator==(const Color&) const = default;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
    bool operator==(const WindowEffects&) const = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { standard, fluent_overlay };

// The options of one window, in the order of their configuration keys (see
// window_entry_options for the keys). Absent options are empty optionals.
struct WindowEntry {
    // The defaults describe one window labelled main, 800 by 600, that is created, resizable,
    // visible and decorated.
    std::string label = "main";
    bool create = true;
    WindowUrl url;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    // An empty x or y is written as null in the JSON options rather than as 0.
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<bool> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    // Not optional: a title bar style is always written, visible by default.
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<url::Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Color> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    // standard is written as "default" in the JSON options.
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
    // Defaulted equality compares every field, so two entries that differ only in whether an
    // optional is present are unequal.
    bool operator==(const WindowEntry&) const = default;
};

// The 57 options by configuration key, in order; an absent option is null.
Json window_entry_options(const WindowEntry& entry);

struct AssetProtocolConfig {
    bool enable = false;
    std::vector<std::string> scope;
    bool operator==(const AssetProtocolConfig&) const = default;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    AssetProtocolConfig asset_protocol;
    // The plain pattern: no isolation page between the page and the application.
    std::optional<std::string> isolation_dir;
    // An absent list and an empty list are distinct values and compare unequal.
    std::optional<std::vector<std::string>> capabilities;
    std::optional<Json> headers;
    bool operator==(const SecurityConfig&) const = default;
};

struct TrayIconConfig {
    std::string icon_path;
    std::optional<std::string> tooltip;
    bool operator==(const TrayIconConfig&) const = default;
};

struct AppSection {
    // Windows keep their order, and equality compares them element by element.
    std::vector<WindowEntry> windows;
    SecurityConfig security;
    std::optional<TrayIconConfig> tray_icon;
    bool macos_private_api = false;
    bool with_global_object = false;
    bool enable_gtk_app_id = false;
    bool operator==(const AppSection&) const = default;
};

struct BuildSection {
    std::optional<std::string> runner;
    std::optional<url::Url> dev_url;
    std::optional<url::Url> production_url;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::optional<std::vector<std::string>> features;
    bool remove_unused_commands = false;
    std::vector<std::string> additional_watch_folders;
    bool operator==(const BuildSection&) const = default;
};

struct BundleSection {
    std::vector<std::string> icons;
    bool operator==(const BundleSection&) const = default;
};

// Settings by plugin name; a hash table, so its iteration order is not fixed.
using PluginSettings = std::unordered_map<std::string, Json>;

struct AgentConfig {
    std::optional<std::string> schema;
    std::optional<std::string> product_name;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> version;
    // The only product field that is not optional; it defaults to the empty string.
    std::string identifier;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    // Defaulted equality on the hash table compares contents, so iteration order does not affect
    // whether two configurations are equal.
    PluginSettings plugins;
    bool operator==(const AgentConfig&) const = default;
};

}  // namespace platform
