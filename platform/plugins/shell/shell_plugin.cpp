/*
 * Decides which addresses the page may open, and opens them. from_settings turns the "shell"
 * settings into an OpenPolicy once, at set-up. admits checks an address against that policy, and
 * handle spawns the handler program with the admitted address as its only argument. The page
 * script catches clicks on target="_blank" links with the web schemes and sends them through the
 * same "open" command, so they pass the same check. A call before set-up is refused, and so is an
 * address that holds a NUL.
 */
#include "platform/plugins/shell/shell_plugin.hpp"

#include "platform/base/os_error.hpp"
#include "platform/plugins/common/args.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::plugins {

Result<OpenPolicy> OpenPolicy::from_settings(const Json& shell_settings) {
    OpenPolicy policy;
    // With no "shell" entry, or with an "open" that is missing or false, the policy stays at none,
    // which admits nothing.
    if (shell_settings.is_null()) return policy;
    if (!shell_settings.is_object()) return fail("shell settings: expected an object");
    const auto open = shell_settings.find("open");
    if (open == shell_settings.end() || *open == Json(false)) return policy;
    if (*open == Json(true)) {
        policy.kind_ = Kind::standard;
        return policy;
    }
    if (!open->is_string()) return fail("shell settings: `open` must be a boolean or a pattern");
    // The user's pattern is wrapped in anchors before it is compiled; admits uses regex_match,
    // which also requires the whole address to match.
    const std::string text = "^" + open->get<std::string>() + "$";
    policy.kind_ = Kind::custom;
    try {
        std::regex pattern;
        // The classic locale keeps \w to ASCII whatever locale the process runs in.
        pattern.imbue(std::locale::classic());
        pattern.assign(text, std::regex::ECMAScript);
        policy.pattern_ = std::move(pattern);
    } catch (const std::regex_error& e) {
        return fail("shell settings: the `open` pattern does not compile: " +
                    std::string(e.what()));
    }
    return policy;
}

namespace {

bool is_word(char c) {
    // Only ASCII letters, digits and "_" count, as \w does under the classic locale; no byte of a
    // multi-byte character ever counts.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the UTF-8 text holds an ECMAScript line terminator.
bool has_line_terminator(std::string_view text) {
    // LF and CR are single bytes; the other two terminators are searched for as their UTF-8 byte
    // sequences.
    if (text.find_first_of("\n\r") != std::string_view::npos) return true;
    return text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ over the whole text: a scheme prefix, a word
// character, then at least one more character, none of them a line terminator. The greedy \w+
// can always give back all but its first character to ".+".
bool matches_default_open_pattern(std::string_view address) {
    std::string_view rest;
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (address.starts_with(prefix)) {
            rest = address.substr(prefix.size());
            break;
        }
    }
    if (rest.size() < 2 || !is_word(rest.front())) return false;
    return !has_line_terminator(rest);
}

bool OpenPolicy::admits(std::string_view address) const {
    switch (kind_) {
        case Kind::none:
            return false;
        case Kind::standard:
            return matches_default_open_pattern(address);
        case Kind::custom:
            // Longer addresses are refused outright, whatever the pattern, to bound the recursion
            // of std::regex.
            if (address.size() > kMaxPatternInput) return false;
            // regex_match holds only when the pattern spans the whole text.
            return std::regex_match(address.begin(), address.end(), *pattern_);
    }
    // Reached only for a value outside the enumeration.
    return false;
}

std::optional<std::string> find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view folders = path;
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
        // Empty and relative entries of $PATH are skipped, so with PATH="/usr/bin::bin" only
        // /usr/bin is searched.
        if (folder.empty() || folder.front() != '/') continue;
        std::string candidate = std::string(folder) + "/" + std::string(program);
        struct stat st {};
        // Only a regular file that this process may execute counts; a folder, or a file without
        // execute permission, is passed over.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The handler is looked up once, here, so a later change of $PATH does not affect it.
ShellPlugin::ShellPlugin(Json shell_settings, std::optional<std::string> handler)
    : settings_(std::move(shell_settings)),
      handler_(handler ? std::move(handler) : find_on_path("xdg-open")) {}

Result<void> ShellPlugin::setup(const AppHandle&) {
    auto policy = OpenPolicy::from_settings(settings_);
    if (!policy) return fail(std::move(policy).error());
    // policy_ is set only when the settings are valid, so after a failed set-up every open is
    // refused.
    policy_ = std::move(*policy);
    return {};
}

bool ShellPlugin::handle(std::string_view command, PageCall& call) {
    if (command != "open") return false;
    auto address = decode_text(call.args, call.command, "path");
    if (!address) return reject_text(call, address.error()), true;
    if (!policy_) {
        // Set-up has not run: nothing is admitted yet.
        return reject_text(call, kAddressNotAllowed), true;
    }
    // An argument vector cannot carry a NUL: the handler would get a shorter address than the
    // one that was judged.
    if (address->find('\0') != std::string::npos || !policy_->admits(*address)) {
        return reject_text(call, kAddressNotAllowed), true;
    }
    if (!handler_) return reject_text(call, "no default handler found (xdg-open)"), true;

    // posix_spawn takes non-const argument pointers; the vector ends with the null pointer it
    // requires, and the handler gets its own path as its first argument.
    std::vector<char*> argv = {handler_->data(), address->data(), nullptr};
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, handler_->c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) return reject_text(call, os_error_text(spawned)), true;
    // The handler returns once it has passed the address on; its status is not the page's.
    std::thread([pid] {
        int status = 0;
        // Waiting collects the handler's exit status, so it does not remain as a zombie; a wait
        // that a signal interrupts is retried.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    resolve(call, Json(nullptr));
    return true;
}

std::string ShellPlugin::page_script() const {
    // The listener runs in the capture phase, so it sees the click before the page's own handlers
    // can stop the event; composedPath finds the link inside shadow roots too, and a click that
    // has already been prevented is left alone.
    std::string script = R"JS((function () {
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented) return;
    var path = event.composedPath ? event.composedPath() : [event.target];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.tagName === 'A' && node.href) { link = node; break; }
    }
    if (!link || link.target !== '_blank') return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    var invoke = )JS";
    // kPageInvoke is inserted as a JavaScript expression; the typeof check that follows skips the
    // call when it does not evaluate to a function.
    script += kPageInvoke;
    script += R"JS(;
    if (typeof invoke === 'function') invoke('plugin:shell|open', { path: url.href });
  }, true);
})();
)JS";
    return script;
}

}  // namespace platform::plugins
