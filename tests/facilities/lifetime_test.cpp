// How resources end: main-thread ones (trays, menus) on the main thread, however many workers
// look ids up while the page closes them, and every one with the document that made it. The
// desktop here insists on its thread as the backend does, and the workers are the task
// runtime's, which run the fs, shell and image plugins.

#include "platform/base/fatal.hpp"
#include "platform/plugins/image/image_plugin.hpp"
#include "platform/plugins/menu/menu_plugin.hpp"
#include "platform/plugins/resources/resources.hpp"
#include "platform/plugins/tray/tray_plugin.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "tests/facilities/stand_in_desktop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using facilities_tests::call_plugin;
using platform::Json;

// Trays and page menus belong to the thread that made the desktop; any other thread touching
// them is a fatal fault, as in the backend. Work handed to the main thread waits in a queue
// until the test runs it there.
class PinnedDesktop final : public facilities_tests::BareDesktop {
  public:
    platform::Result<void> apply_tray(std::string_view id, const platform::TrayState&) override {
        pinned("apply_tray");
        trays.insert(std::string(id));
        return {};
    }
    void remove_tray(std::string_view id) override {
        pinned("remove_tray");
        trays.erase(std::string(id));
    }
    platform::Result<void> show_menu(const platform::MenuPlace& place, const platform::MenuView&,
                                     platform::MenuActivate,
                                     std::optional<platform::Point>) override {
        pinned("show_menu");
        menus.insert(place.target);
        return {};
    }
    void refresh_menu(const platform::MenuPlace&, const platform::MenuView&) override {
        pinned("refresh_menu");
    }
    void clear_menu(const platform::MenuPlace& place) override {
        pinned("clear_menu");
        menus.erase(place.target);
    }

    void run_on_main(std::function<void()> work) override {
        if (std::this_thread::get_id() == main_) return work();
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(work));
    }
    // Runs what other threads handed over; on the main thread.
    void run_queued() {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(queued_);
        }
        for (auto& work : ready) work();
    }

    std::set<std::string> trays;
    std::set<std::string> menus;  // the places' targets

  private:
    void pinned(const char* operation) const {
        if (std::this_thread::get_id() != main_) {
            platform::fatal(std::string("`") + operation + "` was called off the main thread");
        }
    }

    const std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> queued_;
};

TEST(MainThreadResources, EndOnTheMainThreadWhileWorkersLookThemUp) {
    auto desktop = std::make_shared<PinnedDesktop>();
    const auto app =
        platform::AppHandle::with_desktop(desktop, std::make_shared<platform::ManagedState>());
    platform::plugins::TrayPlugin trays;
    platform::plugins::MenuPlugin menus;
    platform::plugins::ResourcesPlugin resources;
    platform::plugins::ImagePlugin images{nullptr};
    const auto table = platform::plugins::resource_table(app);

    // The ids the page holds now; the workers ask for them as images (the wrong type, as a
    // page may) and as anything at all, holding what they get for a moment.
    std::atomic<std::uint64_t> tray_rid{0}, menu_rid{0};
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    {
        platform::TaskRuntime runtime(4);
        // Set before the runtime waits for its tasks, however the loop below ends.
        struct Stop {
            std::atomic<bool>& flag;
            ~Stop() { flag = true; }
        } stop_workers{stop};
        for (int w = 0; w < 4; ++w) {
            runtime.spawn([&] {
                while (!stop.load()) {
                    for (const std::uint64_t rid : {tray_rid.load(), menu_rid.load()}) {
                        const auto answer =
                            call_plugin(images, "size", {{"rid", rid}}, app, "main");
                        EXPECT_EQ(answer.value, "resource id not found");
                        if (auto held = table->get<platform::plugins::PageResource>("main", rid)) {
                            std::this_thread::yield();
                        }
                        lookups.fetch_add(1);
                    }
                }
            });
        }

        for (int round = 0; round < 2000; ++round) {
            const auto menu = call_plugin(menus, "new", Json::object(), app, "main");
            ASSERT_TRUE(menu.resolved) << menu.value;
            const auto tray =
                call_plugin(trays, "new", {{"id", "t"}, {"menu", menu.value["rid"]}}, app, "main");
            ASSERT_TRUE(tray.resolved) << tray.value;
            menu_rid = menu.value["rid"].get<std::uint64_t>();
            tray_rid = tray.value["rid"].get<std::uint64_t>();
            // Let the workers reach the ids before the page lets go of them.
            for (const int seen = lookups.load(); lookups.load() < seen + 4;)
                std::this_thread::yield();
            ASSERT_TRUE(
                call_plugin(resources, "close", {{"rid", tray_rid.load()}}, app, "main").resolved);
            ASSERT_TRUE(
                call_plugin(resources, "close", {{"rid", menu_rid.load()}}, app, "main").resolved);
            // A worker may still hold the tray: its end is queued to this thread, and the id is
            // free once that ran.
            while (!desktop->trays.empty()) desktop->run_queued();
        }
    }
    desktop->run_queued();
    EXPECT_TRUE(desktop->trays.empty());
    EXPECT_TRUE(desktop->menus.empty());
    EXPECT_EQ(table->size(), 0u);
}

TEST(DocumentResources, EndWithTheirDocumentAndALateCallKeepsNothing) {
    auto desktop = std::make_shared<PinnedDesktop>();
    const auto app =
        platform::AppHandle::with_desktop(desktop, std::make_shared<platform::ManagedState>());
    platform::plugins::TrayPlugin trays;
    platform::plugins::MenuPlugin menus;
    platform::plugins::ImagePlugin images{nullptr};
    const auto table = platform::plugins::resource_table(app);
    const Json pixel = {{"rgba", Json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}};
    auto made = [&](platform::Plugin& plugin, Json args, const std::string& webview,
                    std::uint64_t document) {
        const auto answer = call_plugin(plugin, "new", std::move(args), app, webview, document);
        EXPECT_TRUE(answer.resolved) << answer.value;
        return answer.value;
    };

    // Document 0 of the main view makes an image, a menu and a tray that shows the menu.
    const Json image = made(images, pixel, "main", 0);
    const Json menu = made(menus, Json::object(), "main", 0);
    const Json tray = made(trays, {{"id", "old"}, {"menu", menu["rid"]}}, "main", 0);
    made(trays, {{"id", "popup"}}, "auth-popup-0", 0);
    ASSERT_EQ(desktop->menus, (std::set<std::string>{"old"}));

    table->end_document("main", 0);
    EXPECT_EQ(desktop->trays, (std::set<std::string>{"popup"})) << "another view's tray stays";
    EXPECT_TRUE(desktop->menus.empty());
    for (const Json& rid : {image, menu["rid"], tray["rid"]}) {
        EXPECT_FALSE(table->get<platform::plugins::PageResource>("main", rid.get<std::uint64_t>()))
            << rid;
    }
    // The next document finds the tray's id free; a call of the ended one that finishes now
    // gets an id but keeps nothing.
    made(trays, {{"id", "old"}}, "main", 1);
    const Json late = made(images, pixel, "main", 0);
    EXPECT_FALSE(table->get<platform::plugins::PageResource>("main", late.get<std::uint64_t>()));
    const Json fresh = made(images, pixel, "main", 1);
    table->end_document("main", 0);
    EXPECT_TRUE(table->get<platform::plugins::PageResource>("main", fresh.get<std::uint64_t>()));
    EXPECT_EQ(table->size(), 3u) << "the popup's tray, the new tray and the new image";
}

}  // namespace
