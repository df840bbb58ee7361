// The display-free parts of the desktop backend: the tray image file, picture decoding, the
// main-thread check and work handed to the main thread.

#include "platform/desktop/gtk/backend.hpp"
#include "platform/desktop/gtk/images.hpp"
#include "platform/desktop/gtk/main_thread.hpp"
#include "platform/desktop/gtk/tray_image.hpp"
#include "tests/support/temp_dir.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Builds a square image of size*size pixels, four bytes each, alternating fully red and black and
// all opaque; checker(4) gives 16 pixels and 64 bytes, which matches its 4x4 size.
platform::RgbaImage checker(std::uint32_t size) {
    platform::RgbaImage image{{}, size, size};
    for (std::uint32_t i = 0; i < size * size; ++i) {
        const std::uint8_t v = (i % 2) ? 255 : 0;
        image.rgba.insert(image.rgba.end(), {v, 0, 0, 255});
    }
    return image;
}

// Reads the whole file as bytes, so the binary PNG signature compares exactly; a missing file
// gives an empty string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tests below set XDG_RUNTIME_DIR and TMPDIR; SetUp records their values and TearDown restores
// each one, or unsets it if it had none, so no test's choice leaks into the next; runtime_ is a
// fresh folder that serves as a runtime folder.
class TrayImageFile : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            if (const char* old = std::getenv(name)) saved_[name] = old;
        }
    }
    void TearDown() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            if (auto it = saved_.find(name); it != saved_.end()) {
                setenv(name, it->second.c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    std::map<std::string, std::string> saved_;
    test_support::TempDir runtime_;
};

constexpr char kId[] = "org.example.agent";

// Uses lstat, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Follows links and returns only the permission bits; a missing path gives 0, which never equals
// the 0700 expected below.
unsigned mode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST_F(TrayImageFile, APngInAPrivateFolderInTheApplicationsRuntimeFolder) {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    const std::string app = runtime_.path() + "/" + kId;
    // Two writes with the same id must give two distinct folders under the same application
    // folder.
    const auto first = platform::desktop::gtk::write_tray_image(checker(32), kId);
    const auto second = platform::desktop::gtk::write_tray_image(checker(32), kId);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->folder, second->folder);
    EXPECT_EQ(first->folder.rfind(app + "/tray-", 0), 0u) << first->folder;
    EXPECT_EQ(first->file, first->folder + "/tray-icon.png");
    EXPECT_EQ(mode_of(app), 0700u);
    EXPECT_EQ(mode_of(first->folder), 0700u);
    // The first eight bytes are the PNG signature.
    EXPECT_EQ(read_all(first->file).substr(0, 8), "\x89PNG\r\n\x1a\n");

    // The application's folder stays while another image is in it, and goes with the last.
    first->remove();
    EXPECT_FALSE(exists(first->folder));
    EXPECT_TRUE(exists(app));
    second->remove();
    EXPECT_FALSE(exists(app));
}

TEST_F(TrayImageFile, WithoutARuntimeFolderTheTemporaryFolderServes) {
    test_support::TempDir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // An unset, an empty and a relative runtime folder are each refused the same way; each falls
    // back to a folder named "<id>-tray-..." directly in TMPDIR.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        SCOPED_TRACE(runtime ? runtime : "(unset)");
        if (runtime) {
            setenv("XDG_RUNTIME_DIR", runtime, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        const auto image = platform::desktop::gtk::write_tray_image(checker(4), kId);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->folder.rfind(tmp.path() + "/" + kId + "-tray-", 0), 0u) << image->folder;
        EXPECT_EQ(mode_of(image->folder), 0700u);
        image->remove();
        EXPECT_FALSE(exists(image->folder));
        // Removing the image's folder leaves the temporary folder itself in place.
        EXPECT_TRUE(exists(tmp.path()));
    }
}

// A runtime folder that is not the user's own private folder is passed over as if unset: the
// image never goes through what another user could have planted there.
TEST_F(TrayImageFile, ARuntimeFolderThatIsNotTheUsersOwnIsPassedOver) {
    test_support::TempDir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // Every planted link points at this folder; its staying empty shows that nothing was written
    // through the link.
    const std::string victim = runtime_ / "victim";
    ::mkdir(victim.c_str(), 0700);
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
        {"another user's",
         [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
        {"readable by others", [](const std::string& f) { ::chmod(f.c_str(), 0755); }},
        {"writable by the group", [](const std::string& f) { ::chmod(f.c_str(), 0770); }},
    };
    int n = 0;
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        // Each case gets its own run-N folder, so the link planted by one case cannot collide with
        // the next.
        const std::string runtime = runtime_ / ("run-" + std::to_string(n++));
        ::mkdir(runtime.c_str(), 0700);
        // The application's folder there leads elsewhere.
        ASSERT_EQ(::symlink(victim.c_str(), (runtime + "/" + kId).c_str()), 0);
        // The folder is spoiled only after the link is made inside it, so creating the link is
        // never blocked by the spoiled mode or owner.
        spoil(runtime);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const auto image = platform::desktop::gtk::write_tray_image(checker(4), kId);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->folder.rfind(tmp.path() + "/" + kId + "-tray-", 0), 0u) << image->folder;
        EXPECT_TRUE(std::filesystem::is_empty(victim));
        image->remove();
    }
    // A link to a private folder of this user is not the folder itself.
    const std::string own = runtime_ / "own";
    ::mkdir(own.c_str(), 0700);
    // The link's target is private and belongs to this user, yet the path named is a link, so it
    // is still passed over.
    ASSERT_EQ(::symlink(own.c_str(), (runtime_ / "link").c_str()), 0);
    setenv("XDG_RUNTIME_DIR", (runtime_ / "link").c_str(), 1);
    const auto image = platform::desktop::gtk::write_tray_image(checker(4), kId);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->folder.rfind(tmp.path() + "/" + kId + "-tray-", 0), 0u) << image->folder;
    EXPECT_TRUE(std::filesystem::is_empty(own));
    image->remove();
}

TEST_F(TrayImageFile, AnImageThatIsEmptyOrShortGivesNone) {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // A 4x4 image needs 64 bytes; dropping one leaves 63, which no longer fits the claimed size.
    platform::RgbaImage short_image = checker(4);
    short_image.rgba.pop_back();
    EXPECT_FALSE(platform::desktop::gtk::write_tray_image({}, kId));
    EXPECT_FALSE(platform::desktop::gtk::write_tray_image(short_image, kId));
}

TEST(MainThread, ABackendCallFromAnotherThreadIsAFatalStop) {
    // The child of the death test runs a thread of its own, so the threadsafe style is used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::desktop::gtk::mark_main_thread();
    platform::desktop::gtk::require_main_thread("here");  // passes on the main thread
    // Only the extra thread's call may stop the child, with code 101 and the call's name; the
    // std::exit(0) is reached only if it did not stop.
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
    // Posted from the main thread, the work has already run when post returns.
    post([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, main);

    ran_on.reset();
    std::thread([&] { post([&] { ran_on = std::this_thread::get_id(); }); }).join();
    EXPECT_FALSE(ran_on) << "ran on the posting thread";
    // Each iteration is non-blocking; up to 100 of them give the queued work a chance to run on
    // this thread.
    for (int i = 0; i < 100 && !ran_on; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran_on, main);
}

// A PNG of that size: one stored zlib block of `rows` (each a filter byte and RGBA pixels), or,
// with no rows, a header that claims the size and data that never come.
std::string png(std::uint32_t width, std::uint32_t height, const std::string& rows) {
    // Writes a number as four bytes, most significant first.
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // Bitwise CRC-32 over the given bytes, which each chunk carries over its type and data.
    auto crc32 = [](const std::string& bytes) {
        std::uint32_t c = 0xffffffffu;
        for (const unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    // A chunk is its data's length, its four-letter type, the data and the checksum.
    auto chunk = [&](const std::string& kind, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + kind + data +
               be32(crc32(kind + data));
    };
    std::string zlib = "\x78\x01\x01";
    // The length is cut to 16 bits, so rows must stay under 65536 bytes; it is written low byte
    // first, followed by its complement.
    const auto n = static_cast<std::uint16_t>(rows.size());
    zlib += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n),
             static_cast<char>(~n >> 8)};
    zlib += rows;
    // Adler-32 of the rows; for the one-pixel rows below, a runs 1, 17, 49, 97, 161 and b ends at
    // 325, giving (325 << 16) | 161.
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : rows) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    zlib += be32((b << 16) | a);
    return "\x89PNG\r\n\x1a\n" +
           chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5)) +
           chunk("IDAT", rows.empty() ? std::string("\x78\x01") : zlib) + chunk("IEND", "");
}

TEST(Pictures, DecodedToRgbaAndRefusedFromTheirHeaderWhenTooLarge) {
    // One row: a filter byte of 0, then the single pixel's four bytes, which must come back
    // unchanged.
    const std::string one = png(1, 1, std::string("\0\x10\x20\x30\x40", 5));
    const auto decoded = platform::desktop::gtk::decode_picture({one.begin(), one.end()});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 1u);
    EXPECT_EQ(decoded->rgba, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40}));

    // Headers alone: a decoder that read on would take the memory first, then fail on the data.
    for (const auto& [width, height] : {std::pair{8193u, 8192u}, std::pair{100000u, 100000u}}) {
        // The data is missing, so the only way to get this error rather than a decoding failure is
        // to judge the size from the header before reading on.
        const std::string claimed = png(width, height, "");
        const auto refused =
            platform::desktop::gtk::decode_picture({claimed.begin(), claimed.end()});
        ASSERT_FALSE(refused) << width << "x" << height;
        EXPECT_EQ(refused.error(), "the image is too large") << width << "x" << height;
    }
    const auto garbage = platform::desktop::gtk::decode_picture({1, 2, 3});
    ASSERT_FALSE(garbage);
    // Only the start of the message is fixed; rfind at 0 checks that prefix.
    EXPECT_EQ(garbage.error().rfind("the image cannot be decoded", 0), 0u) << garbage.error();
}

}  // namespace
