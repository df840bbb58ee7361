/*
 * Tests the shared helpers of the agent's commands: error text, path naming and UTF-8 repair,
 * user-folder lookup from user-dirs.dirs, the VDF reader for Steam library lists, the search for a
 * Documents folder inside a Steam compatibility prefix, opening of regular files only, and bounded
 * reads. Fixtures point HOME and XDG_CONFIG_HOME at fresh temporary directories through ScopedEnv,
 * so each lookup sees only files the test itself wrote. Within a test the same lookup is repeated
 * after each rewrite, so later expectations depend on the file states left by earlier steps.
 */
#include "platform/base/os_error.hpp"
#include "platform/base/read_to_end.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/utf8.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/common/regular_file.hpp"
#include "src/commands/common/steam.hpp"
#include "src/commands/common/user_folders.hpp"
#include "src/commands/common/vdf.hpp"
#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

using namespace agent;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// The expected numbers are the Linux errno values, ENOENT 2 and EACCES 13, appended in parentheses
// after the message text.
TEST(OsError, FormatsMessageAndNumber) {
    EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(platform::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Paths, IbtExtensionAndFileName) {
    struct Case {
        const char* path;
        bool ibt;
        const char* name;  // nullptr: no file name
    };
    // The extension match is case-sensitive and applies only to the last component. Trailing "/"
    // and "/." are dropped before naming, so "/d/a.ibt/." names "a.ibt". ".ibt" alone is a hidden
    // name with no extension, while "..ibt" has one. Paths ending in "..", "/", "" or "." have no
    // file name at all.
    const Case cases[] = {
        {"/d/a.ibt", true, "a.ibt"},
        {"a.ibt", true, "a.ibt"},
        {"/d/A.IBT", false, "A.IBT"},
        {"/d/a.Ibt", false, "a.Ibt"},
        {"/d/a.ibt.tmp", false, "a.ibt.tmp"},
        {"/d/.ibt", false, ".ibt"},
        {"/d/..ibt", true, "..ibt"},
        {"/d/a.ibt.", false, "a.ibt."},
        {"/d/ibt", false, "ibt"},
        {"/d/x.y.ibt", true, "x.y.ibt"},
        {"/d/a.ibt/", true, "a.ibt"},
        {"/d/a.ibt/.", true, "a.ibt"},
        {"/d/a.ibt//", true, "a.ibt"},
        {"/d/..", false, nullptr},
        {"/", false, nullptr},
        {"", false, nullptr},
        {".", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(has_ibt_extension(c.path), c.ibt);
        const auto name = file_name(c.path);
        if (c.name == nullptr) {
            EXPECT_FALSE(name.has_value());
        } else {
            // ASSERT ends the whole test, not just this case, so the dereference below never
            // touches an empty optional.
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.name);
        }
    }
}

TEST(Paths, FileNameFallbackAndPathText) {
    // The fallback name is used both when there is no file name and when the name is not valid
    // UTF-8, as with the lone \xFF byte. A valid multibyte name passes through unchanged.
    EXPECT_EQ(file_name_or_fallback("/d/run.ibt"), "run.ibt");
    EXPECT_EQ(file_name_or_fallback("/"), "session.ibt");
    EXPECT_EQ(file_name_or_fallback("/d/.."), "session.ibt");
    EXPECT_EQ(file_name_or_fallback("/d/r\xFFn.ibt"), "session.ibt");
    EXPECT_EQ(file_name_or_fallback("/d/\xC3\xA9t\xC3\xA9.ibt"), "\xC3\xA9t\xC3\xA9.ibt");
    // path_text keeps the whole path and replaces only the invalid byte, leaving the bytes on
    // either side as they were.
    EXPECT_EQ(path_text("/d/r\xFFn.ibt"), "/d/r\xEF\xBF\xBDn.ibt");
    // A truncated sequence is one replacement; a lone continuation byte is one too.
    EXPECT_EQ(path_text("a\xE2\x82"
                        "b\x80"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_FALSE(platform::is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
    // A well-formed four-byte sequence is accepted, so the validator is not limited to shorter
    // sequences.
    EXPECT_TRUE(platform::is_valid_utf8("\xF0\x9F\x8F\x81"));
}

TEST(Paths, JoinAndExistence) {
    // One separator is added only when the base lacks a trailing one, and an empty base yields the
    // name alone.
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(join_path("", "b"), "b");
    TempDir dir;
    EXPECT_TRUE(path_exists(dir.path()));
    EXPECT_FALSE(path_exists(dir / "missing"));
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    // Existence follows symlinks, so a link whose target is missing counts as absent.
    EXPECT_FALSE(path_exists(dir / "dangling"));
    // Cut at the NUL, this would be the temporary directory itself, which exists. The path must be
    // reported absent rather than truncated.
    EXPECT_FALSE(path_exists(dir.path() + std::string(1, '\0') + "junk"));
}

// Members are initialised in declaration order, so both TempDirs exist before the ScopedEnv
// members read their paths.
class UserFoldersTest : public ::testing::Test {
  protected:
    TempDir home;
    TempDir config;
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", config.path().c_str()};
};

TEST_F(UserFoldersTest, DocumentsFromUserDirs) {
    write_file(config / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n");
    // "$HOME" inside a value expands to HOME. The comment line and the desktop key are ignored.
    auto folders = lookup_user_folders();
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->profile, home.path());
    EXPECT_EQ(folders->documents, home.path() + "/My Docs");
    // The candidate is the documents folder with the telemetry subpath appended.
    EXPECT_EQ(telemetry_dir_candidate(), home.path() + "/My Docs/iRacing/telemetry");

    // An absolute value is taken as written. Rewriting the file is enough for the next lookup to
    // see it.
    write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/docs");

    // Escaped characters, a quote among them, are part of the value.
    write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\\\"Q\\\" \\$x\\\\\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, home.path() + "/\"Q\" $x\\");
}

// The file is re-read whenever it changed since the last lookup, even to the same length.
TEST_F(UserFoldersTest, SeesEveryChangeOfTheFile) {
    const std::string file = config / "user-dirs.dirs";
    write_file(file, "XDG_DOCUMENTS_DIR=\"/srv/aaaa\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/aaaa");
    // A repeated lookup of an unchanged file gives the same answer.
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/aaaa");

    // Same length, same inode: only the times tell.
    write_file(file, "XDG_DOCUMENTS_DIR=\"/srv/bbbb\"\n");
    // UTIME_OMIT leaves the access time alone. The modification time is set to 2,000,000,000
    // seconds, far from the write time, so it is the only thing that differs from the previous
    // state.
    const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/bbbb");

    // Replaced by another file, as an editor saves, with the old times copied over.
    const std::string fresh = config / "fresh";
    write_file(fresh, "XDG_DOCUMENTS_DIR=\"/srv/cccc\"\n");
    ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), later, 0), 0);
    // The rename puts a new inode at the same path, with the same size and the same times as
    // before, so only the inode differs.
    ASSERT_EQ(::rename(fresh.c_str(), file.c_str()), 0);
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/cccc");

    std::filesystem::remove(file);
    // Without the file the profile is still found and only documents is empty, which is why the ->
    // dereference here is valid.
    EXPECT_EQ(lookup_user_folders()->documents, std::nullopt);
}

TEST_F(UserFoldersTest, NoDocumentsWhenFileMissingOrUnset) {
    auto folders = lookup_user_folders();
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->documents, std::nullopt);
    // Without a documents folder the candidate falls back to a path relative to the working
    // directory.
    EXPECT_EQ(telemetry_dir_candidate(), "./iRacing/telemetry");

    // A file that sets other keys but not XDG_DOCUMENTS_DIR gives no documents either.
    write_file(config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, std::nullopt);
}

TEST_F(UserFoldersTest, DefaultConfigFolderUnderHome) {
    // With XDG_CONFIG_HOME taken away, the file is looked for under HOME/.config instead.
    ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
    std::filesystem::create_directory(home / ".config");
    write_file(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, home.path() + "/Documents");
}

TEST(Vdf, ListsLibrariesOrNoneWhenMalformed) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::vector<std::string>> libraries;  // none: malformed
    };
    // n objects, each inside the one before.
    const auto nested = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "a{";
        // For n = 2 this gives "a{a{}}": objects keyed "a", closed in reverse order.
        return text + std::string(static_cast<std::size_t>(n), '}');
    };
    // The current form shows a leading BOM, a key matched regardless of case ("PATH") and escapes
    // inside a value. The older form shows bare tokens, // comments and a case-insensitive root
    // name; there the relative path and the non-library keys are not listed. Sixteen nested
    // objects parse, seventeen are refused. The million-deep text must be refused without
    // exhausting the stack.
    const Case cases[] = {
        {"current form",
         "\xEF\xBB\xBF\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.local/share/"
         "Steam\"\n"
         "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n\t\t}\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"PATH\"\t\t\"/mnt/games/Steam \\\"Library\\\\\"\n\t}\n}\n",
         std::vector<std::string>{"/home/u/.local/share/Steam", "/mnt/games/Steam \"Library\\"}},
        {"older form, bare tokens and comments",
         "// written by Steam\nLibraryFolders {\n TimeNextStatsReport 1700000000\n"
         " \"ContentStatsID\" \"-42\"\n \"1\" \"/mnt/ssd/lib\" // a second drive\n"
         " 2 relative/lib\n}\n",
         std::vector<std::string>{"/mnt/ssd/lib"}},
        {"no libraryfolders object", "\"other\" { \"0\" { \"path\" \"/x\" } }",
         std::vector<std::string>{}},
        {"empty file", "", std::vector<std::string>{}},
        {"unclosed object", "\"libraryfolders\" { \"1\" \"/x\"", std::nullopt},
        {"unclosed string", "\"libraryfolders\" { \"1\" \"/x }", std::nullopt},
        {"key without value", "\"libraryfolders\" { \"1\" }", std::nullopt},
        {"stray close", "\"libraryfolders\" { \"1\" \"/x\" } }", std::nullopt},
        {"value where a key belongs", "{ \"1\" \"/x\" }", std::nullopt},
        {"sixteen objects deep", nested(16), std::vector<std::string>{}},
        {"seventeen", nested(17), std::nullopt},
        {"deep enough to end a reader that recurses without a bound", nested(1'000'000),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = parse_vdf(c.text);
        // Presence is checked first, so *c.libraries is dereferenced only when the case expects a
        // list.
        ASSERT_EQ(file.has_value(), c.libraries.has_value());
        if (file) {
            EXPECT_EQ(listed_libraries(*file), *c.libraries);
        }
    }
}

// Homes laid out as Steam leaves them; user-dirs.dirs names ~/Docs as the XDG fallback.
class SteamDocumentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs after the members are built, so config already names a temporary directory. This
        // gives every test the same fallback answer, xdg.
        write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    }

    static std::string prefix_documents(const std::string& library) {
        // The Documents folder of the compatibility prefix under a given library root.
        return library + "/steamapps/compatdata/266410/pfx/drive_c/users/steamuser/Documents";
    }
    static std::string make_prefix(const std::string& library) {
        std::filesystem::create_directories(prefix_documents(library));
        return prefix_documents(library);
    }
    // libraryfolders.vdf of a root, listing the root itself and the given libraries.
    static void write_libraries(const std::string& root, const std::vector<std::string>& paths) {
        std::filesystem::create_directories(root + "/steamapps");
        // Entry "0" lists the root itself, and the extra libraries are numbered from 1 in the
        // order given.
        std::string text =
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root + "\"\n\t}\n";
        for (std::size_t i = 0; i < paths.size(); ++i) {
            text += "\t\"" + std::to_string(i + 1) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i] +
                    "\"\n\t}\n";
        }
        write_file(root + "/steamapps/libraryfolders.vdf", text + "}\n");
    }
    std::optional<std::string> documents() const {
        const auto folders = lookup_user_folders();
        // A sentinel string, so a missing profile fails the comparisons visibly instead of looking
        // like absent documents.
        if (!folders) return "<no profile>";
        return folders->documents;
    }

    TempDir home;
    TempDir config;
    TempDir drive;  // a second disk for libraries
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", config.path().c_str()};
    // Declared after home, so home's path is ready when these are built. They are the native root,
    // the Flatpak root and the XDG fallback.
    const std::string native = home / ".local/share/Steam";
    const std::string flatpak = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    const std::string xdg = home / "Docs";
};

TEST_F(SteamDocumentsTest, EachRootAndNoSteam) {
    namespace fs = std::filesystem;
    EXPECT_EQ(documents(), xdg);  // no Steam: as before
    EXPECT_EQ(telemetry_dir_candidate(), xdg + "/iRacing/telemetry");

    // A root with a prefix but no libraryfolders.vdf is found, because the root itself counts as a
    // library.
    const std::string flatpak_docs = make_prefix(flatpak);
    EXPECT_EQ(documents(), flatpak_docs);

    // The link that Steam's installer makes, to an installation of its own.
    fs::create_directories(home / ".steam");
    make_prefix(home / ".steam/debian-installation");
    // A relative link. The answer is given through the link path, not the resolved one, and this
    // root is preferred over the Flatpak root.
    fs::create_directory_symlink("debian-installation", home / ".steam/steam");
    EXPECT_EQ(documents(), prefix_documents(home / ".steam/steam"));

    // The native root comes first, with or without a file of its own.
    const std::string native_docs = make_prefix(native);
    EXPECT_EQ(documents(), native_docs);
    // An empty list still keeps the root itself as a library.
    write_libraries(native, {});
    EXPECT_EQ(documents(), native_docs);
    EXPECT_EQ(telemetry_dir_candidate(), native_docs + "/iRacing/telemetry");

    // A Documents name that is no folder is no prefix.
    fs::remove_all(native);
    fs::remove_all(home / ".steam");
    fs::remove_all(flatpak_docs);
    // Deleting the other roots and replacing the Flatpak Documents folder with a regular file
    // leaves no prefix, so the XDG value returns.
    write_file(flatpak_docs, "");
    EXPECT_EQ(documents(), xdg);
}

TEST_F(SteamDocumentsTest, LibrariesTheFilesList) {
    namespace fs = std::filesystem;
    const std::string second = drive / "SteamLibrary";
    write_libraries(native, {drive / "Empty", second});
    fs::create_directories(drive / "Empty");
    // Listed libraries without a prefix do not count, so the fallback stands.
    EXPECT_EQ(documents(), xdg);

    // A library that the file already lists is seen as soon as the prefix appears, and a
    // rewritten file as soon as it is rewritten.
    const std::string second_docs = make_prefix(second);
    EXPECT_EQ(documents(), second_docs);
    const std::string third_docs = make_prefix(drive / "Third");
    write_libraries(native, {drive / "Third", second});
    // Third is listed before second, so list order decides between two libraries that both have a
    // prefix.
    EXPECT_EQ(documents(), third_docs);

    // Two roots naming one library, one of them through a link: the first naming answers.
    fs::remove_all(drive / "Third");
    fs::create_directory_symlink(second, drive / "alias");
    write_libraries(flatpak, {drive / "alias"});
    // The native root lists second directly and comes first, so its path answers.
    EXPECT_EQ(documents(), second_docs);
    write_libraries(native, {});
    // Once native lists nothing, the Flatpak root's alias answers, spelled through the alias.
    EXPECT_EQ(documents(), prefix_documents(drive / "alias"));
}

TEST_F(SteamDocumentsTest, MalformedFileListsNoLibrary) {
    const std::string second = drive / "SteamLibrary";
    make_prefix(second);
    const std::string file = native + "/steamapps/libraryfolders.vdf";
    const std::string valid = "\"libraryfolders\" { \"1\" { \"path\" \"" + second + "\" } }\n";
    // The broken texts are: a text missing its final brace, a text with its last 10 characters cut
    // off, 10,000 nested braces, and an 8 MiB (8 << 20 bytes) comment appended to a valid text.
    const std::string broken[] = {
        "\"libraryfolders\" { \"1\" { \"path\" \"" + second + "\" }",  // cut short
        valid.substr(0, valid.size() - 10), std::string(10'000, '{'),
        valid + "// " + std::string(8 << 20, 'x') + "\n",  // far larger than any real one
    };
    std::filesystem::create_directories(native + "/steamapps");
    for (const auto& text : broken) {
        SCOPED_TRACE(text.substr(0, 40));
        write_file(file, valid);
        // The valid text is rewritten first, proving the prefix is found, so the following miss is
        // due to the broken text alone.
        EXPECT_EQ(documents(), prefix_documents(second));
        write_file(file, text);
        // A malformed file lists nothing, not even the libraries it named before the break.
        EXPECT_EQ(documents(), xdg);
    }
    // The root itself is still a library.
    const std::string native_docs = make_prefix(native);
    // The last broken text is still in place, yet the root's own prefix is found.
    EXPECT_EQ(documents(), native_docs);
}

TEST(RegularFile, OpensRegularFilesOnlyAndNeverWaits) {
    namespace fs = std::filesystem;
    TempDir dir;
    write_file(dir / "file", "abc");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The socket is bound only so that a socket node exists at socket_path. Opening such a node
    // fails with ENXIO (os error 6).
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket";
    // addr is zero-filled and the path is strictly shorter than sun_path, so the copied path stays
    // NUL-terminated.
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    socket_path.copy(addr.sun_path, socket_path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const char* name : {"file", "folder", "fifo"}) {
        fs::create_symlink(name, dir / (std::string("link-to-") + name));
    }
    // A link to a character device. It must be refused like /dev/null rather than read.
    fs::create_symlink("/dev/zero", dir / "link-to-zero");

    const std::string directory = "Is a directory (os error 21)";
    // Fifos and devices are refused with EINVAL, while directories keep their own EISDIR text.
    const std::string refused = "Invalid argument (os error 22)";
    const std::pair<std::string, std::string> cases[] = {
        {dir / "file", "abc"},
        {dir / "link-to-file", "abc"},
        {dir / "folder", directory},
        {dir / "link-to-folder", directory},
        {dir / "fifo", refused},  // no writer: a blocking open would wait for one
        {dir / "link-to-fifo", refused},
        {"/dev/null", refused},
        {dir / "link-to-zero", refused},  // a read would never end
        {socket_path, "No such device or address (os error 6)"},
        {dir / "missing", "No such file or directory (os error 2)"},
    };
    std::string expected;
    // The expected text is built in the parent, one "path: answer" line per case in case order.
    for (const auto& [path, answer] : cases) expected += path + ": " + answer + "\n";

    // An alarm ends the child, so an open that waits fails the test instead of hanging it.
    const std::string out = test_support::in_child(
        [&] {
            std::string lines;
            for (const auto& c : cases) {
                auto file = open_regular_file(c.first);
                lines += c.first + ": ";
                if (!file) {
                    lines += file.error() + "\n";
                    continue;
                }
                // Reads of the regular file it gives wait as reads of any file do.
                if ((::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK) != 0)
                    lines += "<non-blocking> ";
                char buffer[16];
                const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
                // On error or end of file, n is at most 0 and the line carries no data.
                lines += std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
            }
            return lines;
        },
        {.deadline_seconds = 60});
    ::close(listener);
    EXPECT_EQ(out, expected);
}

TEST(ReadToEnd, TheWholeFileUpToItsLimitAndNotAByteFurther) {
    TempDir dir;
    write_file(dir / "file", "0123456789");
    struct Case {
        std::size_t limit;
        std::optional<std::string> read;  // none: EFBIG
    };
    // A limit equal to the size reads everything. SIZE_MAX must not overflow. A limit of 9 is one
    // byte short and is refused.
    const Case cases[] = {{10, "0123456789"}, {SIZE_MAX, "0123456789"}, {9, std::nullopt}};
    for (const auto& c : cases) {
        platform::UniqueFd file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
        const auto got = platform::read_to_end<std::vector<std::uint8_t>>(file.get(), c.limit);
        if (c.read) {
            ASSERT_TRUE(got) << c.limit;
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.read);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), EFBIG);
            // The refusal comes from the size before any read, so the offset is still 0.
            EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0) << "refused from its size, unread";
        }
    }

    // A pipe tells no size: it is read until one byte past the limit shows, and no further.
    const std::string sent = std::string(100, 'x') + "tail";
    // The limits are 104, the whole text, and 100, four bytes short.
    for (const std::size_t limit : {sent.size(), std::size_t{100}}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        platform::UniqueFd out(ends[0]);
        platform::UniqueFd in(ends[1]);
        ASSERT_EQ(::write(in.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        // Closing the write end lets the reader see end of file after the 104 bytes.
        in.reset();
        const auto got = platform::read_to_end<std::string>(out.get(), limit);
        char rest[16];
        // Reads whatever read_to_end left in the pipe.
        const ssize_t left = ::read(out.get(), rest, sizeof rest);
        if (limit == sent.size()) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, sent);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), EFBIG);
            // With a limit of 100 the reader stops after 101 bytes, leaving "ail", 3 bytes. With a
            // limit of 104 nothing is left.
            EXPECT_EQ(left, 3) << "only the one byte past the limit was read";
        }
    }
}
