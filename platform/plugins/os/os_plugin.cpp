/*
 * Reads uname and the locale variables once, when the plugin is built, into a JSON object that the
 * page script then installs on window. bcp47_from_posix_locale cuts the codeset and modifier off a
 * locale name, checks the language part and joins any region with a hyphen. handle takes no
 * command, so the facts reach pages only through that script.
 */
#include "platform/plugins/os/os_plugin.hpp"

#include "platform/plugins/common/args.hpp"

#include <sys/utsname.h>
#include <cstdlib>

namespace platform::plugins {

// Example: "de_AT.UTF-8@euro" is cut at '.' to "de_AT", the language "de" passes and the region
// "AT" is added, giving "de-AT". "C" and "POSIX" fail the length check, and "EN_US" fails the
// lowercase check.
std::optional<std::string> bcp47_from_posix_locale(std::string_view name) {
    const auto end = name.find_first_of(".@");
    name = name.substr(0, end);
    const auto underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    if (language.size() < 2 || language.size() > 3) return std::nullopt;
    for (const char c : language) {
        if (c < 'a' || c > 'z') return std::nullopt;
    }
    std::string tag(language);
    if (underscore != std::string_view::npos) {
        const std::string_view region = name.substr(underscore + 1);
        if (!region.empty()) tag.append("-").append(region);
    }
    return tag;
}

Json os_facts() {
    // system starts zeroed, so if uname fills nothing, arch and version come out as empty strings.
    utsname system{};
    ::uname(&system);
    std::optional<std::string> locale;
    // The first variable that is set and not empty decides, even when it gives no tag; the later
    // ones are then not read.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            locale = bcp47_from_posix_locale(value);
            break;
        }
    }
    Json facts = Json::object();
    facts["platform"] = "linux";
    facts["family"] = "unix";
    facts["os_type"] = "linux";
    facts["arch"] = std::string(system.machine);
    facts["version"] = std::string(system.release);
    facts["locale"] = locale ? Json(*locale) : Json(nullptr);
    facts["exe_extension"] = "";
    facts["eol"] = "\n";
    return facts;
}

OsPlugin::OsPlugin() : facts_(os_facts()) {}

// The own-property check lets the script run again without throwing, since the first
// defineProperty leaves the global non-configurable.
std::string OsPlugin::page_script() const {
    const std::string name = js_string(kOsFactsGlobal);
    return "if (!Object.prototype.hasOwnProperty.call(window, " + name +
           ")) Object.defineProperty(window, " + name + ", { value: Object.freeze(" +
           js_literal(facts_) + "), writable: false, configurable: false, enumerable: false });\n";
}

bool OsPlugin::handle(std::string_view, PageCall&) { return false; }

}  // namespace platform::plugins
