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
    ~Workspace() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
        if (!dir.empty()) ::rmdir(dir.c_str());
    }
    std::string dir;
    std::string path;
    int fd = -1;
};

Result<void> check_parent(const std::string& parent) {
    struct stat st {};
    if (::lstat(parent.c_str(), &st) != 0) return fail(last_os_error_text());
    if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return fail("it belongs to another user");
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
        if (total > kMaxPackageBytes) return fail("the package is larger than any update may be");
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

Result<int, Failure> install(const std::vector<std::string>& args, int package_fd,
                             const PublicKey& key, const InstallPlace& place) {
    if (args.size() != 3) {
        return Unexpected{Failure{kInstallUsage,
                                  "usage: <version> <file name> <signature file text>, "
                                  "with the package on standard input"}};
    }
    const std::string& version = args[0];
    const std::string& file_name = args[1];
    if (!is_plain_file_name(file_name) || !file_name.ends_with(".deb")) {
        return Unexpected{Failure{kInstallUsage, "not a package file name: " + file_name}};
    }
    auto signature = parse_signature_file(args[2]);
    if (!signature) return Unexpected{Failure{kInstallRefused, std::move(signature).error()}};

    if (auto ok = check_parent(place.parent); !ok) {
        return Unexpected{
            Failure{kInstallNoRoom, "cannot use " + place.parent + ": " + ok.error()}};
    }
    Workspace work;
    std::string pattern = place.parent + "/agent-install-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        return Unexpected{Failure{kInstallNoRoom, "cannot make a folder in " + place.parent + ": " +
                                                      last_os_error_text()}};
    }
    work.dir = pattern;
    const std::string path = work.dir + "/" + file_name;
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
    if (auto ok = verify_package(key, *signature, version, file_name, work.fd); !ok) {
        return Unexpected{Failure{kInstallRefused, std::move(ok).error()}};
    }
    std::vector<std::string> argv = place.installer;
    argv.push_back(path);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto ran = run_and_wait("the package installer", argv, none);
    if (none >= 0) ::close(none);
    if (!ran) return Unexpected{Failure{kInstallNoRoom, std::move(ran).error()}};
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

Result<int> run_and_wait(const std::string& what, const std::vector<std::string>& argv,
                         int stdin_fd) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    pid_t pid = 0;
    const int err =
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return fail("cannot start " + what + " " + args[0] + ": " + os_error_text(err));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("cannot wait for " + what + ": " + last_os_error_text());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return fail(what + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace platform::updater
