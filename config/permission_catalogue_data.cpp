// Contents of the delivered catalogue. The regular families (command rule pairs, per-folder
// scope rules and groups) are generated from compact tables; the irregular rules are data.
// Lists are written as space-separated words to keep the tables readable.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/permissions.hpp"

namespace agent {
namespace {

using platform::Json;
using platform::kFrameworkVersionCommand;
using platform::PermissionCatalogue;
using platform::PermissionGroup;
using platform::PermissionManifest;
using platform::PermissionRule;
using Words = std::vector<std::string>;

Words words(std::string_view text) {
    Words out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        if (end > pos) out.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string hyphenated(std::string_view command) {
    std::string out(command);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

PermissionGroup group(std::string identifier, std::string_view members) {
    return PermissionGroup{std::move(identifier), "", words(members)};
}

PermissionRule rule(std::string identifier, Words allow = {}, Words deny = {}) {
    PermissionRule r;
    r.identifier = std::move(identifier);
    r.commands_allow = std::move(allow);
    r.commands_deny = std::move(deny);
    return r;
}

void add_rule(PermissionManifest& manifest, PermissionRule r) {
    std::string key = r.identifier;
    enter_rule(manifest.permissions, std::move(key), std::move(r));
}

// An allow rule that carries more than its own command.
struct WiderAllow {
    std::string_view command;
    std::string_view allows;
};

// "allow-<c>" allows exactly command c, "deny-<c>" denies exactly c, with '_' written as '-'.
void add_command_pairs(PermissionManifest& manifest, std::string_view commands,
                       std::initializer_list<WiderAllow> wider = {}) {
    const Words list = words(commands);
    for (const std::string& c : list) {
        Words allowed{c};
        for (const WiderAllow& w : wider) {
            if (w.command == c) allowed = words(w.allows);
        }
        add_rule(manifest, rule("allow-" + hyphenated(c), std::move(allowed)));
    }
    for (const std::string& c : list) add_rule(manifest, rule("deny-" + hyphenated(c), {}, {c}));
}

PermissionManifest pair_manifest(std::string_view commands, std::string_view defaults) {
    PermissionManifest manifest;
    manifest.default_group = group("default", defaults);
    add_command_pairs(manifest, commands);
    return manifest;
}

PermissionManifest core_manifest() {
    PermissionManifest manifest;
    manifest.default_group =
        group("default",
              "core:path:default core:event:default core:window:default core:webview:default "
              "core:app:default core:image:default core:resources:default core:menu:default "
              "core:tray:default");
    return manifest;
}

PermissionManifest app_manifest() {
    const std::string version = std::string(kFrameworkVersionCommand);
    return pair_manifest(
        "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers "
        "identifier name register_listener remove_data_store remove_listener set_app_theme "
        "set_dock_visibility " +
            version + " version",
        "allow-version allow-name allow-" + hyphenated(version) +
            " allow-identifier allow-bundle-type allow-register-listener allow-remove-listener");
}

PermissionManifest menu_manifest() {
    return pair_manifest(
        "append create_default get insert is_checked is_enabled items new popup prepend remove "
        "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
        "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
        "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at "
        "allow-items allow-get allow-popup allow-create-default allow-set-as-app-menu "
        "allow-set-as-window-menu allow-text allow-set-text allow-is-enabled allow-set-enabled "
        "allow-set-accelerator allow-set-as-windows-menu-for-nsapp "
        "allow-set-as-help-menu-for-nsapp allow-is-checked allow-set-checked allow-set-icon");
}

PermissionManifest tray_manifest() {
    return pair_manifest(
        "get_by_id new remove_by_id set_icon set_icon_as_template set_menu "
        "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
        "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu "
        "allow-set-tooltip allow-set-title allow-set-visible allow-set-temp-dir-path "
        "allow-set-icon-as-template allow-set-show-menu-on-left-click");
}

PermissionManifest webview_manifest() {
    return pair_manifest(
        "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
        "internal_toggle_devtools print reparent set_webview_auto_resize "
        "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
        "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
        "allow-get-all-webviews allow-webview-position allow-webview-size "
        "allow-internal-toggle-devtools");
}

PermissionManifest window_manifest() {
    return pair_manifest(
        "available_monitors center close create current_monitor cursor_position destroy "
        "get_all_windows hide inner_position inner_size internal_toggle_maximize "
        "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
        "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
        "maximize minimize monitor_from_point outer_position outer_size primary_monitor "
        "request_user_attention scale_factor set_always_on_bottom set_always_on_top "
        "set_background_color set_badge_count set_badge_label set_closable "
        "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
        "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
        "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable "
        "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar "
        "set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints "
        "set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces "
        "show start_dragging start_resize_dragging theme title toggle_maximize unmaximize "
        "unminimize",
        "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
        "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized "
        "allow-is-maximized allow-is-focused allow-is-decorated allow-is-resizable "
        "allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
        "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
        "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
        "allow-is-always-on-top allow-internal-toggle-maximize");
}

// --- file system -------------------------------------------------------------------------

struct DirectoryStem {
    std::string_view stem;
    std::string_view variables;  // in stored order; app gathers the five application folders
};

constexpr DirectoryStem kDirectoryStems[] = {
    {"app", "$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG"},
    {"appcache", "$APPCACHE"},
    {"appconfig", "$APPCONFIG"},
    {"appdata", "$APPDATA"},
    {"applocaldata", "$APPLOCALDATA"},
    {"applog", "$APPLOG"},
    {"audio", "$AUDIO"},
    {"cache", "$CACHE"},
    {"config", "$CONFIG"},
    {"data", "$DATA"},
    {"desktop", "$DESKTOP"},
    {"document", "$DOCUMENT"},
    {"download", "$DOWNLOAD"},
    {"exe", "$EXE"},
    {"font", "$FONT"},
    {"home", "$HOME"},
    {"localdata", "$LOCALDATA"},
    {"log", "$LOG"},
    {"picture", "$PICTURE"},
    {"public", "$PUBLIC"},
    {"resource", "$RESOURCE"},
    {"runtime", "$RUNTIME"},
    {"temp", "$TEMP"},
    {"template", "$TEMPLATE"},
    {"video", "$VIDEO"},
};

// Variable by variable: V alone, then V with `ending` when one is given.
std::vector<Json> scope_entries(std::string_view variables, std::string_view ending) {
    std::vector<Json> entries;
    for (const std::string& v : words(variables)) {
        entries.push_back(Json{{"path", v}});
        if (!ending.empty()) entries.push_back(Json{{"path", v + std::string(ending)}});
    }
    return entries;
}

PermissionRule scope_rule(std::string identifier, std::vector<Json> entries) {
    PermissionRule r = rule(std::move(identifier));
    r.scope_allow = std::move(entries);
    return r;
}

void add_fs_rules(PermissionManifest& manifest) {
    add_command_pairs(
        manifest,
        "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file "
        "read_text_file read_text_file_lines read_text_file_lines_next remove rename seek size "
        "stat truncate unwatch watch write write_file write_text_file",
        {{"read_text_file_lines", "read_text_file_lines read_text_file_lines_next"},
         {"write_file", "write_file open write"}});

    add_rule(manifest, rule("scope"));  // no scope_allow at all, not an empty one
    for (const DirectoryStem& d : kDirectoryStems) {
        const std::string base = "scope-" + std::string(d.stem);
        add_rule(manifest, scope_rule(base, scope_entries(d.variables, "/*")));
        add_rule(manifest, scope_rule(base + "-index", scope_entries(d.variables, "")));
        add_rule(manifest, scope_rule(base + "-recursive", scope_entries(d.variables, "/**")));
    }

    // The last words of the two app-specific bundles are scope rule identifiers; they are
    // stored among the commands as they are.
    struct Bundle {
        const char* identifier;
        std::string_view commands;
    };
    const Bundle bundles[] = {
        {"create-app-specific-dirs", "mkdir scope-app-index"},
        {"read-all",
         "read_dir read_file read open read_text_file read_text_file_lines "
         "read_text_file_lines_next seek stat lstat fstat exists watch unwatch"},
        {"read-app-specific-dirs-recursive",
         "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists "
         "scope-app-recursive"},
        {"read-dirs", "read_dir stat lstat fstat exists"},
        {"read-files",
         "read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek "
         "stat lstat fstat exists"},
        {"read-meta", "read_dir stat lstat fstat exists size"},
        {"write-all",
         "mkdir create copy_file remove rename truncate ftruncate write write_file "
         "write_text_file"},
        {"write-files",
         "create copy_file remove rename truncate ftruncate write write_file write_text_file"},
    };
    for (const Bundle& b : bundles) add_rule(manifest, rule(b.identifier, words(b.commands)));

    add_rule(manifest, rule("deny-webview-data-linux"));
    add_rule(manifest, rule("deny-webview-data-windows"));
}

void add_fs_groups(PermissionManifest& manifest) {
    struct Kind {
        std::string_view suffix;
        std::string_view bundle;
        std::string_view scope_form;
    };
    // Only the non-recursive meta group takes the index scope.
    static constexpr Kind kKinds[] = {
        {"-meta", "read-meta", "-index"}, {"-meta-recursive", "read-meta", "-recursive"},
        {"-read", "read-all", ""},        {"-read-recursive", "read-all", "-recursive"},
        {"-write", "write-all", ""},      {"-write-recursive", "write-all", "-recursive"},
    };
    for (const DirectoryStem& d : kDirectoryStems) {
        for (const Kind& k : kKinds) {
            std::string id = "allow-" + std::string(d.stem) + std::string(k.suffix);
            PermissionGroup g{id,
                              "",
                              {std::string(k.bundle),
                               "scope-" + std::string(d.stem) + std::string(k.scope_form)}};
            enter_group(manifest.groups, std::move(id), std::move(g));
        }
    }
    enter_group(manifest.groups, "deny-default",
                group("deny-default", "deny-webview-data-linux deny-webview-data-windows"));
}

PermissionManifest fs_manifest() {
    PermissionManifest manifest;
    manifest.default_group =
        group("default", "create-app-specific-dirs read-app-specific-dirs-recursive deny-default");
    add_fs_rules(manifest);
    add_fs_groups(manifest);
    return manifest;
}

}  // namespace

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    auto add = [&catalogue](std::string name, PermissionManifest manifest) {
        enter_manifest(catalogue, std::move(name), std::move(manifest));
    };
    add("core", core_manifest());
    add("core:app", app_manifest());
    add("core:event", pair_manifest("emit emit_to listen unlisten",
                                    "allow-listen allow-unlisten allow-emit allow-emit-to"));
    add("core:image",
        pair_manifest("from_bytes from_path new rgba size",
                      "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"));
    add("core:menu", menu_manifest());
    add("core:path",
        pair_manifest("basename dirname extname is_absolute join normalize resolve "
                      "resolve_directory",
                      "allow-resolve-directory allow-resolve allow-normalize allow-join "
                      "allow-dirname allow-extname allow-basename allow-is-absolute"));
    add("core:resources", pair_manifest("close", "allow-close"));
    add("core:tray", tray_manifest());
    add("core:webview", webview_manifest());
    add("core:window", window_manifest());
    add("dialog", pair_manifest("ask confirm message open save",
                                "allow-ask allow-confirm allow-message allow-save allow-open"));
    add("fs", fs_manifest());
    add("log", pair_manifest("log", "allow-log"));
    add("os", pair_manifest("arch exe_extension family hostname locale os_type platform version",
                            "allow-arch allow-exe-extension allow-family allow-locale "
                            "allow-os-type allow-platform allow-version"));
    add("process", pair_manifest("exit restart", "allow-exit allow-restart"));
    add("shell", pair_manifest("execute kill open spawn stdin_write", "allow-open"));
    add("updater",
        pair_manifest("check download download_and_install install",
                      "allow-check allow-download allow-install allow-download-and-install"));
    return catalogue;
}

}  // namespace agent
