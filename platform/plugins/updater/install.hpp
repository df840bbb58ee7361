#pragma once
// Installing a verified update. The agent runs the privilege prompt with the install helper
// (a program of this package) and hands it the package's bytes as its standard input, never
// a path: the agent's folder belongs to the user, and any process of the user could put other
// bytes there between the check and the install. The helper, running as root, copies its
// standard input into a folder of its own, checks that copy against the key built into it, and
// hands only that copy to the package installer.
//
//   <helper> <version> <file name> <signature file text>      (the package on standard input)
//
// Its exit code is the installer's, or one of the codes below.

#include "platform/base/result.hpp"
#include "platform/plugins/updater/signature.hpp"

#include <string>
#include <vector>

namespace platform::updater {

inline constexpr int kInstallUsage = 64;    // the arguments are not a request (EX_USAGE)
inline constexpr int kInstallRefused = 65;  // the bytes are not the signed package (EX_DATAERR)
inline constexpr int kInstallNoRoom = 73;  // no private folder or copy could be made (EX_CANTCREAT)

inline const std::vector<std::string> kInstallerCommand = {"/usr/bin/apt-get", "install", "-y"};

struct InstallPlace {
    // Where the helper makes its folder: owned by root (or the helper's user), and writable by
    // nobody else unless sticky, so no other process can move the folder away.
    std::string parent = "/var/tmp";
    // The installer; the copy's path is its last argument.
    std::vector<std::string> installer = kInstallerCommand;
};

// The helper's work: `args` are its arguments after the program name, the package is read from
// package_fd to its end. Returns the exit code; a failure's reason goes to standard error.
int run_install_helper(const std::vector<std::string>& args, int package_fd, const PublicKey& key,
                       const InstallPlace& place);

// Runs the program argv[0] with argv (no shell, no PATH search) and stdin_fd as its standard
// input, and waits for it: its exit code, or a failure naming it as `what` when it cannot start
// or ends by a signal.
Result<int> run_and_wait(const std::string& what, const std::vector<std::string>& argv,
                         int stdin_fd);

}  // namespace platform::updater
