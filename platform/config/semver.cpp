/*
 * Parses and prints semantic version strings: major.minor.patch with optional pre-release and
 * build parts. parse_semver first takes the build metadata after the first '+', then the
 * pre-release after the first '-' in what remains, then requires exactly three dotted numbers.
 * semver_text writes the parts back in that order and leaves out empty ones.
 */
#include "platform/config/semver.hpp"

#include <charconv>
#include <vector>

namespace platform {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(separator, start);
        // Every separator yields a piece, so "a..b" gives an empty middle part and a trailing
        // separator gives an empty last part; the identifier checks then reject both.
        parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

Result<std::uint64_t> numeric(std::string_view s, std::string_view what) {
    if (!is_digits(s)) return fail("invalid " + std::string(what) + " number");
    // A lone "0" is allowed; "07" is refused.
    if (s.size() > 1 && s[0] == '0') {
        return fail("leading zero in " + std::string(what) + " number");
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports a value above the 64-bit range, such as "18446744073709551616", as an
    // error, which lands here.
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return fail(std::string(what) + " number out of range");
    }
    return value;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    // The build part is cut off first so that a '-' inside it, as in "1.0.0+build-7", is not taken
    // for a pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        const std::string_view build = core.substr(plus + 1);
        for (const auto part : split(build, '.')) {
            if (!is_identifier(part)) return fail("invalid build metadata");
        }
        version.build = std::string(build);
        core = core.substr(0, plus);
    }
    // find returns the first '-', so later hyphens belong to the pre-release: "1.0.0-rc-1" has
    // pre-release "rc-1".
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = core.substr(dash + 1);
        for (const auto part : split(pre, '.')) {
            if (!is_identifier(part)) return fail("invalid pre-release identifier");
            // Only all-digit identifiers are held to the leading-zero rule: "0a" passes and "01"
            // does not.
            if (is_digits(part) && part.size() > 1 && part[0] == '0') {
                return fail("leading zero in pre-release identifier");
            }
        }
        version.pre_release = std::string(pre);
        core = core.substr(0, dash);
    }
    const auto numbers = split(core, '.');
    // Tracing "1.2.3-rc.1+b.5": the build is "b.5", the pre-release is "rc.1", and the core
    // "1.2.3" splits into three numbers.
    if (numbers.size() != 3) return fail("expected major.minor.patch");
    auto major = numeric(numbers[0], "major");
    if (!major) return fail(major.error());
    auto minor = numeric(numbers[1], "minor");
    if (!minor) return fail(minor.error());
    auto patch = numeric(numbers[2], "patch");
    if (!patch) return fail(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string semver_text(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    // An empty pre-release or build means absent; parsing never stores an empty one, because it
    // rejects empty identifiers.
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace platform
