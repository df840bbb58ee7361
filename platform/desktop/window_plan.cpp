/*
 * Turns one configured window entry into the specification a desktop builds a window from. The
 * entry's geometry, flags and user agent are copied over as they are. Only the address needs work:
 * an external one is parsed and written back in normalised form, while an in-app path is resolved
 * against the configuration's production content address.
 */
#include "platform/desktop/window_plan.hpp"

#include "platform/url/url.hpp"

namespace platform::desktop {

Result<WindowSpec> window_spec_from_entry(const WindowEntry& entry, const AgentConfig& config) {
    WindowSpec spec;
    spec.label = entry.label;
    spec.title = entry.title;
    spec.x = entry.x;
    spec.y = entry.y;
    spec.width = entry.width;
    spec.height = entry.height;
    spec.resizable = entry.resizable;
    spec.decorations = entry.decorations;
    spec.visible = entry.visible;
    spec.focus = entry.focus;
    spec.center = entry.center;
    spec.maximized = entry.maximized;
    spec.user_agent = entry.user_agent;
    // Parsing and writing back the external address normalises it; an address that does not parse
    // fails the whole entry.
    if (entry.url.kind == WindowUrl::Kind::external) {
        auto url = url::parse_url(entry.url.value);
        if (!url) return fail("the window's address does not parse: " + entry.url.value);
        spec.url = url::href(*url);
        return spec;
    }
    // Every in-app path, the index included, needs the production content address.
    if (!config.build.production_url) return fail("the configuration has no content address");
    const url::Url& base = *config.build.production_url;
    const std::string& path = entry.url.value;
    // The application's index stands for the content address itself, query included.
    if (path.empty() || path == "index.html" || path == "/") {
        spec.url = url::href(base);
        return spec;
    }
    // Any other path is resolved relative to the content address, as a link on that page would be.
    auto url = url::parse_url(path, &base);
    if (!url) return fail("the window's in-app path does not resolve: " + path);
    spec.url = url::href(*url);
    return spec;
}

}  // namespace platform::desktop
