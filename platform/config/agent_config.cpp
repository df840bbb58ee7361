/*
 * Turns one WindowEntry into a JSON object keyed by the camel-case configuration names. Plain
 * values go in as they are, and empty optionals come out as null. Small helpers map the enums to
 * their configuration texts and colours to arrays. optional_json either wraps a present value
 * directly or first passes it through a converter, so optionals nested inside WindowEffects also
 * come out as null when absent.
 */
#include "platform/config/agent_config.hpp"

namespace platform {
namespace {

// Used when the stored type has no direct Json form; the converter runs only when a value is
// present, otherwise the result is null.
template <class T, class F>
Json optional_json(const std::optional<T>& value, F&& to_json) {
    return value ? to_json(*value) : Json(nullptr);
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A colour becomes a four-number array in red, green, blue, alpha order; the default Color gives
// [0, 0, 0, 255].
Json color_json(const Color& c) { return Json::array({c.red, c.green, c.blue, c.alpha}); }

// Only light maps to "light"; every other value, dark included, gives "dark".
const char* theme_text(Theme theme) { return theme == Theme::light ? "light" : "dark"; }

const char* title_bar_style_text(TitleBarStyle style) {
    switch (style) {
        case TitleBarStyle::visible:
            return "visible";
        case TitleBarStyle::transparent:
            return "transparent";
        case TitleBarStyle::overlay:
            return "overlay";
    }
    // Reached only by a value outside the three enumerators, which then reads as "visible".
    return "visible";
}

const char* throttling_text(BackgroundThrottling policy) {
    switch (policy) {
        case BackgroundThrottling::disabled:
            return "disabled";
        case BackgroundThrottling::suspend:
            return "suspend";
        case BackgroundThrottling::throttle:
            return "throttle";
    }
    // Reached only by a value outside the three enumerators, which then reads as "suspend".
    return "suspend";
}

}  // namespace

Json window_entry_options(const WindowEntry& e) {
    Json o = Json::object();
    o["label"] = e.label;
    o["create"] = e.create;
    // Only the text of the URL is written, not its kind, so an app path and an external address
    // with the same text give the same JSON.
    o["url"] = e.url.value;
    o["userAgent"] = optional_json(e.user_agent);
    o["dragDropEnabled"] = e.drag_drop_enabled;
    o["center"] = e.center;
    o["x"] = optional_json(e.x);
    o["y"] = optional_json(e.y);
    o["width"] = e.width;
    o["height"] = e.height;
    o["minWidth"] = optional_json(e.min_width);
    o["minHeight"] = optional_json(e.min_height);
    o["maxWidth"] = optional_json(e.max_width);
    o["maxHeight"] = optional_json(e.max_height);
    o["preventOverflow"] = optional_json(e.prevent_overflow);
    o["resizable"] = e.resizable;
    o["maximizable"] = e.maximizable;
    o["minimizable"] = e.minimizable;
    o["closable"] = e.closable;
    o["title"] = e.title;
    o["fullscreen"] = e.fullscreen;
    o["focus"] = e.focus;
    o["focusable"] = e.focusable;
    o["transparent"] = e.transparent;
    o["maximized"] = e.maximized;
    o["visible"] = e.visible;
    o["decorations"] = e.decorations;
    o["alwaysOnBottom"] = e.always_on_bottom;
    o["alwaysOnTop"] = e.always_on_top;
    o["visibleOnAllWorkspaces"] = e.visible_on_all_workspaces;
    o["contentProtected"] = e.content_protected;
    o["skipTaskbar"] = e.skip_taskbar;
    o["windowClassname"] = optional_json(e.window_classname);
    // An absent theme is null; a present one is "light" or "dark".
    o["theme"] = optional_json(e.theme, [](Theme t) { return Json(theme_text(t)); });
    o["titleBarStyle"] = title_bar_style_text(e.title_bar_style);
    o["trafficLightPosition"] =
        optional_json(e.traffic_light_position, [](const LogicalPosition& p) {
            return Json::array({p.x, p.y});
        });
    o["hiddenTitle"] = e.hidden_title;
    o["acceptFirstMouse"] = e.accept_first_mouse;
    o["tabbingIdentifier"] = optional_json(e.tabbing_identifier);
    o["additionalBrowserArgs"] = optional_json(e.additional_browser_args);
    o["shadow"] = e.shadow;
    o["windowEffects"] = optional_json(e.window_effects, [](const WindowEffects& w) {
        Json j = Json::object();
        j["effects"] = w.effects;
        j["state"] = optional_json(w.state);
        j["radius"] = optional_json(w.radius);
        j["color"] = optional_json(w.color, color_json);
        return j;
    });
    o["incognito"] = e.incognito;
    o["parent"] = optional_json(e.parent);
    o["proxyUrl"] =
        optional_json(e.proxy_url, [](const url::Url& u) { return Json(url::href(u)); });
    o["zoomHotkeysEnabled"] = e.zoom_hotkeys_enabled;
    o["browserExtensionsEnabled"] = e.browser_extensions_enabled;
    o["useHttpsScheme"] = e.use_https_scheme;
    o["devtools"] = optional_json(e.devtools);
    o["backgroundColor"] = optional_json(e.background_color, color_json);
    o["backgroundThrottling"] = optional_json(
        e.background_throttling, [](BackgroundThrottling b) { return Json(throttling_text(b)); });
    o["javascriptDisabled"] = e.javascript_disabled;
    o["allowLinkPreview"] = e.allow_link_preview;
    o["disableInputAccessoryView"] = e.disable_input_accessory_view;
    o["dataDirectory"] = optional_json(e.data_directory);
    o["dataStoreIdentifier"] = optional_json(e.data_store_identifier);
    // The enumerator standard is spelled "default" in the configuration, and fluent_overlay is
    // spelled "fluentOverlay".
    o["scrollBarStyle"] =
        e.scroll_bar_style == ScrollBarStyle::standard ? "default" : "fluentOverlay";
    return o;
}

}  // namespace platform
