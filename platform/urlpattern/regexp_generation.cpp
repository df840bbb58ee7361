// Escaping, and the generation of a component's regular expression and pattern string from its
// parts.

#include "platform/urlpattern/url_pattern.hpp"

#include <utility>

#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace url_pattern_internal {

// Puts a backslash before each character that is special in a regular expression, including '/',
// and copies every other character as is, so "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        switch (c) {
            case '.':
            case '+':
            case '*':
            case '?':
            case '^':
            case '$':
            case '{':
            case '}':
            case '(':
            case ')':
            case '[':
            case ']':
            case '|':
            case '/':
            case '\\':
                out.push_back('\\');
                break;
            default:
                break;
        }
        out.push_back(c);
    }
    return out;
}

// Escapes only the characters that pattern-string syntax treats as special, so "a:b" becomes
// "a\:b", while '.' and '/' stay unescaped.
std::string escape_pattern_string(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        switch (c) {
            case '+':
            case '*':
            case '?':
            case ':':
            case '{':
            case '}':
            case '(':
            case ')':
            case '\\':
                out.push_back('\\');
                break;
            default:
                break;
        }
        out.push_back(c);
    }
    return out;
}

// Any run of one or more characters that are not the delimiter, matched lazily; with delimiter "/"
// the result is "[^\/]+?".
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Modifier::none gives the empty string, so callers can append the result without testing for it.
std::string_view modifier_string(Modifier m) {
    switch (m) {
        case Modifier::zero_or_more:
            return "*";
        case Modifier::optional:
            return "?";
        case Modifier::one_or_more:
            return "+";
        case Modifier::none:
            break;
    }
    return "";
}

// --- Generation ---------------------------------------------------------------------------

// The expression is the standard's, with equivalent forms in place of the nested repetitions
// that make a backtracking engine exponential:
// - a repeated wildcard without prefix and suffix, "((?:.*)*)" or "((?:[^/]+?)*)", is one
//   repetition, "(.*)" or "([^/]*)" (same strings, same capture);
// - a repeated full wildcard with a prefix or suffix, "P((?:.*)(?:SP(?:.*))*)S", is "P(.*)S":
//   prefixes and suffixes never hold a line terminator, so ".*" already spans them;
// - a full wildcard right after one that always ends in a greedy ".*" can only capture the empty
//   string, so it is "()": the first takes everything the second could.
std::string generate_regexp(const std::vector<Part>& parts, const Options& options,
                            std::vector<std::string>& names,
                            std::vector<bool>& empty_is_undefined) {
    // The anchors make the expression match the whole input; after_greedy_wildcard records whether
    // the expression so far ends in a greedy ".*" with nothing after it that can consume input.
    std::string r = "^";
    bool after_greedy_wildcard = false;
    for (const Part& part : parts) {
        // The flag is read and cleared at once, so each branch must set it again to keep it; only
        // unmodified empty fixed text carries it on, since it adds nothing to the expression.
        const bool previous_greedy = std::exchange(after_greedy_wildcard, false);
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                r += escape_regexp_string(part.value);
                after_greedy_wildcard = previous_greedy && part.value.empty();
            } else {
                // The group makes the modifier apply to the whole text, so "ab" with "?" becomes
                // "(?:ab)?".
                r += "(?:" + escape_regexp_string(part.value) + ")";
                r += modifier_string(part.modifier);
            }
            continue;
        }
        // Each branch below opens one capturing group for the part, which keeps names and
        // empty_is_undefined in step with the groups.
        names.push_back(part.name);
        const bool bare = part.prefix.empty() && part.suffix.empty();
        // ECMAScript leaves a group under "?" undefined when its one iteration would be empty.
        empty_is_undefined.push_back(bare && part.modifier == Modifier::optional);
        const bool repeated =
            part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (part.type == PartType::full_wildcard) {
            if (bare && previous_greedy) {
                // The flag stays set because the empty group consumes nothing, so the earlier ".*"
                // still ends the expression.
                r += "()";
                after_greedy_wildcard = true;
                continue;
            }
            if (bare) {
                r += "(.*)";
                if (part.modifier == Modifier::optional) r += "?";
                // "(.*)?" may be skipped, so only an unmodified or repeated bare full wildcard
                // counts as a trailing greedy ".*".
                after_greedy_wildcard = part.modifier != Modifier::optional;
                continue;
            }
            r += "(?:" + prefix + "(.*)" + suffix + ")";
            // Optional and zero-or-more make the whole prefix/suffix group skippable; otherwise
            // the part ends in a greedy ".*" only when there is no suffix after it.
            if (part.modifier == Modifier::optional || part.modifier == Modifier::zero_or_more) {
                r += "?";
            } else {
                after_greedy_wildcard = part.suffix.empty();
            }
            continue;
        }
        std::string value = part.value;
        if (part.type == PartType::segment_wildcard) value = segment_wildcard_regexp(options);
        // With delimiter "/" the value "[^\/]+?" loses its "?", then its "+" becomes the
        // modifier's "*" or "+", giving "([^\/]*)" or "([^\/]+)".
        if (bare && repeated && part.type == PartType::segment_wildcard) {
            // "[^d]+?" repeated: the same class, repeated greedily.
            value.pop_back();
            value.back() = part.modifier == Modifier::zero_or_more ? '*' : '+';
            r += "(" + value + ")";
            continue;
        }
        if (bare) {
            if (!repeated) {
                r += "(" + value + ")";
                r += modifier_string(part.modifier);
            } else {
                // The capture surrounds the repeated group, so it holds every repetition, not only
                // the last.
                r += "((?:" + value + ")";
                r += modifier_string(part.modifier);
                r += ")";
            }
            continue;
        }
        if (!repeated) {
            r += "(?:" + prefix + "(" + value + ")" + suffix + ")";
            r += modifier_string(part.modifier);
            continue;
        }
        // The first value is followed by repetitions, each preceded by suffix then prefix, and all
        // are captured together; prefix "/" with value "[^\/]+?" gives
        // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))".
        r += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
             suffix + ")";
        // One-or-more needs no modifier because the inner form already requires one value;
        // zero-or-more makes the whole group optional.
        if (part.modifier == Modifier::zero_or_more) r += "?";
    }
    r += "$";
    return r;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
                continue;
            }
            // Braces make the modifier apply to the whole text, so "ab" with "?" is written
            // "{ab}?".
            result += "{" + escape_pattern_string(part.value) + "}";
            result += modifier_string(part.modifier);
            continue;
        }
        // A name that is empty or starts with a digit is not written; such parts are written by
        // their expression or "*" instead.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        // A suffix, or a prefix other than options.prefix, can only be written inside braces.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A named segment wildcard followed directly by text whose first code point could continue
        // a name, such as ":id" then "x", is braced so the text is not read as part of the name;
        // the same holds before a part whose name starts with a digit.
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping = !next->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
            }
        }
        // When the previous text ends with the first character of options.prefix and this part has
        // no prefix, braces keep that character in the text instead of letting it be taken as this
        // part's prefix.
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::fixed_text && !options.prefix.empty() &&
            !previous->value.empty() && previous->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        // A regexp part's value is written unescaped between parentheses.
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            // An unnamed full wildcard is written as "*" unless it follows an unmodified non-text
            // part with no braces and no prefix; only then is full_wildcard_regexp written in
            // parentheses.
            if (!custom_name &&
                (!previous || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(full_wildcard_regexp) + ")";
            }
        }
        // A suffix starting with a name code point is preceded by a backslash so it is not joined
        // to the name; escape_pattern_string does not escape such characters.
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        // The modifier follows the closing brace, so it applies to the prefix, value and suffix
        // together.
        result += modifier_string(part.modifier);
    }
    return result;
}

}  // namespace url_pattern_internal

}  // namespace platform
