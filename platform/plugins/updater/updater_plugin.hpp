#pragma once
// The updater plugin: "plugin:updater|check", "|download", "|install" and
// "|download_and_install". The commands run one at a time, in the order they came, as tasks of
// the task runtime; those that wait for the privilege prompt (install, download_and_install)
// run as dedicated tasks, since the user may leave the prompt open as long as they like.
//
// Answers (see docs/updates.md):
//   check     null when the manifest's version is not newer than the running one, otherwise
//             {"version", "current_version", "notes", "pub_date", "file_name", "size"}
//   download  null when there is no update, otherwise {"version", "file_name", "size"} once
//             the package is downloaded and its signature verified; the package is kept for
//             install. Progress goes to every window as kProgressEvent.
//   install   hands the kept, verified package to the install helper (install.hpp) through the
//             privilege prompt and answers {"version", "restart": "plugin:process|restart"};
//             the page may then restart.
//   download_and_install  both; null when there is no update.

#include "platform/base/json.hpp"
#include "platform/plugin/plugin.hpp"
#include "platform/plugins/updater/fetch.hpp"
#include "platform/plugins/updater/install.hpp"
#include "platform/plugins/updater/manifest.hpp"
#include "platform/plugins/updater/signature.hpp"
#include "platform/tasks/task_runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
struct AgentContext;
}

namespace platform::updater {

// {"downloaded": bytes so far, "total": the package's size}
inline constexpr char kProgressEvent[] = "updater-download-progress";

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // manifest URLs, tried in order; https only
    PublicKey public_key;
};

// Reads the plugin's configuration entry {"endpoints": [...], "pubkey": "<base64>"}.
Result<UpdaterSettings> parse_updater_settings(const Json& settings);

struct UpdaterOptions {
    std::string current_version;
    // The privilege prompt that runs the install helper as root: it gets the helper's path and
    // arguments, and the package as its standard input.
    std::string installer = "/usr/bin/pkexec";
    std::string install_helper;
    // Trust anchors in place of the system store (tests); see Transport.
    std::optional<std::string> ca_file;
    std::string platform = std::string(current_platform());
    // Folder for the private download folder; empty: $TMPDIR when absolute, else /tmp.
    std::string temp_root;
    // The download folder's name before the process's mark (private_folders.hpp):
    // <identifier>-update- for the agent.
    std::string temp_prefix = "update-";
};

class UpdaterPlugin final : public Plugin {
  public:
    // A faulty settings entry does not stop the plugin: every command then fails with its text.
    // `tasks` runs the commands; it must outlive the plugin.
    UpdaterPlugin(const Json& settings, UpdaterOptions options, TaskRuntime& tasks);
    ~UpdaterPlugin() override;
    UpdaterPlugin(const UpdaterPlugin&) = delete;
    UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

    std::string_view name() const override { return "updater"; }
    // Removes dead processes' package folders from the package's place.
    Result<void> setup(const AppHandle& app) override;
    bool handle(std::string_view command, PageCall& call) override;

    struct Pending;

  private:
    struct Queued {
        std::string command;
        PageCall call;
    };
    // Hands the next queued command to the runtime, or marks the plugin idle.
    void start_next();
    void run(const std::string& command, PageCall& call);

    Result<UpdaterSettings> settings_;
    UpdaterOptions options_;
    TaskRuntime& tasks_;
    std::atomic<bool> stopping_{false};
    // The verified package kept for install; only the running command touches it.
    std::unique_ptr<Pending> pending_;

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<Queued> queue_;
    bool busy_ = false;  // a command is with the runtime
};

// The plugin as start-up registers it: the configuration's "updater" entry, its version (else
// the product's), the real privilege prompt and the install helper where the package put it.
std::unique_ptr<Plugin> make_updater_plugin(const AgentContext& context, std::string install_helper,
                                            TaskRuntime& tasks);

}  // namespace platform::updater
