#pragma once
// The updater plugin: "plugin:updater|check", "|download", "|install" and
// "|download_and_install". Every command runs on the plugin's own thread, one at a time, so
// a long download never holds a worker of the task runtime.
//
// Answers (see docs/updates.md):
//   check     null when the manifest's version is not newer than the running one, otherwise
//             {"version", "current_version", "notes", "pub_date", "file_name", "size"}
//   download  null when there is no update, otherwise {"version", "file_name", "size"} once
//             the package is downloaded and its signature verified; the package is kept for
//             install. Progress goes to every window as kProgressEvent.
//   install   hands the kept, verified package to the system's package installer and answers
//             {"version", "restart": "plugin:process|restart"}; the page may then restart.
//   download_and_install  both; null when there is no update.

#include "platform/base/json.hpp"
#include "platform/plugin/plugin.hpp"
#include "platform/plugins/updater/fetch.hpp"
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
#include <thread>
#include <vector>

namespace agent {
struct AgentConfig;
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
    // The privilege prompt that runs the package installer as root; it gets the installer's
    // argument vector (kInstallerCommand, then the package path as one argument).
    std::string installer = "/usr/bin/pkexec";
    // Trust anchors in place of the system store (tests); see Transport.
    std::optional<std::string> ca_file;
    std::string platform = std::string(current_platform());
    // Folder for the private download folder; empty: $TMPDIR, else /tmp.
    std::string temp_root;
};

inline const std::vector<std::string> kInstallerCommand = {"/usr/bin/apt-get", "install", "-y"};

class UpdaterPlugin final : public Plugin {
  public:
    // A faulty settings entry does not stop the plugin: every command then fails with its text.
    UpdaterPlugin(const Json& settings, UpdaterOptions options);
    ~UpdaterPlugin() override;
    UpdaterPlugin(const UpdaterPlugin&) = delete;
    UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

    std::string_view name() const override { return "updater"; }
    bool handle(std::string_view command, PageCall& call) override;

    struct Pending;

  private:
    void work();
    void run(const std::string& command, PageCall& call);

    Result<UpdaterSettings> settings_;
    UpdaterOptions options_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<Pending> pending_;  // the verified package kept for install; worker only

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> queue_;
    bool closed_ = false;
    std::thread worker_;
};

// The plugin as start-up registers it: the configuration's "updater" entry, the product
// version and the real privilege prompt.
std::unique_ptr<Plugin> make_updater_plugin(const agent::AgentConfig& config);

}  // namespace platform::updater
