// pick_ibt_file through ScriptedDialogs: the request it makes, where it starts and its answers.
#include "platform/base/fatal.hpp"
#include "src/commands/upload/upload.hpp"
#include "tests/support/temp_dir.hpp"

#include "platform/dialog/dialog.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/scripted_dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

using platform::PickedItem;
using test_support::ScopedEnv;
using test_support::ScriptedDialogs;
using test_support::TempDir;

namespace {

class Pick : public ::testing::Test {
  protected:
    Pick() : home_("HOME", dir_.path().c_str()), config_("XDG_CONFIG_HOME", nullptr) {
        auto [app, events] = test_support::make_recording_app();
        app_ = std::make_unique<platform::AppHandle>(app);
        dialogs_ = std::make_shared<ScriptedDialogs>();
        app_->manage<platform::DialogFacility>(dialogs_);
    }

    void set_documents(const std::string& documents) {
        ::mkdir((dir_ / ".config").c_str(), 0755);
        test_support::write_file(dir_ / ".config/user-dirs.dirs",
                                 "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
    }

    std::string starting_folder() const { return dialogs_->requests().back().starting_folder; }

    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv config_;
    std::unique_ptr<platform::AppHandle> app_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
};

TEST_F(Pick, AChosenFileIsAnsweredWithPathThenName) {
    dialogs_->push_answer(PickedItem{PickedItem::Kind::path, "/data/laps/mon\\day \"1\".ibt"});
    auto picked = agent::pick_ibt_file(*app_);
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(agent::picked_ibt_file_to_json(*picked).dump(),
              R"({"path":"/data/laps/mon\\day \"1\".ibt","name":"mon\\day \"1\".ibt"})");

    const auto request = dialogs_->requests().at(0);
    EXPECT_EQ(request.kind, platform::PickKind::file);
    EXPECT_EQ(request.title, "Select .ibt file to import");
    ASSERT_TRUE(request.filter);
    EXPECT_EQ(request.filter->name, "iRacing Telemetry");
    EXPECT_EQ(request.filter->extensions, std::vector<std::string>{"ibt"});
}

TEST_F(Pick, ChoicesOfEveryShape) {
    struct Case {
        PickedItem::Kind kind;
        const char* value;
        std::string path_or_error;
        std::string name;  // empty: the pick fails with path_or_error
    };
    const Case cases[] = {
        {PickedItem::Kind::path, "/t/notes.txt", "/t/notes.txt", "notes.txt"},  // past the filter
        {PickedItem::Kind::path, "/t/bad\xff.ibt", "/t/bad\xef\xbf\xbd.ibt", "session.ibt"},
        {PickedItem::Kind::url, "file:///t/a%20b.ibt", "/t/a b.ibt", "a b.ibt"},
        {PickedItem::Kind::url, "sftp://host/t/a.ibt", "URL is not a valid path", ""},
    };
    for (const auto& c : cases) {
        dialogs_->push_answer(PickedItem{c.kind, c.value});
        const auto picked = agent::pick_ibt_file(*app_);
        if (c.name.empty()) {
            ASSERT_FALSE(picked);
            EXPECT_EQ(picked.error(), c.path_or_error);
        } else {
            ASSERT_TRUE(picked) << c.value;
            EXPECT_EQ(picked->path, c.path_or_error);
            EXPECT_EQ(picked->name, c.name);
        }
    }
}

TEST_F(Pick, ClosingWithoutAChoiceIsAFailure) {
    dialogs_->push_answer(std::nullopt);
    const auto picked = agent::pick_ibt_file(*app_);
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), "No file selected");
}

TEST_F(Pick, StartsInTheTelemetryFolderWhenItExists) {
    const std::string documents = dir_ / "Docs\xff";  // handed over as the native bytes
    set_documents(documents);
    EXPECT_FALSE(agent::pick_ibt_file(*app_));
    EXPECT_EQ(starting_folder(), ".");  // not there yet

    ::mkdir(documents.c_str(), 0755);
    ::mkdir((documents + "/iRacing").c_str(), 0755);
    test_support::write_file(documents + "/iRacing/telemetry", "a file passes the existence test");
    EXPECT_FALSE(agent::pick_ibt_file(*app_));
    EXPECT_EQ(starting_folder(), documents + "/iRacing/telemetry");
}

TEST_F(Pick, WithoutDocumentsFolderTheBaseIsTheCurrentFolder) {
    // No user-dirs.dirs: ./iRacing/telemetry below the current folder, else ".".
    const auto old_cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    EXPECT_FALSE(agent::pick_ibt_file(*app_));
    EXPECT_EQ(starting_folder(), ".");
    ::mkdir("iRacing", 0755);
    ::mkdir("iRacing/telemetry", 0755);
    EXPECT_FALSE(agent::pick_ibt_file(*app_));
    EXPECT_EQ(starting_folder(), "./iRacing/telemetry");
    std::filesystem::current_path(old_cwd);
}

TEST(PickWithoutFacility, IsAFatalErrorOfTheTask) {
    auto [app, events] = test_support::make_recording_app();
    platform::set_running_task(true);
    EXPECT_THROW(static_cast<void>(agent::pick_ibt_file(app)), platform::TaskAborted);
    platform::set_running_task(false);
}

}  // namespace
