#pragma once
// Fixed facts about the system, handed to every page by the page script as the frozen object
// window.__agentOsFacts. The plugin offers no command. The host name is left out: it is not a
// fact a page needs and it names the machine.

#include "platform/base/json.hpp"
#include "platform/plugin/plugin.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform::plugins {

inline constexpr std::string_view kOsFactsGlobal = "__agentOsFacts";

// A POSIX locale name ("de_AT.UTF-8@euro") as a BCP 47 tag ("de-AT"); none for "C", "POSIX"
// and names that do not start with a language.
std::optional<std::string> bcp47_from_posix_locale(std::string_view name);

// {"platform", "family", "os_type", "arch", "version", "locale", "exe_extension", "eol"}, from
// uname and the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty.
Json os_facts();

class OsPlugin final : public Plugin {
  public:
    OsPlugin();
    std::string_view name() const override { return "os"; }
    std::string page_script() const override;
    bool handle(std::string_view command, PageCall& call) override;

  private:
    Json facts_;
};

}  // namespace platform::plugins
