// The updater plugin end to end against a loopback HTTPS server: what each command answers,
// the progress it reports, what reaches the installer, and every refusal, after which nothing
// was installed and no temporary file is left.
#include "platform/base/private_folders.hpp"
#include "platform/plugins/updater/updater_plugin.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updater/https_server.hpp"
#include "tests/updater/test_signer.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace platform::updater;
using platform::Json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;
using updater_test::HttpsServer;
using updater_test::KeyPair;
using updater_test::sign;

// Lists a directory's names other than "." and "..". A directory that cannot be opened gives an
// empty list, so the emptiness checks below also pass when a folder is absent.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// publish() fills each empty field. The default content is 29 bytes, the count the "shorter than
// declared" case expects in its message.
struct Release {
    std::string version = "0.2.0";
    std::string content = "the package of version 0.2.0\n";
    std::string file_name = "agent_0.2.0_amd64.deb";
    std::string comment;                // empty: "timestamp:… version:<version> file:<file_name>"
    std::string signature;              // empty: signed by the test's key
    std::string url;                    // empty: the served file
    std::optional<std::uint64_t> size;  // empty: the content's size
    std::string platform = "linux-x86_64";
};

// The privilege prompt is a recording stand-in that runs the install helper as the real one
// would (without root); the helper's installer is a recording stand-in for apt-get that keeps a
// copy of the package it was given.
class Updater : public ::testing::Test {
  protected:
    Updater() {
        for (const auto& dir : {www(), work(), downloads(), root_side()})
            ::mkdir(dir.c_str(), 0755);
        server_ = std::make_unique<HttpsServer>(www(), work());
        write_file(apt(),
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$@\" > '" +
                       work() +
                       "/installer-args'\n"
                       "stat -c %a \"$(dirname \"$3\")\" > '" +
                       work() +
                       "/installer-folder-mode'\n"
                       "cp \"$3\" '" +
                       work() +
                       "/installed.deb'\n"
                       "[ -f '" +
                       work() + "/installer-exit' ] && exit $(cat '" + work() +
                       "/installer-exit')\n"
                       "exit 0\n");
        ::chmod(apt().c_str(), 0755);
    }

    // The prompt hands the helper the key the plugin was configured with, as a build would.
    void write_prompt(const std::string& key_setting) const {
        // Records its arguments and exits early with the code in prompt-exit when that file
        // exists. Otherwise it passes the helper its settings through the environment and execs
        // its arguments, the first of which is the helper. A missing installed-version file gives
        // an empty version.
        write_file(prompt(),
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$@\" > '" +
                       work() +
                       "/prompt-args'\n"
                       "[ -f '" +
                       work() + "/prompt-exit' ] && exit $(cat '" + work() +
                       "/prompt-exit')\n"
                       "export UPDATER_TEST_PUBKEY='" +
                       key_setting + "' UPDATER_TEST_ROOT_SIDE='" + root_side() +
                       "' UPDATER_TEST_INSTALLER='" + apt() +
                       "' UPDATER_TEST_INSTALLED_VERSION=\"$(cat '" + work() +
                       "/installed-version' 2>/dev/null)\"\n"
                       "exec \"$@\"\n");
        ::chmod(prompt().c_str(), 0755);
    }

    std::string www() const { return dir_ / "www"; }
    std::string work() const { return dir_ / "work"; }
    std::string downloads() const { return dir_ / "downloads"; }
    std::string root_side() const { return dir_ / "root-side"; }  // the helper's folders
    std::string prompt() const { return work() + "/prompt"; }
    std::string apt() const { return work() + "/apt-get"; }
    // Anything was handed to the privileged side.
    bool installer_ran() const { return exists(work() + "/prompt-args"); }

    // Writes the package and a one-platform latest.json. The comment is used only when signature
    // is empty, so a case that sets a signature gets it exactly as given. published_signature_
    // keeps the text the manifest carries.
    void publish(Release r) {
        write_file(www() + "/" + r.file_name, r.content);
        if (r.comment.empty()) {
            r.comment = "timestamp:1765000000 version:" + r.version + " file:" + r.file_name;
        }
        if (r.signature.empty()) r.signature = sign(key_, r.content, r.comment);
        published_signature_ = r.signature;
        Json manifest{{"version", r.version},
                      {"notes", "Faster uploads."},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"platforms",
                       {{r.platform,
                         {{"url", r.url.empty() ? server_->url("/" + r.file_name) : r.url},
                          {"signature", r.signature},
                          {"size", r.size.value_or(r.content.size())},
                          {"file_name", r.file_name}}}}}};
        write_file(www() + "/latest.json", manifest.dump());
    }

    Json settings() const {
        return Json{{"endpoints", Json::array({server_->url("/latest.json")})},
                    {"pubkey", key_.public_key_setting()}};
    }

    // With trust_server false no CA file is set, so the server's certificate is checked only
    // against what the system trusts.
    UpdaterOptions options(bool trust_server = true) const {
        UpdaterOptions o;
        o.current_version = "0.1.0";
        o.installer = prompt();
        o.install_helper = UPDATER_TEST_INSTALL_HELPER;
        if (trust_server) o.ca_file = server_->ca_file();
        o.platform = "linux-x86_64";
        o.temp_root = downloads();
        return o;
    }

    // Writes the prompt with the settings' pubkey, or an empty one when it is missing or not a
    // string. This way the helper checks with the same key the plugin was given.
    std::unique_ptr<UpdaterPlugin> plugin(const Json& s, UpdaterOptions o) {
        write_prompt(s.is_object() && s.contains("pubkey") && s["pubkey"].is_string()
                         ? s["pubkey"].get<std::string>()
                         : "");
        return std::make_unique<UpdaterPlugin>(s, std::move(o), tasks_);
    }
    std::unique_ptr<UpdaterPlugin> plugin() { return plugin(settings(), options()); }

    // Calls the command and waits for its answer.
    test_support::AnswerLog::Answer call(UpdaterPlugin& p, const std::string& command) {
        platform::PageCall page_call{command,
                                     platform::PageArgs::from_json(Json::object()),
                                     "main",
                                     app_,
                                     log_.channel(command),
                                     "main",
                                     ""};
        // handle() only accepts the command; the answer arrives later through the log channel.
        EXPECT_TRUE(p.handle(command, page_call));
        // wait_settled is given the count of all calls this fixture has made, so each call waits
        // until its own answer has settled after every earlier one. The last recorded answer is
        // returned, or an empty one if none came.
        EXPECT_TRUE(log_.wait_settled(++calls_, std::chrono::seconds(120)));
        auto answers = log_.answers();
        return answers.empty() ? test_support::AnswerLog::Answer{} : answers.back();
    }

    std::string rejection(UpdaterPlugin& p, const std::string& command) {
        auto answer = call(p, command);
        EXPECT_FALSE(answer.resolved) << answer.value.dump();
        // Non-string rejections are dumped as JSON, so HasSubstr can still match them.
        return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
    }

    // dir_ is declared first, so it is destroyed last, after the server that serves from it.
    TempDir dir_;
    platform::TaskRuntime tasks_{2};  // outlives every plugin of the test
    test_support::NoProxyEnv no_proxy_;
    std::string published_signature_;
    std::unique_ptr<HttpsServer> server_;
    KeyPair key_ = KeyPair::generate();
    std::pair<platform::AppHandle, std::shared_ptr<test_support::RecordingEmitter>> recording_ =
        test_support::make_recording_app();
    // Binds to recording_.first, so it must stay declared after recording_.
    platform::AppHandle& app_ = recording_.first;
    test_support::AnswerLog log_;
    std::size_t calls_ = 0;
};

TEST_F(Updater, CheckOffersOnlyANewerVersion) {
    // Compared with the current 0.1.0 by semantic-version order. A pre-release of 1.0.0 is newer,
    // build metadata as in 0.1.0+build.7 does not count, and 0.1.0-rc.1 precedes 0.1.0.
    const struct {
        std::string version;
        bool offered;
    } cases[] = {{"0.2.0", true},  {"0.1.1", true},          {"1.0.0-rc.1", true},
                 {"0.1.0", false}, {"0.1.0+build.7", false}, {"0.1.0-rc.1", false},
                 {"0.0.9", false}};
    auto p = plugin();
    for (const auto& c : cases) {
        Release r;
        r.version = c.version;
        publish(r);
        auto answer = call(*p, "check");
        ASSERT_TRUE(answer.resolved) << c.version << ": " << answer.value.dump();
        if (!c.offered) {
            EXPECT_TRUE(answer.value.is_null()) << c.version;
            continue;
        }
        EXPECT_EQ(answer.value, (Json{{"version", c.version},
                                      {"current_version", "0.1.0"},
                                      {"notes", "Faster uploads."},
                                      {"pub_date", "2026-12-01T10:00:00Z"},
                                      {"file_name", r.file_name},
                                      {"size", r.content.size()}}));
    }
    // A check creates no download folder.
    EXPECT_TRUE(entries(downloads()).empty());
}

// A start removes the packages of this user's agents that were killed; a running one's stay.
TEST_F(Updater, SetUpRemovesDeadProcessesPackageFolders) {
    const platform::FolderOwner& self = platform::this_process();
    // The child exits at once and is reaped before the folders are made, so its pid names a
    // process that has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const platform::FolderOwner dead{self.pid_namespace, static_cast<std::uint64_t>(child), 1};
    for (const auto& owner : {dead, self}) {
        // Both owners get the same stem and suffix, so only the owner decides which folder setup
        // removes.
        const std::string folder =
            downloads() + "/" + platform::folder_stem("update-", owner) + "Ab12Cd";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        write_file(folder + "/agent_0.2.0_amd64.deb", "package");
    }
    auto p = plugin();
    ASSERT_TRUE(p->setup(app_));
    EXPECT_EQ(entries(downloads()),
              std::vector<std::string>{platform::folder_stem("update-", self) + "Ab12Cd"});
}

TEST_F(Updater, DownloadReportsProgressAndInstallHandsTheVerifiedFileToTheInstaller) {
    Release r;
    r.content = std::string(300000, 'p');  // several writes, so several progress events
    publish(r);
    auto p = plugin();
    auto downloaded = call(*p, "download");
    ASSERT_TRUE(downloaded.resolved) << downloaded.value.dump();
    EXPECT_EQ(downloaded.value,
              (Json{{"version", "0.2.0"}, {"file_name", r.file_name}, {"size", 300000}}));

    const auto events = recording_.second->events();
    // At least three events: a first one at 0, at least one in between, and a last one at the
    // total.
    ASSERT_GE(events.size(), 3u);
    std::uint64_t last = 0;
    // Every event is a progress event carrying the full total, and its downloaded count rises
    // strictly from one event to the next.
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, kProgressEvent);
        EXPECT_EQ(events[i].payload["total"], 300000);
        const auto done = events[i].payload["downloaded"].get<std::uint64_t>();
        if (i > 0) {
            EXPECT_GT(done, last);
        }
        last = done;
    }
    EXPECT_EQ(events.front().payload["downloaded"], 0);
    EXPECT_EQ(last, 300000u);

    // The kept package sits alone in a folder only this user can enter, named for this process.
    const auto folders = entries(downloads());
    ASSERT_EQ(folders.size(), 1u);
    // The folder name decodes back to this process as its owner.
    EXPECT_EQ(platform::folder_owner(folders[0], "update-"), platform::this_process());
    const std::string folder = downloads() + "/" + folders[0];
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder + "/" + r.file_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Downloading alone never reaches the privileged side.
    EXPECT_FALSE(installer_ran());

    auto installed = call(*p, "install");
    ASSERT_TRUE(installed.resolved) << installed.value.dump();
    EXPECT_EQ(installed.value, (Json{{"version", "0.2.0"}, {"restart", "plugin:process|restart"}}));
    // The prompt gets the helper and what to check, each as one argument, never a path; the
    // installer gets the helper's own copy from the helper's private folder.
    EXPECT_EQ(read_file(work() + "/prompt-args"), std::string(UPDATER_TEST_INSTALL_HELPER) +
                                                      "\n0.2.0\n" + r.file_name + "\n" +
                                                      published_signature_ + "\n");
    const std::string args = read_file(work() + "/installer-args");
    // The arguments are "install", "-y" and the helper's own copy under root_side. That copy sits
    // in a folder named agent-install-… whose mode is checked to be 700.
    EXPECT_THAT(args, ::testing::StartsWith("install\n-y\n" + root_side() + "/agent-install-"));
    EXPECT_THAT(args, ::testing::EndsWith("/" + r.file_name + "\n"));
    EXPECT_EQ(read_file(work() + "/installer-folder-mode"), "700\n");
    EXPECT_EQ(read_file(work() + "/installed.deb"), r.content);
    EXPECT_TRUE(entries(downloads()).empty());
    // A successful install empties both the plugin's folder and the helper's.
    EXPECT_TRUE(entries(root_side()).empty());

    // A successful install uses up the download, so a second install has nothing to hand over.
    EXPECT_THAT(rejection(*p, "install"), HasSubstr("no verified update has been downloaded"));
}

TEST_F(Updater, DownloadAndInstallDoesBothAndNothingWithoutAnUpdate) {
    Release r;
    publish(r);
    auto p = plugin();
    auto answer = call(*p, "download_and_install");
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value, (Json{{"version", "0.2.0"}, {"restart", "plugin:process|restart"}}));
    EXPECT_EQ(read_file(work() + "/installed.deb"), r.content);
    EXPECT_TRUE(entries(downloads()).empty());

    ::unlink((work() + "/prompt-args").c_str());
    // After prompt-args is removed, installer_ran() reports only what happens from here on. This
    // download keeps a 0.2.0 package that the withdrawal below must drop.
    ASSERT_TRUE(call(*p, "download").resolved);
    // The release is withdrawn: what was downloaded for it is dropped, not installed.
    r.version = "0.1.0";
    publish(r);
    // With 0.1.0 published, the plugin sees no newer version, so each command answers null.
    for (const char* command : {"download", "download_and_install"}) {
        auto none = call(*p, command);
        EXPECT_TRUE(none.resolved && none.value.is_null()) << command << none.value.dump();
    }
    EXPECT_THAT(rejection(*p, "install"), HasSubstr("no verified update"));
    EXPECT_FALSE(installer_ran());
    EXPECT_TRUE(entries(downloads()).empty());
}

// A process of the same user changes the kept package between download and install: what
// reaches the installer is the verified package, or nothing.
TEST_F(Updater, APackageChangedAfterItsCheckIsNeverInstalled) {
    const std::string forged = "a package nobody signed\n";
    const struct {
        std::string name;
        bool in_place;  // written into the verified file, not renamed over it
        bool installs;  // the verified bytes are still there to install
    } swaps[] = {{"another file renamed over it", false, true},
                 {"its bytes overwritten", true, false}};
    // Each swap gets a fresh plugin, which is reset at the end so the test can check that its end
    // clears both folders.
    for (const auto& swap : swaps) {
        Release r;
        publish(r);
        auto p = plugin();
        ASSERT_TRUE(call(*p, "download").resolved) << swap.name;
        const auto folders = entries(downloads());
        ASSERT_EQ(folders.size(), 1u);
        const std::string kept = downloads() + "/" + folders[0] + "/" + r.file_name;
        // Writing in place changes the verified file's own bytes. Renaming only replaces the
        // directory entry, so the file that was verified keeps its bytes.
        if (swap.in_place) {
            write_file(kept, forged);
        } else {
            write_file(kept + ".new", forged);
            ASSERT_EQ(::rename((kept + ".new").c_str(), kept.c_str()), 0);
        }
        const auto answer = call(*p, "install");
        // Only the rename case installs, and then with the signed bytes, never the forged ones.
        EXPECT_EQ(answer.resolved, swap.installs) << swap.name << ": " << answer.value.dump();
        if (swap.installs) {
            EXPECT_EQ(read_file(work() + "/installed.deb"), r.content) << swap.name;
        } else {
            EXPECT_FALSE(exists(work() + "/installed.deb")) << swap.name;
        }
        ::unlink((work() + "/installed.deb").c_str());
        p.reset();
        // Once the plugin is destroyed, neither the download folder nor the helper's folder holds
        // anything.
        EXPECT_TRUE(entries(downloads()).empty()) << swap.name;
        EXPECT_TRUE(entries(root_side()).empty()) << swap.name;
    }
}

// Every download drops what an earlier one kept, so install only ever installs the last
// successful download; a failed one leaves nothing to install.
TEST_F(Updater, AFailedDownloadDropsTheEarlierPackage) {
    const struct {
        std::string name;
        std::function<void()> spoil;
    } failures[] = {
        {"the manifest cannot be read", [this] { write_file(www() + "/latest.json", "not json"); }},
        {"the newer package is refused",
         [this] {
             Release r;
             r.version = "0.3.0";
             // Signed over other bytes, so the manifest still parses but the served package fails
             // its signature check.
             r.signature = sign(key_, "other bytes", "version:0.3.0 file:" + r.file_name);
             publish(r);
         }},
    };
    auto p = plugin();
    for (const auto& failure : failures) {
        for (const char* command : {"download", "download_and_install"}) {
            // A good release is restored and a package kept from it before each spoil, so every
            // failure has an earlier package to drop.
            publish(Release{});
            ASSERT_TRUE(call(*p, "download").resolved);
            ASSERT_EQ(entries(downloads()).size(), 1u);
            failure.spoil();
            // The failing command is either download or download_and_install; both must also drop
            // the package the previous download kept.
            EXPECT_FALSE(call(*p, command).resolved) << failure.name << ", " << command;
            EXPECT_TRUE(entries(downloads()).empty()) << failure.name << ", " << command;
            EXPECT_THAT(rejection(*p, "install"), HasSubstr("no verified update"))
                << failure.name << ", " << command;
        }
    }
    EXPECT_FALSE(installer_ran());
}

// The release script's output, signed by the minisign tool, is what the plugin accepts.
TEST_F(Updater, AReleaseSignedByTheReleaseScriptInstalls) {
    const std::string pub = work() + "/release.pub";
    const std::string secret = work() + "/release.key";
    // -W makes a key without a password, so the script can sign without asking for one.
    ASSERT_EQ(
        std::system(("minisign -G -W -p '" + pub + "' -s '" + secret + "' >/dev/null").c_str()), 0);
    const std::string tree = work() + "/tree";
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/DEBIAN").c_str(), 0755);
    write_file(tree + "/DEBIAN/control",
               "Package: agent\nVersion: 0.3.0\nArchitecture: amd64\n"
               "Maintainer: Tests <tests@example.org>\nDescription: release 0.3.0\n");
    const std::string package = www() + "/agent_0.3.0_amd64.deb";
    // --root-owner-group lets dpkg-deb build a root-owned package without running as root.
    ASSERT_EQ(std::system(("dpkg-deb --root-owner-group --build '" + tree + "' '" + package +
                           "' >/dev/null")
                              .c_str()),
              0);
    // The script writes latest.json into www, replacing any manifest the fixture would publish.
    ASSERT_EQ(std::system(("bash " AGENT_SOURCE_DIR "/scripts/sign-release.sh --key '" + secret +
                           "' --package '" + package + "' --url '" +
                           server_->url("/agent_0.3.0_amd64.deb") +
                           "' --version 0.3.0 --platform linux-x86_64 --notes 'New.' --pubkey '" +
                           pub + "' --out '" + www() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const Json manifest = Json::parse(read_file(www() + "/latest.json"));
    EXPECT_EQ(manifest["notes"], "New.");
    // The manifest's size is the package's exact byte count.
    EXPECT_EQ(manifest["platforms"]["linux-x86_64"]["size"], read_file(package).size());

    Json s = settings();
    // The setting is base64 of the whole .pub text, the same form public_key_setting() produces,
    // so both the plugin and the prompt get the release key.
    s["pubkey"] = updater_test::base64(read_file(pub));
    auto p = plugin(s, options());
    auto answer = call(*p, "download_and_install");
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value["version"], "0.3.0");
    EXPECT_EQ(read_file(work() + "/installed.deb"), read_file(package));
    EXPECT_TRUE(entries(downloads()).empty());
}

TEST_F(Updater, AFailedInstallerIsReportedAndTheVerifiedPackageKeptForAnotherTry) {
    publish(Release{});
    const struct {
        std::string file;
        std::string code;
    } failures[] = {{"prompt-exit", "126"},      // the user dismissed the prompt
                    {"installer-exit", "100"}};  // apt-get failed
    auto p = plugin();
    ASSERT_TRUE(call(*p, "download").resolved);
    for (const auto& failure : failures) {
        write_file(work() + "/" + failure.file, failure.code + "\n");
        EXPECT_EQ(rejection(*p, "install"),
                  "the package installer failed with exit code " + failure.code);
        // The verified package stays in the download folder for a retry, while the helper's copy
        // is already gone.
        EXPECT_EQ(entries(downloads()).size(), 1u) << failure.file;
        EXPECT_TRUE(entries(root_side()).empty()) << failure.file;
        ::unlink((work() + "/" + failure.file).c_str());
    }
    // With the markers gone, the kept package installs without another download.
    EXPECT_TRUE(call(*p, "install").resolved);
    EXPECT_TRUE(entries(downloads()).empty());

    UpdaterOptions missing = options();
    // A program that does not exist makes starting the installer fail before any prompt runs.
    missing.installer = work() + "/no-such-program";
    ::unlink((work() + "/prompt-args").c_str());
    auto q = plugin(settings(), missing);
    EXPECT_THAT(rejection(*q, "download_and_install"),
                HasSubstr("cannot start the package installer"));
    q.reset();  // the plugin's end removes what it kept
    EXPECT_TRUE(entries(downloads()).empty());
}

// The installing side compares with the package installed by then, in dpkg's order: a release
// is installed over its pre-release, and a version no newer than what is installed is dropped.
TEST_F(Updater, OnlyAVersionNewerThanTheInstalledPackageIsInstalled) {
    Release r;
    r.version = "0.2.0-rc.1";
    // The manifest uses the semantic-version pre-release 0.2.0-rc.1, while the package name and
    // installed versions use dpkg's spelling 0.2.0~rc.1, where ~ sorts before the release.
    r.file_name = "agent_0.2.0~rc.1_amd64.deb";
    publish(r);
    // Installed 0.2.0 is newer than 0.2.0~rc.1 in dpkg's order. The helper therefore refuses, even
    // though the plugin, at 0.1.0, offered the update.
    write_file(work() + "/installed-version", "0.2.0");
    auto p = plugin();
    EXPECT_EQ(rejection(*p, "download_and_install"),
              "the install helper refused the update: it is not newer than the installed version");
    EXPECT_FALSE(exists(work() + "/installed.deb"));
    EXPECT_TRUE(entries(downloads()).empty());
    // A refused package is dropped, not kept for a retry.
    EXPECT_THAT(rejection(*p, "install"), HasSubstr("no verified update"));

    publish(Release{});  // 0.2.0
    // Now the installed pre-release precedes 0.2.0, so the release goes through.
    write_file(work() + "/installed-version", "0.2.0~rc.1");
    auto answer = call(*p, "download_and_install");
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value["version"], "0.2.0");
    EXPECT_TRUE(exists(work() + "/installed.deb"));
}

// Every refusal: the call is rejected with the reason, the installer never runs, and the
// download folder is empty again.
TEST_F(Updater, RefusedUpdatesLeaveNothingBehind) {
    const KeyPair other = KeyPair::generate();
    const Release base;
    // A genuine signature for an older release, ready to be replayed.
    const std::string old_comment = "timestamp:1 version:0.0.9 file:" + base.file_name;
    struct Case {
        std::string name;
        Release release;
        std::string error;
    };
    std::vector<Case> cases;
    // Each case starts from the default release and applies its change. The error is a substring
    // the rejection must contain.
    auto add = [&](std::string name, auto&& change, std::string error) {
        Release r = base;
        change(r);
        cases.push_back({std::move(name), std::move(r), std::move(error)});
    };
    add(
        "another key",
        [&](Release& r) {
            // Signed with a key the plugin was not given.
            r.signature = sign(other, r.content, "version:0.2.0 file:" + r.file_name);
        },
        "made with another key");
    add(
        "legacy signature",
        [&](Release& r) {
            r.signature = sign(key_, r.content, "version:0.2.0 file:" + r.file_name,
                               updater_test::Form::legacy);
        },
        "legacy");
    add(
        "older release replayed as newer",
        [&](Release& r) {
            r.content = "the package of version 0.0.9\n";
            // Content and signature are both genuine for 0.0.9, and only the manifest claims
            // 0.2.0. The version must therefore come from the signed comment.
            r.signature = sign(key_, r.content, old_comment);
        },
        "signature is for version 0.0.9, not the offered version 0.2.0");
    add(
        "signed for another file name",
        [&](Release& r) { r.comment = "version:0.2.0 file:other_0.2.0_amd64.deb"; },
        "signature is for the file other_0.2.0_amd64.deb");
    add(
        "package changed after signing",
        [&](Release& r) {
            r.signature = sign(key_, r.content, "version:0.2.0 file:" + r.file_name);
            // Byte 3 is the space after "the"; flipping its low bit serves "!" there, after the
            // signature was made.
            r.content[3] ^= 0x01;
        },
        "does not match the downloaded file");
    add(
        "trusted comment edited",
        [&](Release& r) {
            auto s = sign(key_, r.content, "version:0.1.5 file:" + r.file_name);
            // Both strings are 13 characters, so only the version changes and the text stays well
            // formed. The global signature, made over the 0.1.5 comment, no longer matches.
            s.replace(s.find("version:0.1.5"), 13, "version:0.2.0");
            r.signature = s;
        },
        "trusted comment is not signed");
    add(
        "a NUL byte in the untrusted comment, which no argument carries",
        [&](Release& r) {
            r.signature = sign(key_, r.content, "version:0.2.0 file:" + r.file_name);
            // Inserted just before the first newline, so the NUL and the "x" end the untrusted
            // comment line.
            r.signature.insert(r.signature.find('\n'), std::string(1, '\0') + "x");
        },
        "update signature is not valid: it contains a NUL byte");
    add(
        "truncated download", [&](Release& r) { r.url = server_->url("/cut/" + r.file_name); },
        "update transfer failed");
    add(
        "longer than declared, no length",
        [&](Release& r) { r.url = server_->url("/more/" + r.file_name); },
        "more than the expected");
    add(
        "longer than declared", [&](Release& r) { r.size = r.content.size() - 1; },
        "more than the expected");
    add(
        "shorter than declared", [&](Release& r) { r.size = r.content.size() + 1; },
        "download broke off after 29 of 30 bytes");
    add(
        "package over plain http", [&](Release& r) { r.url = "http://127.0.0.1:1/" + r.file_name; },
        "must be https");
    add(
        "redirect to plain http",
        [&](Release& r) { r.url = server_->url("/to/http://127.0.0.1:1/" + r.file_name); },
        "Protocol \"http\" not supported");
    add(
        "no package for this platform", [&](Release& r) { r.platform = "linux-riscv64"; },
        "no package for linux-x86_64");
    add(
        "path in the file name", [&](Release& r) { r.file_name = "..deb"; }, "plain file name");
    add(
        "missing package", [&](Release& r) { r.url = server_->url("/gone.deb"); }, "status 404");

    auto p = plugin();
    // One plugin serves all cases, so each refusal must also leave nothing for the next case to
    // find.
    for (const auto& c : cases) {
        publish(c.release);
        EXPECT_THAT(rejection(*p, "download_and_install"), HasSubstr(c.error)) << c.name;
        EXPECT_FALSE(installer_ran()) << c.name;
        EXPECT_TRUE(entries(downloads()).empty()) << c.name;
        EXPECT_THAT(rejection(*p, "install"), HasSubstr("no verified update")) << c.name;
    }
}

TEST_F(Updater, EveryBitFlipOfTheServedPackageIsRefused) {
    Release r;
    r.content = "sixteen bytes!!\n";
    publish(r);
    auto p = plugin();
    // 16 bytes give 128 single-bit variants. Each keeps the length, so the declared size still
    // matches and the refusal must come from the signature.
    for (std::size_t bit = 0; bit < r.content.size() * 8; ++bit) {
        std::string flipped = r.content;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        // Only the served file changes; the manifest and its signature still describe the original
        // bytes.
        write_file(www() + "/" + r.file_name, flipped);
        EXPECT_THAT(rejection(*p, "download_and_install"), HasSubstr("does not match")) << bit;
    }
    EXPECT_FALSE(installer_ran());
    EXPECT_TRUE(entries(downloads()).empty());
}

TEST_F(Updater, TheManifestComesOnlyOverVerifiedHttps) {
    publish(Release{});
    // A certificate the system does not trust.
    auto untrusted = plugin(settings(), options(false));
    EXPECT_THAT(rejection(*untrusted, "check"), HasSubstr("certificate"));
    EXPECT_THAT(rejection(*untrusted, "download_and_install"), HasSubstr("certificate"));

    // A trusted certificate for another name.
    Json other_name = settings();
    std::string by_name = server_->url("/latest.json");
    by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
    other_name["endpoints"] = Json::array({by_name});
    EXPECT_THAT(rejection(*plugin(other_name, options()), "check"), HasSubstr("subject name"));

    // Plain http, as configured or through a redirect.
    Json plain = settings();
    plain["endpoints"] = Json::array({"http://127.0.0.1:1/latest.json"});
    EXPECT_THAT(rejection(*plugin(plain, options()), "check"), HasSubstr("must be https"));
    Json redirected = settings();
    redirected["endpoints"] = Json::array({server_->url("/to/http://127.0.0.1:1/latest.json")});
    EXPECT_THAT(rejection(*plugin(redirected, options()), "check"),
                HasSubstr("Protocol \"http\" not supported"));
    // fetch_text itself refuses plain http, not only the plugin's check of its settings.
    EXPECT_THAT(fetch_text("http://127.0.0.1:1/latest.json", 100, {}).error(),
                HasSubstr("Protocol \"http\" not supported"));

    // A redirect that stays on https is followed.
    Json moved = settings();
    // The redirect's target is the manifest's own https URL, so following it reaches the real
    // manifest.
    moved["endpoints"] = Json::array({server_->url("/to/" + server_->url("/latest.json"))});
    EXPECT_TRUE(call(*plugin(moved, options()), "check").resolved);
    EXPECT_FALSE(installer_ran());
    EXPECT_TRUE(entries(downloads()).empty());
}

TEST_F(Updater, FaultySettingsRejectEveryCommandWithTheirReason) {
    publish(Release{});
    const struct {
        Json settings;
        std::string error;
    } cases[] = {
        {Json{{"endpoints", Json::array({server_->url("/latest.json")})}, {"pubkey", "bad key"}},
         "updater public key is not valid base64"},
        {Json{{"endpoints", Json::array({server_->url("/latest.json")})}},
         "\"pubkey\" must be a text"},
        {Json{{"endpoints", Json::array()}, {"pubkey", key_.public_key_setting()}},
         "\"endpoints\""},
        {Json(), "updater settings must be an object"},
    };
    for (const auto& c : cases) {
        auto p = plugin(c.settings, options());
        // With faulty settings every command rejects with the settings' reason, install included,
        // even though nothing was downloaded.
        for (const char* command : {"check", "download", "install", "download_and_install"}) {
            EXPECT_THAT(rejection(*p, command), HasSubstr(c.error)) << command;
        }
    }
    // exit is not an updater command. handle() returns false for it, yet still sets an answer on
    // the call.
    platform::PageCall other{"exit",
                             platform::PageArgs::from_json(Json::object()),
                             "main",
                             app_,
                             log_.channel("exit"),
                             "main",
                             ""};
    EXPECT_FALSE(plugin()->handle("exit", other));
    EXPECT_NE(other.answer, nullptr);
    EXPECT_FALSE(installer_ran());
}

TEST_F(Updater, AFaultyManifestIsRefused) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"not json", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"version":"1.0","notes":"","pub_date":"","platforms":{}})", "not a semantic version"},
        {R"({"version":"1.0.0","notes":"","pub_date":""})", "\"platforms\" must be an object"},
        {R"({"version":"1.0.0","pub_date":"","platforms":{}})", "\"notes\" must be a text"},
        {R"({"version":"1.0.0","notes":"","pub_date":"","platforms":{"linux-x86_64":
            {"url":"https://h/a.deb","signature":"s","file_name":"a.deb","size":-1}}})",
         "\"size\" must be a whole number"},
        {R"({"version":"1.0.0","notes":"","pub_date":"","platforms":{"linux-x86_64":
            {"url":"https://h/a.deb","signature":"s","file_name":"a/b.deb","size":5}}})",
         "plain file name"},
        {std::string(kMaxManifestBytes + 1, ' '), "more than the expected"},
    };
    auto p = plugin();
    for (const auto& c : cases) {
        write_file(www() + "/latest.json", c.text);
        // Failures are labelled with only the first 80 characters, since one case is longer than
        // kMaxManifestBytes.
        EXPECT_THAT(rejection(*p, "check"), HasSubstr(c.error)) << c.text.substr(0, 80);
    }
}

}  // namespace
