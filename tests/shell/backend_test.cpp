// The display-free parts of the desktop backend: the tray image file, the main-thread check and
// work handed to the main thread.

#include "platform/desktop/gtk/backend.hpp"
#include "platform/desktop/gtk/main_thread.hpp"
#include "platform/desktop/gtk/tray_image.hpp"
#include "tests/support/temp_dir.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace {

platform::RgbaImage checker(std::uint32_t size) {
    platform::RgbaImage image{{}, size, size};
    for (std::uint32_t i = 0; i < size * size; ++i) {
        const std::uint8_t v = (i % 2) ? 255 : 0;
        image.rgba.insert(image.rgba.end(), {v, 0, 0, 255});
    }
    return image;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrayImageFile : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    }
    void TearDown() override {
        if (saved_) {
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
    std::optional<std::string> saved_;
    test_support::TempDir runtime_;
};

TEST_F(TrayImageFile, APngInAPrivateFolderOfItsOwnThatIsRemovedAgain) {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    const auto first = platform::desktop::gtk::write_tray_image(checker(32));
    const auto second = platform::desktop::gtk::write_tray_image(checker(32));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->folder, second->folder);
    EXPECT_EQ(first->folder.rfind(runtime_.path() + "/", 0), 0u) << first->folder;
    EXPECT_EQ(first->file, first->folder + "/tray-icon.png");
    struct stat info {};
    ASSERT_EQ(::stat(first->folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(read_all(first->file).substr(0, 8), "\x89PNG\r\n\x1a\n");

    first->remove();
    EXPECT_NE(::stat(first->folder.c_str(), &info), 0);
    second->remove();
}

TEST_F(TrayImageFile, WithoutARuntimeFolderTheTemporaryFolderServes) {
    unsetenv("XDG_RUNTIME_DIR");
    const auto image = platform::desktop::gtk::write_tray_image(checker(4));
    ASSERT_TRUE(image);
    struct stat info {};
    ASSERT_EQ(::stat(image->folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    image->remove();
}

TEST_F(TrayImageFile, AnImageThatIsEmptyOrShortGivesNone) {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    platform::RgbaImage short_image = checker(4);
    short_image.rgba.pop_back();
    EXPECT_FALSE(platform::desktop::gtk::write_tray_image({}));
    EXPECT_FALSE(platform::desktop::gtk::write_tray_image(short_image));
}

TEST(MainThread, ABackendCallFromAnotherThreadIsAFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::desktop::gtk::mark_main_thread();
    platform::desktop::gtk::require_main_thread("here");  // passes on the main thread
    EXPECT_EXIT(
        {
            std::thread([] { platform::desktop::gtk::require_main_thread("show_window"); }).join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(101), "`show_window` was called off the main thread");
}

// Work handed over by another thread runs on the main thread, also while the loop is not
// running; from the main thread itself it runs at once.
TEST(MainThread, PostedWorkRunsOnTheMainThread) {
    using platform::desktop::gtk::post;
    platform::desktop::gtk::mark_main_thread();
    const std::thread::id main = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on;
    post([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, main);

    ran_on.reset();
    std::thread([&] { post([&] { ran_on = std::this_thread::get_id(); }); }).join();
    EXPECT_FALSE(ran_on) << "ran on the posting thread";
    for (int i = 0; i < 100 && !ran_on; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran_on, main);
}

}  // namespace
