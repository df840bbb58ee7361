// The version order that decides whether a manifest offers an update, and the file names a
// manifest may give its package.
#include "platform/plugins/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::updater::compare_versions;
using platform::updater::is_plain_file_name;

platform::SemVer v(const std::string& text) {
    auto parsed = platform::parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(platform::SemVer{});
}

TEST(VersionOrder, AscendingChainComparesStrictlyAndBuildMetadataIsIgnored) {
    const std::vector<std::string> ascending = {
        "0.0.9",
        "0.1.0-alpha",
        "0.1.0-alpha.1",
        "0.1.0-alpha.beta",
        "0.1.0-beta",
        "0.1.0-beta.2",
        "0.1.0-beta.11",
        "0.1.0-rc.1",
        "0.1.0",
        "0.1.1",
        "0.2.0",
        "0.10.0",
        "1.0.0-0",
        "1.0.0-9",
        "1.0.0-10",
        "1.0.0-A",
        "1.0.0-a",
        "1.0.0",
        "2.0.0",
        "10.0.0",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[j])), expected)
                << ascending[i] << " vs " << ascending[j];
        }
    }
    EXPECT_EQ(compare_versions(v("1.2.3+build.1"), v("1.2.3+build.2")), 0);
    EXPECT_EQ(compare_versions(v("1.2.3-rc.1+x"), v("1.2.3-rc.1")), 0);
}

TEST(PackageFileName, OnlyPlainNames) {
    for (const char* good : {"qvl-telemetry-agent_0.2.0_amd64.deb", "a.deb", "x+y~1.deb"}) {
        EXPECT_TRUE(is_plain_file_name(good)) << good;
    }
    for (const char* bad : {"", ".deb", "..", "-y.deb", "a/b.deb", "../a.deb", "a b.deb",
                            "a\nb.deb", "a\\b.deb", "a:b.deb"}) {
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    }
    EXPECT_FALSE(is_plain_file_name(std::string(256, 'a')));
}

}  // namespace
