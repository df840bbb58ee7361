#pragma once
// The page's "plugin:shell|open" {"path": address}: hands an address to the desktop's default
// handler (xdg-open) when the whole address matches the configured pattern. The handler gets
// the address as its one argument, through posix_spawn: no shell sees it.

#include "platform/base/json.hpp"
#include "platform/plugin/plugin.hpp"

#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace platform::plugins {

// The pattern that "open": true stands for. \w is [A-Za-z0-9_].
inline constexpr std::string_view kDefaultOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Which addresses the "open" setting admits: true the default pattern, a text its own pattern,
// false or no setting none. A pattern must match the whole address, from its first byte to its
// last, with ECMAScript meanings: "." is any code point but a line terminator (LF, CR, U+2028,
// U+2029). The default pattern is matched by hand, so an address of any length is judged in
// one pass; std::regex recurses once per character, so a pattern of the setting's own is tried
// only on addresses of up to kMaxPatternInput bytes and refuses longer ones.
// Fails for a pattern that does not compile or a setting of another type.
class OpenPolicy {
  public:
    static Result<OpenPolicy> from_settings(const Json& shell_settings);
    bool admits(std::string_view address) const;

  private:
    enum class Kind { none, standard, custom };
    Kind kind_ = Kind::none;
    std::optional<std::regex> pattern_;
};

inline constexpr std::size_t kMaxPatternInput = 4096;

// The default pattern, matched by hand.
bool matches_default_open_pattern(std::string_view address);

// The first executable named `program` in the folders of $PATH; none when there is none.
std::optional<std::string> find_on_path(std::string_view program);

class ShellPlugin final : public Plugin {
  public:
    // `shell_settings` is the configuration's "shell" entry (null when there is none);
    // `handler` the program that opens addresses, xdg-open from $PATH when none.
    explicit ShellPlugin(Json shell_settings, std::optional<std::string> handler = std::nullopt);
    std::string_view name() const override { return "shell"; }
    Result<void> setup(const AppHandle& app) override;
    std::string page_script() const override;
    bool handle(std::string_view command, PageCall& call) override;

  private:
    Json settings_;
    std::optional<OpenPolicy> policy_;
    std::optional<std::string> handler_;
};

inline constexpr std::string_view kAddressNotAllowed = "the address is not allowed to be opened";

}  // namespace platform::plugins
