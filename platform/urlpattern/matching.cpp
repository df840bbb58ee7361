// Compiled components: their ICU regular expressions, the shortcuts that decide a test without
// one, and matching.

#include "platform/urlpattern/url_pattern.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <mutex>

#include "platform/base/fatal.hpp"

#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace url_pattern_internal {

// A component's regular expression. Components that test() decides by a shortcut compile it
// only when exec() first needs it: their expression is escaped text or ".*" and cannot fail.
class ComponentRegex {
  public:
    ComponentRegex(std::string source, bool ignore_case)
        : source_(std::move(source)), ignore_case_(ignore_case) {}

    const std::string& source() const { return source_; }

    Result<void> compile_now() {
        std::call_once(once_, [this] { compile(); });
        if (!error_.empty()) return fail("invalid regular expression /" + source_ + "/: " + error_);
        return {};
    }

    const icu::RegexPattern& get() {
        std::call_once(once_, [this] { compile(); });
        if (!error_.empty()) fatal("URL pattern regular expression /" + source_ + "/ failed");
        return *pattern_;
    }

  private:
    void compile() {
        auto icu_source = to_icu_syntax(source_, ignore_case_);
        if (!icu_source) {
            error_ = icu_source.error();
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*icu_source), 0,
                                                  where, status));
        if (U_FAILURE(status)) error_ = u_errorName(status);
    }

    std::string source_;
    bool ignore_case_;
    std::once_flag once_;
    std::string error_;
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Equal expressions share one compiled form (the page permissions compile the same few texts
// hundreds of times at start-up). The table is bounded so that arbitrary patterns cannot grow it
// without limit; past the bound each component keeps its own.
std::shared_ptr<ComponentRegex> shared_regex(std::string source, bool ignore_case) {
    constexpr std::size_t max_entries = 256;
    static std::mutex mutex;
    static std::map<std::pair<std::string, bool>, std::shared_ptr<ComponentRegex>> table;
    std::lock_guard lock(mutex);
    auto key = std::make_pair(source, ignore_case);
    if (auto it = table.find(key); it != table.end()) return it->second;
    auto regex = std::make_shared<ComponentRegex>(std::move(source), ignore_case);
    if (table.size() < max_entries) table.emplace(std::move(key), regex);
    return regex;
}

bool has_line_terminator(std::string_view s) {
    // "." excludes LF, CR, U+2028 and U+2029 (E2 80 A8 / E2 80 A9).
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') return true;
        if (s[i] == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
            (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            return true;
        }
    }
    return false;
}

Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const Options& options) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) return fail(parts.error());
    Component c;
    c.regex = shared_regex(generate_regexp(*parts, options, c.names, c.empty_is_undefined),
                           options.ignore_case);
    c.pattern = generate_pattern_string(*parts, options);
    for (const Part& p : *parts) {
        if (p.type == PartType::regexp) c.has_regexp_groups = true;
    }
    if (parts->size() == 1 && (*parts)[0].type == PartType::full_wildcard &&
        (*parts)[0].modifier == Modifier::none && (*parts)[0].prefix.empty() &&
        (*parts)[0].suffix.empty()) {
        c.shortcut = Shortcut::any;
    } else if (!options.ignore_case &&
               (parts->empty() || (parts->size() == 1 && (*parts)[0].type == PartType::fixed_text &&
                                   (*parts)[0].modifier == Modifier::none))) {
        c.shortcut = Shortcut::exact;
        if (!parts->empty()) c.exact = (*parts)[0].value;
    }
    if (c.shortcut == Shortcut::none) {
        if (auto r = c.regex->compile_now(); !r) return fail(r.error());
    }
    return c;
}

bool regex_matches(const Component& c, const std::string& input,
                   UrlPatternComponentResult* result) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(c.regex->get().matcher(text, status));
    if (U_FAILURE(status)) fatal(std::string("regex matcher: ") + u_errorName(status));
    // Written expressions can still backtrack without bound (nested repetitions, or many
    // wildcards with fixed text between them); the engine gives up after kMatchSteps steps of
    // about 10,000 operations each, or kBacktrackBytes of backtracking state, and that counts as
    // no match.
    constexpr int32_t kMatchSteps = 50;
    constexpr int32_t kBacktrackBytes = 4 << 20;
    m->setTimeLimit(kMatchSteps, status);
    m->setStackLimit(kBacktrackBytes, status);
    if (U_FAILURE(status)) fatal(std::string("regex matcher limits: ") + u_errorName(status));
    const bool matched = m->matches(status);
    if (U_FAILURE(status) || !matched) return false;
    if (result) {
        result->input = input;
        result->groups.clear();
        const int32_t count = m->groupCount();
        for (int32_t i = 1; i <= count && static_cast<std::size_t>(i) <= c.names.size(); ++i) {
            std::optional<std::string> value;
            const auto index = static_cast<std::size_t>(i - 1);
            if (m->start(i, status) >= 0 && U_SUCCESS(status) &&
                !(c.empty_is_undefined[index] && m->start(i, status) == m->end(i, status))) {
                std::string utf8;
                m->group(i, status).toUTF8String(utf8);
                value = std::move(utf8);
            }
            result->groups.emplace_back(c.names[static_cast<std::size_t>(i - 1)], std::move(value));
        }
    }
    return true;
}

bool component_test(const Component& c, const std::string& input) {
    switch (c.shortcut) {
        case Shortcut::any:
            return !has_line_terminator(input);
        case Shortcut::exact:
            return input == c.exact;
        case Shortcut::none:
            break;
    }
    return regex_matches(c, input, nullptr);
}

bool protocol_matches_special_scheme(const Component& protocol) {
    for (std::string_view scheme : special_schemes) {
        if (protocol.shortcut != Shortcut::none) {
            if (component_test(protocol, std::string(scheme))) return true;
            continue;
        }
        if (regex_matches(protocol, std::string(scheme), nullptr)) return true;
    }
    return false;
}

}  // namespace url_pattern_internal

}  // namespace platform
