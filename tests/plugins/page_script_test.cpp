// The page scripts run in a JavaScript engine with a small stand-in for the page: the shell's
// link handler, the dialog's (which leaves alert and confirm alone), and the os facts.
#include "platform/plugins/dialog/dialog_plugin.hpp"
#include "platform/plugins/os/os_plugin.hpp"
#include "platform/plugins/shell/shell_plugin.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

// The engine keeps allocations of its own until the process ends; the leak checker of a
// sanitizer build is told not to count them. Nothing else reads this hook.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace plugin_tests {
namespace {

// What the scripts see of a page: a bridge that records its calls, a document that keeps its
// listeners, and URL reduced to the scheme, which is all the scripts read of it.
constexpr char kPage[] = R"JS(
var window = this;
var calls = [];
window.__agentInvoke = function (command, args) {
  calls.push([command, args]);
  return Promise.resolve(true);
};
var listeners = [];
var document = {
  baseURI: 'https://app.quarvel.example/',
  addEventListener: function (type, fn, capture) { listeners.push([type, fn, capture]); }
};
function URL(href, base) {
  var m = /^([a-zA-Z][a-zA-Z0-9+.-]*:)/.exec(href);
  if (!m) throw new TypeError('Invalid URL');
  this.protocol = m[1].toLowerCase();
  this.href = href;
}
function click(link) {
  var prevented = false;
  var event = {
    defaultPrevented: false,
    target: link,
    composedPath: function () { return [{ tagName: 'SPAN' }, link, { tagName: 'BODY' }]; },
    preventDefault: function () { prevented = true; }
  };
  listeners.forEach(function (l) { if (l[0] === 'click') l[1](event); });
  return prevented;
}
)JS";

// One engine for the whole program, kept to its end: the engine's own teardown is not what
// these tests are about.
JSCVirtualMachine* machine() {
    static JSCVirtualMachine* vm = jsc_virtual_machine_new();
    return vm;
}

class PageScript : public ::testing::Test {
  protected:
    PageScript() : context_(jsc_context_new_with_virtual_machine(machine())) { run(kPage); }
    ~PageScript() override { g_object_unref(context_); }

    // The value's text, or "exception: <message>".
    std::string run(const std::string& code) {
        JSCValue* value =
            jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
        std::string out;
        if (JSCException* exception = jsc_context_get_exception(context_)) {
            out = std::string("exception: ") + jsc_exception_get_message(exception);
            jsc_context_clear_exception(context_);
        } else {
            char* text = jsc_value_to_string(value);
            out = text;
            g_free(text);
        }
        g_object_unref(value);
        return out;
    }

    JSCContext* context_;
};

TEST_F(PageScript, NewTabLinksOfTheFourSchemesGoToShellOpen) {
    const std::string script = platform::plugins::ShellPlugin(nullptr).page_script();
    ASSERT_EQ(run(script), "undefined");
    struct Case {
        std::string href, target;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a", "_blank", true}, {"http://example.com", "_blank", true},
        {"mailto:a@example.com", "_blank", true},  {"tel:0123", "_blank", true},
        {"https://example.com/a", "", false},      {"https://example.com/a", "_self", false},
        {"file:///etc/passwd", "_blank", false},   {"javascript:alert(1)", "_blank", false},
        {"smb://server/share", "_blank", false},   {"not a url", "_blank", false},
    };
    for (const auto& c : cases) {
        run("calls = [];");
        const std::string link = "{tagName: 'A', href: " + platform::Json(c.href).dump() +
                                 ", target: " + platform::Json(c.target).dump() + "}";
        EXPECT_EQ(run("click(" + link + ")"), c.sent ? "true" : "false")
            << c.href << " " << c.target;
        EXPECT_EQ(run("JSON.stringify(calls)"),
                  c.sent ? platform::Json::array(
                               {platform::Json::array({"plugin:shell|open", {{"path", c.href}}})})
                               .dump()
                         : "[]")
            << c.href;
    }
    EXPECT_EQ(run("listeners[0][2]"), "true");  // the capture phase, before the page's own
}

// The web view's own dialogs answer synchronously: confirm must stay a boolean on Cancel.
TEST_F(PageScript, AlertConfirmAndPromptStayTheWebViews) {
    run("var own = {}; ['alert', 'confirm', 'prompt'].forEach(function (name) {"
        "  own[name] = window[name] = function () { return name === 'prompt' ? null : false; };"
        "});");
    ASSERT_FALSE(run(platform::plugins::DialogPlugin().page_script()).starts_with("exception"));
    EXPECT_EQ(
        run("['alert', 'confirm', 'prompt'].every(function (n) { return window[n] === own[n]; })"),
        "true");
    EXPECT_EQ(run("window.confirm('Delete?')"), "false");
    EXPECT_EQ(run("JSON.stringify(calls)"), "[]");
}

TEST_F(PageScript, OsFactsAreAFrozenObjectDefinedOnce) {
    const std::string script = platform::plugins::OsPlugin().page_script();
    ASSERT_FALSE(run(script).starts_with("exception"));
    ASSERT_FALSE(run(script).starts_with("exception"));  // a second run in a frame is harmless
    EXPECT_EQ(run("JSON.stringify(window.__agentOsFacts)"), platform::plugins::os_facts().dump());
    EXPECT_EQ(run("Object.isFrozen(window.__agentOsFacts)"), "true");
    EXPECT_EQ(run("window.__agentOsFacts = 1; typeof window.__agentOsFacts"), "object");
}

}  // namespace
}  // namespace plugin_tests
