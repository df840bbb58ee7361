#include "platform/plugins/updater/updater_plugin.hpp"

#include "config/agent_config.hpp"
#include "platform/base/os_error.hpp"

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

// A folder only this user can enter (0700) holding the one package file (0600); everything in
// it is removed when the value goes.
class PrivateFile {
  public:
    static Result<std::unique_ptr<PrivateFile>> create(const std::string& root,
                                                       const std::string& file_name) {
        std::string base = root;
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = base + "/agent-update-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            return fail("cannot make a folder for the update in " + base + ": " +
                        last_os_error_text());
        }
        auto file = std::unique_ptr<PrivateFile>(new PrivateFile(pattern, file_name));
        file->fd_ =
            ::open(file->path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file->fd_ < 0) return fail("cannot make the update file: " + last_os_error_text());
        return file;
    }

    ~PrivateFile() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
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

// The signature must be by the configured key over exactly this file, and its signed comment
// must name the manifest's version and file name: an older signed package offered under a
// newer version fails here.
Result<void> check_package(const UpdaterSettings& settings, const Signature& signature,
                           const std::string& version, const std::string& file_name, int fd) {
    auto digest = digest_file(fd);
    if (!digest) return fail("cannot read the downloaded update: " + digest.error());
    if (auto ok = verify(settings.public_key, signature, *digest); !ok) return ok;
    auto fields = parse_trusted_comment(signature.trusted_comment);
    if (!fields) return fail(fields.error());
    if (fields->version != version) {
        return fail("the update's signature is for version " + fields->version +
                    ", not the offered version " + version);
    }
    if (fields->file != file_name) {
        return fail("the update's signature is for the file " + fields->file + ", not " +
                    file_name);
    }
    return {};
}

}  // namespace

struct UpdaterPlugin::Pending {
    std::unique_ptr<PrivateFile> file;
    std::string version;
    std::string file_name;
    std::uint64_t size = 0;
    Signature signature;
};

namespace {

Result<std::optional<Offer>> check_for_update(const UpdaterSettings& settings,
                                              const UpdaterOptions& options,
                                              const Transport& transport) {
    auto current = agent::parse_semver(options.current_version);
    if (!current) return fail("the running version is not a semantic version: " + current.error());
    std::optional<std::string> last_error;
    std::optional<std::string> text;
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
    if (compare_versions(manifest->semver, *current) <= 0) return std::optional<Offer>{};
    const auto entry = manifest->platforms.find(options.platform);
    if (entry == manifest->platforms.end()) {
        return fail("the update manifest has no package for " + options.platform);
    }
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
    if (signature->key_id != settings.public_key.key_id) {
        return fail("update signature was made with another key (key id " +
                    key_id_text(signature->key_id) + ", expected " +
                    key_id_text(settings.public_key.key_id) + ")");
    }
    auto file = PrivateFile::create(options.temp_root, offer.artifact.file_name);
    if (!file) return fail(std::move(file).error());

    const std::uint64_t total = offer.artifact.size;
    std::uint64_t reported_percent = 0;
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
    if (auto ok = check_package(settings, *signature, offer.manifest.version,
                                offer.artifact.file_name, (*file)->fd());
        !ok) {
        return fail(std::move(ok).error());
    }
    auto pending = std::make_unique<UpdaterPlugin::Pending>();
    pending->file = std::move(*file);
    pending->version = offer.manifest.version;
    pending->file_name = offer.artifact.file_name;
    pending->size = total;
    pending->signature = std::move(*signature);
    return pending;
}

Result<void> run_installer(const std::string& installer, const std::string& package) {
    std::vector<std::string> args = {installer};
    args.insert(args.end(), kInstallerCommand.begin(), kInstallerCommand.end());
    args.push_back(package);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, installer.c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
        return fail("cannot start the package installer " + installer + ": " + os_error_text(err));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("cannot wait for the package installer: " + last_os_error_text());
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) {
        return fail("the package installer failed with exit code " +
                    std::to_string(WEXITSTATUS(status)));
    }
    return fail("the package installer ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const Json& settings) {
    if (!settings.is_object()) return fail("updater settings must be an object");
    UpdaterSettings out;
    const auto endpoints = settings.find("endpoints");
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

UpdaterPlugin::UpdaterPlugin(const Json& settings, UpdaterOptions options)
    : settings_(parse_updater_settings(settings)), options_(std::move(options)) {
    worker_ = std::thread([this] { work(); });
}

UpdaterPlugin::~UpdaterPlugin() {
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
    worker_.join();
}

bool UpdaterPlugin::handle(std::string_view command, PageCall& call) {
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install") {
        return false;
    }
    Task task([this, name = std::string(command), c = std::move(call)]() mutable { run(name, c); });
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
}

void UpdaterPlugin::work() {
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
    pending_.reset();
}

void UpdaterPlugin::run(const std::string& command, PageCall& call) {
    if (!settings_) return reject(call, settings_.error());
    if (stopping_) return reject(call, "the updater is shutting down");
    Transport transport{options_.ca_file, &stopping_};

    auto install_pending = [&]() -> Result<Json> {
        if (!pending_) return fail("no verified update has been downloaded");
        // The kept file is checked again: the installer reads it by path, as root.
        if (auto ok = check_package(*settings_, pending_->signature, pending_->version,
                                    pending_->file_name, pending_->file->fd());
            !ok) {
            pending_.reset();
            return fail(std::move(ok).error());
        }
        if (auto ok = run_installer(options_.installer, pending_->file->path()); !ok) {
            return fail(std::move(ok).error());  // kept: the user may have dismissed the prompt
        }
        Json answer{{"version", pending_->version}, {"restart", kRestartCommand}};
        pending_.reset();
        return answer;
    };
    auto fetch_pending = [&]() -> Result<bool> {
        // Whatever this download's outcome, install only ever installs the last successful one.
        pending_.reset();
        auto offer = check_for_update(*settings_, options_, transport);
        if (!offer) return fail(std::move(offer).error());
        if (!*offer) return false;
        auto got = download_update(*settings_, options_, transport, **offer, call.app);
        if (!got) return fail(std::move(got).error());
        pending_ = std::move(*got);
        return true;
    };

    if (command == "check") {
        auto offer = check_for_update(*settings_, options_, transport);
        if (!offer) return reject(call, offer.error());
        return resolve(call, *offer ? offer_json(**offer, options_.current_version) : Json());
    }
    if (command == "install") {
        auto answer = install_pending();
        return answer ? resolve(call, *answer) : reject(call, answer.error());
    }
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

std::unique_ptr<Plugin> make_updater_plugin(const agent::AgentConfig& config) {
    const auto entry = config.plugins.find("updater");
    UpdaterOptions options;
    options.current_version = config.version.value_or(agent::kProductVersion);
    return std::make_unique<UpdaterPlugin>(entry == config.plugins.end() ? Json() : entry->second,
                                           std::move(options));
}

}  // namespace platform::updater
