#include "config/permissions.hpp"

#include "config/build_settings.hpp"
#include "config/must.hpp"

#include <array>
#include <utility>

namespace agent {
namespace {

using platform::CommandGrant;
using platform::GrantContext;
using platform::kFrameworkVersionCommand;
using platform::PagePermissions;
using platform::PermissionCatalogue;
using platform::RemotePattern;
using platform::ScopeEntries;

struct CommandFamily {
    std::string_view name;
    std::vector<std::string_view> commands;
};

std::vector<CommandFamily> command_families() {
    return {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          kFrameworkVersionCommand, "version"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
          "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "unwatch", "watch"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"restart"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "maximize",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "set_fullscreen",
          "set_position",
          "set_size",
          "start_dragging",
          "theme",
          "title",
          "unmaximize"}},
    };
}

// These two keys carry the standard grant list twice; the outcome is the same as once.
constexpr std::array<std::string_view, 2> kDoubleGrantKeys = {"plugin:window|is_fullscreen",
                                                              "plugin:window|is_maximized"};

constexpr std::array<std::string_view, 2> kWindowPatterns = {"auth-popup-*", "main"};
constexpr std::array<std::string_view, 4> kRemoteSuffixes = {"", "/", "/*", "/**"};

std::vector<platform::LabelPattern> window_patterns() {
    std::vector<platform::LabelPattern> patterns;
    patterns.reserve(kWindowPatterns.size());
    for (const auto text : kWindowPatterns) {
        patterns.push_back(must(platform::compile_label_pattern(text), "window-label pattern"));
    }
    return patterns;
}

}  // namespace

const std::vector<std::string>& allowed_command_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& family : command_families()) {
            for (const auto command : family.commands) {
                out.push_back("plugin:" + std::string(family.name) + "|" + std::string(command));
            }
        }
        return out;
    }();
    return keys;
}

namespace {

using RemotePatterns = std::vector<RemotePattern>;

RemotePatterns read_standard_remote_patterns() {
    RemotePatterns patterns;
    patterns.reserve(kRemoteSuffixes.size());
    for (const auto suffix : kRemoteSuffixes) {
        const std::string text =
            std::string("https://") + build_settings::kAppHost + std::string(suffix);
        patterns.push_back(must(platform::read_remote_pattern(text), "remote URL pattern " + text));
    }
    return patterns;
}

// Each grant gets its own label patterns and its own copy of the remote pattern; the copies
// share the compiled URL pattern, which is immutable. Compiling a URL pattern costs tens of
// microseconds, so the four texts are read once per build rather than once per key.
std::vector<CommandGrant> standard_grants(const RemotePatterns& remote) {
    std::vector<CommandGrant> grants;
    grants.reserve(1 + remote.size());
    grants.push_back(CommandGrant{GrantContext{}, window_patterns(), {}, std::nullopt});
    for (const auto& pattern : remote) {
        grants.push_back(CommandGrant{GrantContext{GrantContext::Kind::remote, pattern},
                                      window_patterns(),
                                      {},
                                      std::nullopt});
    }
    return grants;
}

}  // namespace

std::vector<CommandGrant> standard_grants() {
    return standard_grants(read_standard_remote_patterns());
}

PagePermissions build_page_permissions(PermissionCatalogue catalogue) {
    PagePermissions permissions;
    permissions.catalogue = std::move(catalogue);
    const RemotePatterns remote = read_standard_remote_patterns();
    for (const auto& key : allowed_command_keys()) {
        std::vector<CommandGrant> grants = standard_grants(remote);
        for (const auto twice : kDoubleGrantKeys) {
            if (key == twice) {
                auto again = standard_grants(remote);
                grants.insert(grants.end(), std::make_move_iterator(again.begin()),
                              std::make_move_iterator(again.end()));
            }
        }
        permissions.allowed_commands.insert_or_assign(key, std::move(grants));
    }
    ScopeEntries fs;
    fs.allow.push_back(platform::Json{{"path", "$HOME"}});
    fs.allow.push_back(platform::Json{{"path", "$HOME/**"}});
    permissions.global_scopes.insert_or_assign("fs", std::move(fs));
    permissions.app_command_grants = standard_grants(remote);
    return permissions;
}

}  // namespace agent
