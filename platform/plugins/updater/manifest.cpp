/*
 * Turns the manifest's JSON text into a Manifest, refusing it at the first member that is missing,
 * of the wrong JSON type or out of range, and orders two semantic versions by precedence.
 * parse_manifest reads the top-level texts, checks the version with parse_semver and hands each
 * platform entry to parse_artifact. compare_versions settles major, minor and patch first, then
 * splits pre-releases into dot parts that compare_identifier ranks one by one.
 */
#include "platform/plugins/updater/manifest.hpp"

#include "platform/base/json.hpp"

#include <vector>

namespace platform::updater {
namespace {

// Splits at every dot and keeps empty parts: "rc.1" gives ["rc", "1"], "a..b" gives ["a", "",
// "b"], and an empty text gives no part at all.
std::vector<std::string_view> dot_parts(std::string_view s) {
    std::vector<std::string_view> parts;
    if (s.empty()) return parts;
    while (true) {
        const auto at = s.find('.');
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

bool all_digits(std::string_view s) {
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    // An empty identifier is not numeric, so it is compared as text.
    return !s.empty();
}

int compare_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a);
    const bool nb = all_digits(b);
    if (na && nb) {
        // No leading zeros (the parser refuses them), so the longer number is the larger.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        // Equal lengths are compared digit by digit, which matches numeric order: "19" against
        // "21" gives -1.
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    if (na != nb) return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    // Two alphanumeric identifiers compare byte by byte in ASCII order, so "Beta" ranks below
    // "alpha".
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// A missing member and a member of another JSON type both fail with the same message, prefixed by
// `where` so that it names the platform entry.
Result<std::string> text_member(const Json& object, const char* key, std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return fail("update manifest: " + std::string(where) + "\"" + key + "\" must be a text");
    }
    return it->get<std::string>();
}

Result<Artifact> parse_artifact(const Json& entry, const std::string& name) {
    const std::string where = "platform \"" + name + "\": ";
    if (!entry.is_object()) return fail("update manifest: " + where + "must be an object");
    Artifact artifact;
    auto url = text_member(entry, "url", where);
    if (!url) return fail(url.error());
    if (!url->starts_with("https://")) {
        return fail("update manifest: " + where + "the package URL must be https");
    }
    artifact.url = std::move(*url);
    auto signature = text_member(entry, "signature", where);
    if (!signature) return fail(signature.error());
    artifact.signature = std::move(*signature);
    auto file_name = text_member(entry, "file_name", where);
    if (!file_name) return fail(file_name.error());
    // The name later becomes a path component of the download folder and an argument of the
    // install helper, so it must pass is_plain_file_name.
    if (!is_plain_file_name(*file_name)) {
        return fail("update manifest: " + where + "\"file_name\" must be a plain file name");
    }
    artifact.file_name = std::move(*file_name);
    // is_number_unsigned refuses negative and fractional numbers, and a size of 0 or one above
    // kMaxPackageBytes (2 GiB) fails too, so later code can divide by the size.
    const auto size = entry.find("size");
    if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxPackageBytes) {
        return fail("update manifest: " + where +
                    "\"size\" must be a whole number of bytes from 1 to 2 GiB");
    }
    artifact.size = size->get<std::uint64_t>();
    return artifact;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view json_text) {
    // Parses without exceptions: invalid text yields a discarded value, which is checked next.
    Json doc = Json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) return fail("update manifest is not valid JSON");
    if (!doc.is_object()) return fail("update manifest must be a JSON object");
    Manifest manifest;
    auto version = text_member(doc, "version", "");
    if (!version) return fail(version.error());
    // The original text is kept beside the parsed form, because the text is what the signed
    // trusted comment must name and what answers report.
    auto semver = parse_semver(*version);
    if (!semver) {
        return fail("update manifest: \"version\" is not a semantic version: " + semver.error());
    }
    manifest.version = std::move(*version);
    manifest.semver = std::move(*semver);
    auto notes = text_member(doc, "notes", "");
    if (!notes) return fail(notes.error());
    manifest.notes = std::move(*notes);
    auto pub_date = text_member(doc, "pub_date", "");
    if (!pub_date) return fail(pub_date.error());
    manifest.pub_date = std::move(*pub_date);
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) {
        return fail("update manifest: \"platforms\" must be an object");
    }
    // Every platform entry must be valid, not just this build's: a single bad entry fails the
    // whole manifest.
    for (const auto& [name, entry] : platforms->items()) {
        auto artifact = parse_artifact(entry, name);
        if (!artifact) return fail(artifact.error());
        manifest.platforms.emplace(name, std::move(*artifact));
    }
    return manifest;
}

// Chosen at compile time from the target architecture, and any other architecture gets
// "linux-unknown".
std::string_view current_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

int compare_versions(const SemVer& a, const SemVer& b) {
    // Major, minor and patch decide first, and build metadata is never read.
    if (int c = compare_numbers(a.major, b.major)) return c;
    if (int c = compare_numbers(a.minor, b.minor)) return c;
    if (int c = compare_numbers(a.patch, b.patch)) return c;
    // Identifiers are compared only when both versions have a pre-release: 1.0.0 against
    // 1.0.0-rc.1 gives 1, and two releases give 0.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // A release ranks above its pre-releases.
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
    }
    const auto pa = dot_parts(a.pre_release);
    const auto pb = dot_parts(b.pre_release);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        if (int c = compare_identifier(pa[i], pb[i])) return c;
    }
    // When all shared identifiers are equal, the longer list ranks higher, so 1.0.0-alpha ranks
    // below 1.0.0-alpha.1.
    return compare_numbers(pa.size(), pb.size());
}

}  // namespace platform::updater
