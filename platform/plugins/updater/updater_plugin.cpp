/*
 * Serves the page's update commands: checking the manifest endpoints for a newer version,
 * downloading and verifying its package into a private file, and handing the verified bytes to the
 * install helper through the privilege prompt. handle puts commands in a queue and they run one at
 * a time. start_next takes the next command and runs it as a task, and the end of each task starts
 * the next one, so pending_, the verified download kept between commands, is used by a single
 * command at a time. The destructor sets stopping_, which rejects queued commands and is also seen
 * by the transport, and then waits until the queue is drained.
 */
#include "platform/plugins/updater/updater_plugin.hpp"

#include "platform/base/os_error.hpp"
#include "platform/base/private_folders.hpp"
#include "platform/config/app_context.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace platform::updater {

namespace {

constexpr char kRestartCommand[] = "plugin:process|restart";

// The package's place: the configured folder, else the temporary folder.
FolderPlace package_place(const UpdaterOptions& options) {
    // An empty temp_root falls back to the system's temporary folder. The same place is handed to
    // make_private_folder here and to remove_leftover_folders in setup.
    return FolderPlace{options.temp_root.empty() ? temporary_folder() : options.temp_root,
                       options.temp_prefix};
}

// A private folder of the process (0700) holding the one package file (0600); everything in it
// is removed when the value goes, or when the process ends first.
class PrivateFile {
  public:
    static Result<std::unique_ptr<PrivateFile>> create(const FolderPlace& place,
                                                       const std::string& file_name) {
        auto folder = make_private_folder(place);
        if (!folder) return fail("cannot make a folder for the update: " + folder.error());
        // The object exists before the open, so if the open fails its destructor still removes the
        // new folder.
        auto file = std::unique_ptr<PrivateFile>(new PrivateFile(*folder, file_name));
        file->fd_ =
            ::open(file->path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file->fd_ < 0) return fail("cannot make the update file: " + last_os_error_text());
        return file;
    }

    ~PrivateFile() {
        if (fd_ >= 0) ::close(fd_);
        // Runs whether or not the file was opened; fd_ stays -1 when the open failed.
        remove_private_folder(dir_);
    }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    PrivateFile(std::string dir, const std::string& name)
        : dir_(std::move(dir)), path_(dir_ + "/" + name) {}
    std::string dir_;
    std::string path_;
    int fd_ = -1;
};

struct Offer {
    Manifest manifest;
    Artifact artifact;
};

Json offer_json(const Offer& offer, const std::string& current) {
    return Json{{"version", offer.manifest.version},     {"current_version", current},
                {"notes", offer.manifest.notes},         {"pub_date", offer.manifest.pub_date},
                {"file_name", offer.artifact.file_name}, {"size", offer.artifact.size}};
}

}  // namespace

// The one verified download kept between commands: the open file the signature was checked
// against, and the claims it was checked for.
struct UpdaterPlugin::Pending {
    std::unique_ptr<PrivateFile> file;
    std::string version;
    std::string file_name;
    std::uint64_t size = 0;
    Signature signature;
    std::string signature_text;  // for the install helper, which checks it once more
};

namespace {

Result<std::optional<Offer>> check_for_update(const UpdaterSettings& settings,
                                              const UpdaterOptions& options,
                                              const Transport& transport) {
    auto current = parse_semver(options.current_version);
    // The running version must parse, or no comparison could decide.
    if (!current) return fail("the running version is not a semantic version: " + current.error());
    std::optional<std::string> last_error;
    std::optional<std::string> text;
    // Endpoints are tried in order and the first one that answers is used; when all of them fail,
    // the last one's error is reported.
    for (const auto& endpoint : settings.endpoints) {
        auto got = fetch_text(endpoint, kMaxManifestBytes, transport);
        if (got) {
            text = std::move(*got);
            break;
        }
        last_error = std::move(got).error();
    }
    if (!text) return fail(last_error.value_or("no update endpoint is configured"));
    auto manifest = parse_manifest(*text);
    if (!manifest) return fail(std::move(manifest).error());
    // A version that is not strictly newer gives an empty optional, which means no update rather
    // than an error.
    if (compare_versions(manifest->semver, *current) <= 0) return std::optional<Offer>{};
    const auto entry = manifest->platforms.find(options.platform);
    if (entry == manifest->platforms.end()) {
        return fail("the update manifest has no package for " + options.platform);
    }
    // Copied before the manifest is moved into the offer, because entry points into the manifest's
    // own map.
    Artifact artifact = entry->second;
    return std::optional<Offer>(Offer{std::move(*manifest), std::move(artifact)});
}

Result<std::unique_ptr<UpdaterPlugin::Pending>> download_update(const UpdaterSettings& settings,
                                                                const UpdaterOptions& options,
                                                                const Transport& transport,
                                                                const Offer& offer,
                                                                const AppHandle& app) {
    // A faulty or foreign signature is refused before any byte of the package is fetched.
    auto signature = parse_signature_file(offer.artifact.signature);
    if (!signature) return fail(std::move(signature).error());
    // The same check as in verify_trusted_comment, done here so that a foreign key fails before a
    // folder is made or a byte is downloaded.
    if (signature->key_id != settings.public_key.key_id) {
        return fail("update signature was made with another key (key id " +
                    key_id_text(signature->key_id) + ", expected " +
                    key_id_text(settings.public_key.key_id) + ")");
    }
    auto file = PrivateFile::create(package_place(options), offer.artifact.file_name);
    if (!file) return fail(std::move(file).error());

    const std::uint64_t total = offer.artifact.size;
    std::uint64_t reported_percent = 0;
    // The first event reports 0 bytes before any data arrives.
    app.emit(kProgressEvent, Json{{"downloaded", 0}, {"total", total}});
    const std::function<void(std::uint64_t)> progress = [&](std::uint64_t done) {
        // At most one event per percent, and always the last byte.
        const std::uint64_t percent = done * 100 / total;
        if (percent == reported_percent && done != total) return;
        reported_percent = percent;
        app.emit(kProgressEvent, Json{{"downloaded", done}, {"total", total}});
    };
    if (auto got = download_to(offer.artifact.url, (*file)->fd(), total, transport, progress);
        !got) {
        return fail(std::move(got).error());
    }
    // The bytes on disk are checked against the signature and against the signed version and file
    // name before the file is kept.
    if (auto ok = verify_package(settings.public_key, *signature, offer.manifest.version,
                                 offer.artifact.file_name, (*file)->fd());
        !ok) {
        return fail(std::move(ok).error());
    }
    auto pending = std::make_unique<UpdaterPlugin::Pending>();
    pending->file = std::move(*file);
    pending->signature_text = offer.artifact.signature;
    pending->version = offer.manifest.version;
    pending->file_name = offer.artifact.file_name;
    pending->size = total;
    pending->signature = std::move(*signature);
    return pending;
}

// The privilege prompt runs the install helper, which reads the package from its standard input:
// the bytes of the file this agent verified, whatever is at its path by now. Answers the exit code.
Result<int> run_installer(const UpdaterOptions& options, const UpdaterPlugin::Pending& pending) {
    const int fd = pending.file->fd();
    // The helper reads from the descriptor's current offset, so rewinding makes it start at the
    // first byte whatever earlier writes left there.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return fail("cannot read the downloaded update: " + last_os_error_text());
    }
    // options.installer is the prompt program, and the helper follows with its three arguments in
    // the order it expects: version, file name and signature text.
    return run_and_wait("the package installer",
                        {options.installer, options.install_helper, pending.version,
                         pending.file_name, pending.signature_text},
                        fd);
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const Json& settings) {
    if (!settings.is_object()) return fail("updater settings must be an object");
    UpdaterSettings out;
    const auto endpoints = settings.find("endpoints");
    // At least one endpoint is needed, and each must be an https URL; the first entry that is not
    // a text or not https fails the whole settings.
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
        return fail("updater settings: \"endpoints\" must be a list of manifest URLs");
    }
    for (const auto& e : *endpoints) {
        if (!e.is_string()) return fail("updater settings: every endpoint must be a text");
        auto text = e.get<std::string>();
        if (!text.starts_with("https://")) {
            return fail("updater settings: the manifest endpoint must be https (" + text + ")");
        }
        out.endpoints.push_back(std::move(text));
    }
    const auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string()) {
        return fail("updater settings: \"pubkey\" must be a text");
    }
    auto key = parse_public_key_setting(pubkey->get<std::string>());
    if (!key) return fail(std::move(key).error());
    out.public_key = *key;
    return out;
}

// A settings failure is stored rather than thrown, and run then rejects every command with it.
UpdaterPlugin::UpdaterPlugin(const Json& settings, UpdaterOptions options, TaskRuntime& tasks)
    : settings_(parse_updater_settings(settings)), options_(std::move(options)), tasks_(tasks) {}

UpdaterPlugin::~UpdaterPlugin() {
    // Commands still queued are answered at once; a running transfer ends early.
    stopping_ = true;
    // Waits for start_next to find the queue empty; because it notifies idle_ under mutex_, this
    // object outlives that last use.
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
}

Result<void> UpdaterPlugin::setup(const AppHandle& app) {
    static_cast<void>(app);
    // Packages that killed agents of this user left behind; a running agent's stay.
    remove_leftover_folders(package_place(options_));
    return {};
}

bool UpdaterPlugin::handle(std::string_view command, PageCall& call) {
    // Any other command is not taken: the answer is false and the call is left untouched.
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install") {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Queued{std::string(command), std::move(call)});
        // A running chain will reach this command through start_next; only an idle plugin starts a
        // new chain.
        if (busy_) return true;
        busy_ = true;
    }
    start_next();
    return true;
}

void UpdaterPlugin::start_next() {
    std::optional<Queued> next;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            busy_ = false;
            idle_.notify_all();  // under the lock: the destructor may free this at once after
            return;
        }
        next.emplace(std::move(queue_.front()));
        queue_.pop_front();
    }
    // Commands that wait for the user's answer to the privilege prompt are spawned with
    // spawn_dedicated, and the rest with spawn.
    const bool waits_for_prompt =
        next->command == "install" || next->command == "download_and_install";
    Task task([this, next = std::move(*next)]() mutable {
        // The next command starts however this one ends.
        struct Then {
            UpdaterPlugin* plugin;
            // The destructor also runs when run throws, so busy_ is not left set with the chain
            // stalled.
            ~Then() { plugin->start_next(); }
        } then{this};
        run(next.command, next.call);
    });
    if (waits_for_prompt) {
        tasks_.spawn_dedicated(std::move(task));
    } else {
        tasks_.spawn(std::move(task));
    }
}

void UpdaterPlugin::run(const std::string& command, PageCall& call) {
    // Bad settings reject every command, and a stopping plugin rejects the commands still queued.
    if (!settings_) return reject(call, settings_.error());
    if (stopping_) return reject(call, "the updater is shutting down");
    // stopping_ is handed over by address, so the destructor can end a transfer already under way.
    Transport transport{options_.ca_file, &stopping_};

    auto install_pending = [&]() -> Result<Json> {
        if (!pending_) return fail("no verified update has been downloaded");
        // The kept file is checked again, for a clear answer when it was changed; the install
        // helper checks the bytes it is handed once more on its side.
        if (auto ok = verify_package(settings_->public_key, pending_->signature, pending_->version,
                                     pending_->file_name, pending_->file->fd());
            !ok) {
            // A kept file that no longer verifies is dropped, so a later install cannot try it
            // again.
            pending_.reset();
            return fail(std::move(ok).error());
        }
        auto ran = run_installer(options_, *pending_);
        if (!ran) return fail(std::move(ran).error());
        // Refused and not-newer packages are dropped because another attempt would get the same
        // answer.
        if (*ran == kInstallRefused) {
            pending_.reset();
            return fail("the install helper refused the update: it is not the verified package");
        }
        if (*ran == kInstallNotNewer) {
            pending_.reset();
            return fail(
                "the install helper refused the update: it is not newer than the installed "
                "version");
        }
        if (*ran != 0) {
            // Kept: the user may have dismissed the prompt and try again.
            return fail("the package installer failed with exit code " + std::to_string(*ran));
        }
        // The answer names the restart command for the page to call, and pending_ is cleared only
        // after its version has been copied into the answer.
        Json answer{{"version", pending_->version}, {"restart", kRestartCommand}};
        pending_.reset();
        return answer;
    };
    auto fetch_pending = [&]() -> Result<bool> {
        // Whatever this download's outcome, install only ever installs the last successful one.
        pending_.reset();
        auto offer = check_for_update(*settings_, options_, transport);
        if (!offer) return fail(std::move(offer).error());
        // No newer version gives false, which is answered as null with pending_ left empty.
        if (!*offer) return false;
        auto got = download_update(*settings_, options_, transport, **offer, call.app);
        if (!got) return fail(std::move(got).error());
        pending_ = std::move(*got);
        return true;
    };

    if (command == "check") {
        auto offer = check_for_update(*settings_, options_, transport);
        if (!offer) return reject(call, offer.error());
        // Answers null when no newer version is offered, and otherwise the offer with the running
        // version beside it.
        return resolve(call, *offer ? offer_json(**offer, options_.current_version) : Json());
    }
    if (command == "install") {
        auto answer = install_pending();
        return answer ? resolve(call, *answer) : reject(call, answer.error());
    }
    // "download" and "download_and_install" both fetch first, and only the latter installs what
    // was fetched.
    auto fetched = fetch_pending();
    if (!fetched) return reject(call, fetched.error());
    if (!*fetched) return resolve(call, Json());
    if (command == "download") {
        return resolve(call, Json{{"version", pending_->version},
                                  {"file_name", pending_->file_name},
                                  {"size", pending_->size}});
    }
    auto answer = install_pending();
    return answer ? resolve(call, *answer) : reject(call, answer.error());
}

std::unique_ptr<Plugin> make_updater_plugin(const AgentContext& context, std::string install_helper,
                                            TaskRuntime& tasks) {
    const AgentConfig& config = context.configuration;
    // With no "updater" entry the settings are null, which parse_updater_settings refuses, so
    // every command is then rejected.
    const auto entry = config.plugins.find("updater");
    UpdaterOptions options;
    // A configured version takes precedence over the product's own.
    options.current_version =
        config.version.value_or(semver_text(context.product_info.product_version));
    options.install_helper = std::move(install_helper);
    // Folders whose names begin with this prefix are the ones package_place describes, both for
    // new downloads and for leftover removal.
    options.temp_prefix = config.identifier + "-update-";
    return std::make_unique<UpdaterPlugin>(entry == config.plugins.end() ? Json() : entry->second,
                                           std::move(options), tasks);
}

}  // namespace platform::updater
