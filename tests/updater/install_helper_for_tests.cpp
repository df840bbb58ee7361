// The install helper as the tests run it, without root: the key, the helper's folder and the
// recording installer come from the environment the tests' privilege prompt sets; the work
// itself is the product's.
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
    const InstallPlace place{env("UPDATER_TEST_ROOT_SIDE"),
                             {env("UPDATER_TEST_INSTALLER"), "install", "-y"}};
    return run_install_helper(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO, *key,
                              place);
}
