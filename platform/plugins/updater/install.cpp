/*
 * Implements the install helper and the small process runners it uses. install checks its three
 * arguments, the signature's claims about version and file name, and that the offered version is
 * newer than the installed one. It then copies the package from the given descriptor into a fresh
 * private folder, verifies the signature over that copy's digest and runs the installer on it.
 * Each refusal carries a Failure whose code run_install_helper returns as its exit status after
 * printing the reason, and a successful run returns the installer's own exit code.
 */
#include "platform/plugins/updater/install.hpp"

#include "platform/base/os_error.hpp"
#include "platform/plugins/updater/package.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

extern char** environ;

namespace platform::updater {

namespace {

struct Failure {
    int code;
    std::string reason;
};

// The helper's folder and its one file; both go when the value goes.
class Workspace {
  public:
    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    // Teardown runs in the order the parts need: the descriptor closes, the file goes, then the
    // folder, which rmdir removes only once it is empty.
    ~Workspace() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
        if (!dir.empty()) ::rmdir(dir.c_str());
    }
    std::string dir;
    std::string path;
    int fd = -1;
};

// Starts argv[0] with argv (no shell, no PATH search).
Result<pid_t> spawn(const std::string& what, const std::vector<std::string>& argv,
                    const posix_spawn_file_actions_t& actions) {
    if (argv.empty()) return fail("no program for " + what);
    // posix_spawn takes non-const char pointers, so it gets a private copy of the strings whose
    // buffers the pointers refer to.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int err =
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, pointers.data(), environ);
    if (err != 0) return fail("cannot start " + what + " " + args[0] + ": " + os_error_text(err));
    return pid;
}

Result<int> wait_for(const std::string& what, pid_t pid) {
    int status = 0;
    // waitpid is retried on EINTR, so a signal to the helper does not lose the child's status.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("cannot wait for " + what + ": " + last_os_error_text());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal is a failure, not an exit code.
    return fail(what + " ended by signal " + std::to_string(WTERMSIG(status)));
}

Result<void> check_parent(const std::string& parent) {
    struct stat st {};
    // lstat rather than stat: a symbolic link in place of the folder is not a directory and fails.
    if (::lstat(parent.c_str(), &st) != 0) return fail(last_os_error_text());
    if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return fail("it belongs to another user");
    // Group or world write is accepted only with the sticky bit, as on /tmp, where other users
    // cannot remove or rename this user's entries.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return fail("other users may change it");
    }
    return {};
}

// Copies everything from `from` into `to`, refusing more than a package may hold.
Result<void> copy_package(int from, int to) {
    std::array<char, 1 << 16> buffer{};
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("cannot read the package: " + last_os_error_text());
        }
        if (got == 0) return {};
        total += static_cast<std::uint64_t>(got);
        // The total is checked before the chunk is written, so an oversized package fails without
        // writing the chunk that crossed the limit.
        if (total > kMaxPackageBytes) return fail("the package is larger than any update may be");
        // write may take less than it is asked for, so the loop advances through the chunk until
        // all of it is out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return fail("cannot copy the package: " + last_os_error_text());
            }
            done += put;
        }
    }
}

// A package that is not installed has no version to keep to.
Result<void, Failure> check_newer(const std::string& offered, const InstallPlace& place) {
    auto installed = run_and_read("the installed version query", place.installed_version);
    if (!installed) return Unexpected{Failure{kInstallNoVersion, std::move(installed).error()}};
    // Exit code 1 from the query is taken to mean not installed, so any offered version is
    // accepted.
    if (installed->code == 1) return {};
    if (installed->code != 0 || installed->text.empty()) {
        return Unexpected{
            Failure{kInstallNoVersion,
                    "cannot read the installed version: " + place.installed_version.front() +
                        " ended with exit code " + std::to_string(installed->code)}};
    }
    // Both sides are Debian version strings here; the caller converts the offered one with
    // debian_version.
    auto newer = dpkg_newer(offered, installed->text);
    if (!newer) return Unexpected{Failure{kInstallNoVersion, std::move(newer).error()}};
    if (!*newer) {
        return Unexpected{
            Failure{kInstallNotNewer,
                    "version " + offered + " is not newer than the installed " + installed->text}};
    }
    return {};
}

Result<int, Failure> install(const std::vector<std::string>& args, int package_fd,
                             const PublicKey& key, const InstallPlace& place) {
    if (args.size() != 3) {
        return Unexpected{Failure{kInstallUsage,
                                  "usage: <version> <file name> <signature file text>, "
                                  "with the package on standard input"}};
    }
    const std::string& version = args[0];
    const std::string& file_name = args[1];
    // The name is later joined to the private folder's path, so it must pass is_plain_file_name
    // and end in ".deb".
    if (!is_plain_file_name(file_name) || !file_name.ends_with(".deb")) {
        return Unexpected{Failure{kInstallUsage, "not a package file name: " + file_name}};
    }
    auto signature = parse_signature_file(args[2]);
    if (!signature) return Unexpected{Failure{kInstallRefused, std::move(signature).error()}};
    auto semver = parse_semver(version);
    if (!semver) {
        return Unexpected{Failure{kInstallUsage, "not a semantic version: " + version + " (" +
                                                     std::move(semver).error() + ")"}};
    }
    // The signed claims are checked before any package byte is read, so a signature for another
    // version or file name is refused at once.
    if (auto ok = verify_signed_claims(key, *signature, version, file_name); !ok) {
        return Unexpected{Failure{kInstallRefused, std::move(ok).error()}};
    }
    // The version check comes before the copy, so an old or equal version costs no disk space.
    if (auto ok = check_newer(debian_version(*semver), place); !ok) return Unexpected{ok.error()};

    if (auto ok = check_parent(place.parent); !ok) {
        return Unexpected{
            Failure{kInstallNoRoom, "cannot use " + place.parent + ": " + ok.error()}};
    }
    Workspace work;
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, so only this
    // user can enter it.
    std::string pattern = place.parent + "/agent-install-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        return Unexpected{Failure{kInstallNoRoom, "cannot make a folder in " + place.parent + ": " +
                                                      last_os_error_text()}};
    }
    work.dir = pattern;
    const std::string path = work.dir + "/" + file_name;
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a link
    // at that name.
    work.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (work.fd < 0) {
        return Unexpected{
            Failure{kInstallNoRoom, "cannot make " + path + ": " + last_os_error_text()}};
    }
    work.path = path;
    if (auto ok = copy_package(package_fd, work.fd); !ok) {
        return Unexpected{Failure{kInstallNoRoom, std::move(ok).error()}};
    }
    // The copy, which only this user can reach, is what is checked and what is installed.
    auto digest = digest_file(work.fd);
    // The digest is read through the copy's descriptor, from the same file the installer is then
    // given by path.
    if (!digest) {
        return Unexpected{Failure{kInstallNoRoom, "cannot read the copy: " + digest.error()}};
    }
    if (auto ok = verify(key, *signature, *digest); !ok) {
        return Unexpected{Failure{kInstallRefused, std::move(ok).error()}};
    }
    std::vector<std::string> argv = place.installer;
    argv.push_back(path);
    // The installer gets /dev/null as its standard input when that can be opened.
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto ran = run_and_wait("the package installer", argv, none);
    if (none >= 0) ::close(none);
    if (!ran) return Unexpected{Failure{kInstallNoRoom, std::move(ran).error()}};
    // The installer's exit code is returned even when it is non-zero; only a failure to run or
    // wait maps to kInstallNoRoom.
    return *ran;
}

}  // namespace

int run_install_helper(const std::vector<std::string>& args, int package_fd, const PublicKey& key,
                       const InstallPlace& place) {
    auto done = install(args, package_fd, key, place);
    if (done) return *done;
    std::fprintf(stderr, "install-update: %s\n", done.error().reason.c_str());
    return done.error().code;
}

std::vector<std::string> installed_version_query(const std::string& package) {
    // The "--" ends the options, so a package name starting with "-" is not read as one.
    return {"/usr/bin/dpkg-query", "--show", "--showformat=${Version}", "--", package};
}

Result<bool> dpkg_newer(const std::string& a, const std::string& b) {
    auto ran = run_and_read("dpkg", {"/usr/bin/dpkg", "--compare-versions", a, "gt", b});
    if (!ran) return fail(std::move(ran).error());
    // compare-versions "gt" is strict: exit 0 means a is newer, 1 means it is not (equal versions
    // give false), and any other code fails.
    if (ran->code == 0 || ran->code == 1) return ran->code == 0;
    return fail("dpkg cannot compare the versions " + a + " and " + b);
}

Result<int> run_and_wait(const std::string& what, const std::vector<std::string>& argv,
                         int stdin_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    auto pid = spawn(what, argv, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (!pid) return fail(std::move(pid).error());
    return wait_for(what, *pid);
}

Result<ProgramOutput> run_and_read(const std::string& what, const std::vector<std::string>& argv) {
    int out[2];
    // Both pipe ends are close-on-exec; dup2 onto standard output clears that flag for the child's
    // copy only.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return fail("cannot run " + what + ": " + last_os_error_text());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto pid = spawn(what, argv, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!pid) {
        ::close(out[0]);
        return fail(std::move(pid).error());
    }
    ProgramOutput output;
    bool too_long = false;
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read error ends the output; the exit code still tells
        // Output is capped at kMaxOutput bytes; reading stops at the first chunk that would pass
        // the cap, but the child is still waited for.
        if (output.text.size() + static_cast<std::size_t>(got) > kMaxOutput) {
            too_long = true;
            break;
        }
        output.text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    auto code = wait_for(what, *pid);
    if (!code) return fail(std::move(code).error());
    // The child is waited for before the size failure is reported.
    if (too_long) return fail(what + " printed more than " + std::to_string(kMaxOutput) + " bytes");
    output.code = *code;
    return output;
}

}  // namespace platform::updater
