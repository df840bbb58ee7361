#include "platform/dialog/dialog.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/scripted_dialogs.hpp"
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <stdexcept>

using namespace agent;
using platform::notify::Error;
using platform::notify::ErrorKind;
using platform::notify::Event;
using platform::notify::EventKind;

namespace {

std::vector<std::string> event_paths(const test_support::RecordingEmitter& emitter) {
    std::vector<std::string> paths;
    for (const auto& event : emitter.events()) {
        EXPECT_EQ(event.name, "ibt-created");
        paths.push_back(event.payload.at("path").get<std::string>());
    }
    return paths;
}

}  // namespace

TEST(KnownFiles, ComparesPathsByComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"/d/a.ibt", "/d/a.ibt", true},
        {"/d//a.ibt", "/d/a.ibt", true},
        {"/d/./a.ibt", "/d/a.ibt", true},
        {"/d/a.ibt/", "/d/a.ibt", true},
        {"/d/a.ibt", "/d/A.ibt", false},
        {"/d/a.ibt", "d/a.ibt", false},
        {"/d/../d/a.ibt", "/d/a.ibt", false},
        {"/d\\a.ibt", "/d/a.ibt", false},  // a backslash is a name byte
        {"/d/ab", "/da/b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(PathComponentsEqual{}(c.a, c.b), c.equal);
        if (c.equal) {
            EXPECT_EQ(PathComponentsHash{}(c.a), PathComponentsHash{}(c.b));
        }
        KnownFiles set{c.a};
        EXPECT_EQ(set.contains(c.b), c.equal);
    }
}

TEST(JsonForms, CompactInMemberOrder) {
    EXPECT_EQ(ibt_created_payload_to_json({"/t/a\\b.ibt", "a\\b.ibt"}).dump(),
              R"({"path":"/t/a\\b.ibt","name":"a\\b.ibt"})");
}

TEST(Diagnostic, NamesKindMessageAndPaths) {
    EXPECT_EQ(platform::notify::diagnostic({ErrorKind::path_not_found, "", {"/t/x"}}),
              R"(Path not found about ["/t/x"])");
    EXPECT_EQ(platform::notify::diagnostic(
                  {ErrorKind::os, "Too many open files (os error 24)", {"/a", "/b\"c"}}),
              R"(System error: Too many open files (os error 24) about ["/a", "/b\"c"])");
    EXPECT_EQ(platform::notify::diagnostic({ErrorKind::general, "lost", {"/\xff"}}),
              "General failure: lost about [\"/\xEF\xBF\xBD\"]");
}

class WatchEventTest : public testing::Test {
  protected:
    WatchEventTest() : recording_(test_support::make_recording_app()) {}
    void deliver(platform::notify::Delivery delivery) { on_watch_event(handler_, delivery); }
    const test_support::RecordingEmitter& emitter() const { return *recording_.second; }

    std::pair<platform::AppHandle, std::shared_ptr<test_support::RecordingEmitter>> recording_;
    WatcherState state_;
    WatchEventHandler handler_{recording_.first, state_.known_files};
};

TEST_F(WatchEventTest, ReportsNewIbtPathsOfCreationAndCloseAfterWrite) {
    const struct {
        EventKind kind;
        bool passes;
    } kinds[] = {
        {EventKind::create, true},           {EventKind::access_close_write, true},
        {EventKind::remove, false},          {EventKind::modify_data, false},
        {EventKind::modify_metadata, false}, {EventKind::modify_name_from, false},
        {EventKind::modify_name_to, false},  {EventKind::other, false},
    };
    for (const auto& k : kinds) {
        const std::string path = "/t/k" + std::to_string(static_cast<int>(k.kind)) + ".ibt";
        deliver(Event{k.kind, {path}});
        const auto paths = event_paths(emitter());
        EXPECT_EQ(!paths.empty() && paths.back() == path, k.passes) << path;
    }
    EXPECT_EQ(event_paths(emitter()).size(), 2u);
}

TEST_F(WatchEventTest, FiltersByExtensionAndReportsEachPathOnce) {
    deliver(Event{EventKind::create,
                  {"/t/a.IBT", "/t/a.ibt.tmp", "/t/.ibt", "/t/a", "/t/a.ibt", "/t/b.ibt"}});
    deliver(Event{EventKind::access_close_write, {"/t/a.ibt"}});
    deliver(Event{EventKind::create, {"/t//./b.ibt"}});  // the same path, spelled otherwise
    EXPECT_THAT(event_paths(emitter()), testing::ElementsAre("/t/a.ibt", "/t/b.ibt"));
    state_.known_files->with([](KnownFiles& known) { EXPECT_EQ(known.size(), 2u); });
    const auto events = emitter().events();
    EXPECT_EQ(events[0].payload.dump(), R"({"path":"/t/a.ibt","name":"a.ibt"})");
}

// A page that uploads every announced file would post what a link leads to.
TEST_F(WatchEventTest, LinksAreNotAnnouncedNorRemembered) {
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    test_support::TempDir elsewhere;
    test_support::write_file(elsewhere / "id_rsa", "secret");
    test_support::write_file(dir / "plain.ibt", "x");
    fs::create_directory(dir / "folder.ibt");
    fs::create_symlink(elsewhere / "id_rsa", dir / "key.ibt");
    fs::create_hard_link(elsewhere / "id_rsa", dir / "hard.ibt");
    fs::create_symlink("/proc/self/environ", dir / "environ.ibt");
    fs::create_symlink(dir / "folder.ibt", dir / "folder-link.ibt");
    fs::create_symlink(elsewhere / "id_rsa", dir / "planted.ibt");
    const bool planted = ::lchown((dir / "planted.ibt").c_str(), 65534, 65534) == 0;
    if (!planted) {
        ASSERT_EQ(::unlink((dir / "planted.ibt").c_str()), 0);
    }

    for (const auto kind : {EventKind::create, EventKind::access_close_write}) {
        deliver(
            Event{kind,
                  {dir / "key.ibt", dir / "hard.ibt", dir / "environ.ibt", dir / "folder-link.ibt",
                   dir / "planted.ibt", dir / "plain.ibt", dir / "folder.ibt", dir / "gone.ibt"}});
    }
    // A folder has links of its own; an entry gone meanwhile cannot be examined.
    EXPECT_THAT(event_paths(emitter()),
                testing::ElementsAre(dir / "plain.ibt", dir / "folder.ibt", dir / "gone.ibt"));

    // The name now holds a file of its own.
    ASSERT_EQ(::unlink((dir / "key.ibt").c_str()), 0);
    test_support::write_file(dir / "key.ibt", "telemetry");
    ASSERT_EQ(::unlink((elsewhere / "id_rsa").c_str()), 0);  // the only name left
    deliver(Event{EventKind::create, {dir / "key.ibt", dir / "hard.ibt"}});
    EXPECT_THAT(event_paths(emitter()),
                testing::ElementsAre(dir / "plain.ibt", dir / "folder.ibt", dir / "gone.ibt",
                                     dir / "key.ibt", dir / "hard.ibt"));
}

TEST_F(WatchEventTest, NameThatIsNotUtf8IsStillReported) {
    deliver(Event{EventKind::create, {"/t/\xff\xfe.ibt"}});
    ASSERT_EQ(emitter().events().size(), 1u);
    EXPECT_EQ(emitter().events()[0].payload.dump(),
              "{\"path\":\"/t/\xEF\xBF\xBD\xEF\xBF\xBD.ibt\",\"name\":\"session.ibt\"}");
}

TEST_F(WatchEventTest, ErrorWritesOneLineAndChangesNothing) {
    testing::internal::CaptureStdout();
    deliver(Error{ErrorKind::general, "Event queue overflowed; changes were lost.", {"/t"}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "watcher error: General failure: Event queue overflowed; changes were lost. about "
              "[\"/t\"]\n");
    EXPECT_TRUE(emitter().events().empty());
    state_.known_files->with([](KnownFiles& known) { EXPECT_TRUE(known.empty()); });
}

TEST(LockedDeathTest, FaultWhileHeldEndsTheProcess) {
    Locked<int> lock("known_files");
    EXPECT_EXIT(lock.with([](int&) { throw std::runtime_error("boom"); }),
                testing::ExitedWithCode(101), "failure while holding the lock of `known_files`");
}

TEST(LockedTest, InsideATaskTheFaultEndsTheTaskAndTheLockStaysBroken) {
    Locked<int> lock("watcher");
    platform::set_running_task(true);
    testing::internal::CaptureStderr();
    EXPECT_THROW(lock.with([](int&) { throw std::runtime_error("boom"); }), platform::TaskAborted);
    EXPECT_THROW(lock.with([](int& v) { return v; }), platform::TaskAborted);
    const std::string messages = testing::internal::GetCapturedStderr();
    platform::set_running_task(false);
    EXPECT_THAT(messages,
                testing::HasSubstr("the lock of `watcher` was broken by an earlier failure"));
}

class PickTest : public testing::Test {
  protected:
    PickTest() : recording_(test_support::make_recording_app()) {
        dialogs_ = std::make_shared<test_support::ScriptedDialogs>();
        recording_.first.manage<platform::DialogFacility>(dialogs_);
    }
    const platform::AppHandle& app() const { return recording_.first; }

    std::pair<platform::AppHandle, std::shared_ptr<test_support::RecordingEmitter>> recording_;
    std::shared_ptr<test_support::ScriptedDialogs> dialogs_;
};

TEST_F(PickTest, AnswersTheChoiceAsTextOrNullOrTheUrlFailure) {
    using Kind = platform::PickedItem::Kind;
    const struct {
        std::optional<platform::PickedItem> answer;
        Result<std::optional<std::string>> expected;
    } cases[] = {
        {std::nullopt, std::optional<std::string>()},
        {platform::PickedItem{Kind::path, "/data/tele metry"},
         std::optional<std::string>("/data/tele metry")},
        {platform::PickedItem{Kind::path, "/data/\xff"},
         std::optional<std::string>("/data/\xEF\xBF\xBD")},
        {platform::PickedItem{Kind::url, "file:///data/a%20b"},
         std::optional<std::string>("/data/a b")},
        {platform::PickedItem{Kind::url, "https://host/data"},
         platform::fail("URL is not a valid path")},
        {platform::PickedItem{Kind::url, "file://remote/data"},
         platform::fail("URL is not a valid path")},
    };
    for (const auto& c : cases) dialogs_->push_answer(c.answer);
    for (const auto& c : cases) {
        const auto result = pick_telemetry_dir(app());
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.expected);
        } else {
            EXPECT_EQ(result.error(), c.expected.error());
        }
    }
    for (const auto& request : dialogs_->requests()) {
        EXPECT_EQ(request.kind, platform::PickKind::folder);
        EXPECT_EQ(request.title, "Select iRacing Telemetry Directory");
        EXPECT_FALSE(request.filter.has_value());
    }
}

TEST(PickDeathTest, MissingDialogFacilityIsFatal) {
    auto [app, emitter] = test_support::make_recording_app();
    EXPECT_EXIT(static_cast<void>(pick_telemetry_dir(app)), testing::ExitedWithCode(101),
                "`DialogFacility` was asked for by `pick_telemetry_dir` before it was registered");
    platform::set_running_task(true);
    testing::internal::CaptureStderr();
    EXPECT_THROW(static_cast<void>(pick_telemetry_dir(app)), platform::TaskAborted);
    static_cast<void>(testing::internal::GetCapturedStderr());
    platform::set_running_task(false);
}

TEST(WatchEventFailedEmission, CountsAsReported) {
    struct Refusing final : platform::EventEmitter {
        int calls = 0;
        bool emit_all(std::string_view, const platform::Json&) override {
            ++calls;
            return false;
        }
    };
    auto refusing = std::make_shared<Refusing>();
    WatcherState state;
    const WatchEventHandler handler{
        platform::AppHandle(refusing, std::make_shared<platform::ManagedState>()),
        state.known_files};
    on_watch_event(handler, Event{EventKind::create, {"/t/a.ibt"}});
    on_watch_event(handler, Event{EventKind::access_close_write, {"/t/a.ibt"}});
    EXPECT_EQ(refusing->calls, 1);
}
