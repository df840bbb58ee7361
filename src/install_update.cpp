// The updater's privileged install helper (platform/plugins/updater/install.hpp), run as root
// by the privilege prompt. It trusts only the updater key this program was built with, and
// installs only a version newer than the agent's package has now.
#include "config/build_settings.hpp"
#include "platform/plugins/updater/install.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace platform::updater;
    const auto key = parse_public_key_setting(agent::build_settings::kUpdaterPublicKey);
    if (!key) {
        std::fprintf(stderr, "install-update: %s\n", key.error().c_str());
        return kInstallUsage;
    }
    InstallPlace place;
    place.installed_version = installed_version_query(agent::build_settings::kPackageName);
    return run_install_helper(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO, *key,
                              place);
}
