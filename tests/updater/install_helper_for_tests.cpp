// The install helper as the tests run it, without root: the key, the helper's folder, the
// recording installer and the installed version (none unless UPDATER_TEST_INSTALLED_VERSION is
// set) come from the environment the tests' privilege prompt sets; the work itself is the
// product's.
#include "platform/plugins/updater/install.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

int main(int argc, char** argv) {
    using namespace platform::updater;
    const auto key = parse_public_key_setting(env("UPDATER_TEST_PUBKEY"));
    if (!key) {
        std::fprintf(stderr, "install helper for tests: %s\n", key.error().c_str());
        return kInstallUsage;
    }
    const std::string installed = env("UPDATER_TEST_INSTALLED_VERSION");
    const InstallPlace place{env("UPDATER_TEST_ROOT_SIDE"),
                             {env("UPDATER_TEST_INSTALLER"), "install", "-y"},
                             installed.empty()
                                 ? std::vector<std::string>{"/bin/sh", "-c", "exit 1"}
                                 : std::vector<std::string>{"/usr/bin/printf", "%s", installed}};
    return run_install_helper(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO, *key,
                              place);
}
