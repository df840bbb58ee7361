#pragma once
// Installing a verified update. The agent runs the privilege prompt with the install helper
// (a program of this package) and hands it the package's bytes as its standard input, never
// a path: the agent's folder belongs to the user, and any process of the user could put other
// bytes there between the check and the install. The helper, running as root, copies its
// standard input into a folder of its own, checks that copy against the key built into it, and
// hands only that copy to the package installer. What needs no byte of the package (the
// arguments, the key, the signed comment, the signed version against the installed one in
// dpkg's order) is checked before the first byte is read.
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
// The installed version cannot be read (EX_UNAVAILABLE).
inline constexpr int kInstallNoVersion = 69;
inline constexpr int kInstallNoRoom = 73;  // no private folder or copy could be made (EX_CANTCREAT)
// The signed version is not newer than the installed one (no sysexits code says this).
inline constexpr int kInstallNotNewer = 79;

// apt-get refuses a downgrade under -y unless the system allows it; these settings win over the
// system's (force-yes, deprecated, implies allow-downgrades), so apt-get refuses one too should
// the helper's own check ever let it through.
inline const std::vector<std::string> kInstallerCommand = {
    "/usr/bin/apt-get",         "install", "-y", "-o", "APT::Get::allow-downgrades=false", "-o",
    "APT::Get::force-yes=false"};

// Prints the installed version of `package` and nothing else; exits with 1 when it is not
// installed.
std::vector<std::string> installed_version_query(const std::string& package);

struct InstallPlace {
    // Where the helper makes its folder: owned by root (or the helper's user), and writable by
    // nobody else unless sticky, so no other process can move the folder away.
    std::string parent = "/var/tmp";
    // The installer; the copy's path is its last argument.
    std::vector<std::string> installer = kInstallerCommand;
    // The query for the installed version (installed_version_query of the agent's package).
    std::vector<std::string> installed_version;
};

// dpkg's own order (`dpkg --compare-versions`): whether the package version `a` is newer than
// `b`; fails when dpkg cannot compare them.
Result<bool> dpkg_newer(const std::string& a, const std::string& b);

// The helper's work: `args` are its arguments after the program name, the package is read from
// package_fd to its end. Returns the exit code; a failure's reason goes to standard error.
int run_install_helper(const std::vector<std::string>& args, int package_fd, const PublicKey& key,
                       const InstallPlace& place);

// Runs the program argv[0] with argv (no shell, no PATH search) and stdin_fd as its standard
// input, and waits for it: its exit code, or a failure naming it as `what` when it cannot start
// or ends by a signal.
Result<int> run_and_wait(const std::string& what, const std::vector<std::string>& argv,
                         int stdin_fd);

struct ProgramOutput {
    int code = 0;
    std::string text;  // its standard output, at most kMaxOutput bytes
};
inline constexpr std::size_t kMaxOutput = 4096;
// As run_and_wait, with no standard input and no standard error: its exit code and what it
// printed; more than kMaxOutput bytes fail.
Result<ProgramOutput> run_and_read(const std::string& what, const std::vector<std::string>& argv);

}  // namespace platform::updater
