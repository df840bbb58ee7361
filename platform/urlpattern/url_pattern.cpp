#include "platform/urlpattern/url_pattern.hpp"

namespace platform {

struct UrlPattern::Compiled {
    std::string components[8];
    bool has_regexp_groups = false;
};

Result<UrlPatternInit> parse_constructor_string(std::string_view) { return fail("not built yet"); }
Result<UrlPattern> UrlPattern::create(std::string_view, std::optional<std::string_view>,
                                      UrlPatternOptions) {
    return fail("not built yet");
}
Result<UrlPattern> UrlPattern::create(const UrlPatternInit&, UrlPatternOptions) {
    return fail("not built yet");
}
const std::string& UrlPattern::protocol() const { return compiled_->components[0]; }
const std::string& UrlPattern::username() const { return compiled_->components[1]; }
const std::string& UrlPattern::password() const { return compiled_->components[2]; }
const std::string& UrlPattern::hostname() const { return compiled_->components[3]; }
const std::string& UrlPattern::port() const { return compiled_->components[4]; }
const std::string& UrlPattern::pathname() const { return compiled_->components[5]; }
const std::string& UrlPattern::search() const { return compiled_->components[6]; }
const std::string& UrlPattern::hash() const { return compiled_->components[7]; }
bool UrlPattern::has_regexp_groups() const { return compiled_->has_regexp_groups; }
bool UrlPattern::test(std::string_view, std::optional<std::string_view>) const { return false; }
bool UrlPattern::test(const url::Url&) const { return false; }
bool UrlPattern::test(const UrlPatternInit&) const { return false; }
std::optional<UrlPatternResult> UrlPattern::exec(std::string_view,
                                                 std::optional<std::string_view>) const {
    return std::nullopt;
}
std::optional<UrlPatternResult> UrlPattern::exec(const url::Url&) const { return std::nullopt; }
std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit&) const {
    return std::nullopt;
}
Result<UrlPattern> compile_remote_pattern(std::string_view) { return fail("not built yet"); }

}  // namespace platform
