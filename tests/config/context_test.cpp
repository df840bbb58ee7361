/*
 * Tests the application context that build_app_context makes from empty page assets. The suite
 * covers the main window's options, product settings and URLs, plugin settings including the
 * updater key's format, product info, semver parsing, the fatal exit of must, the permission
 * tables, the page assets, and the embedded window icon checked against the generated and
 * committed .ico files. One context is built once and shared by all tests through context(). A
 * second build is compared against it for equal values, separate tables and shared fixed data.
 */
#include "config/context.hpp"
#include "config/build_settings.hpp"
#include "config/configuration.hpp"
#include "config/must.hpp"
#include "config/window_icon.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::AgentContext;
using platform::Json;

const AgentContext& context() {
    // A function-local static, built on first use and reused by every later test.
    static const AgentContext built = agent::build_app_context(agent::PageAssets{});
    return built;
}

TEST(WindowEntry, AllFiftySevenOptionsInKeyOrder) {
    const auto& windows = context().configuration.app.windows;
    ASSERT_EQ(windows.size(), 1u);
    const Json expected = Json::parse(R"({
        "label": "main", "create": false, "url": "index.html", "userAgent": null,
        "dragDropEnabled": true, "center": false, "x": null, "y": null,
        "width": 1280.0, "height": 850.0, "minWidth": null, "minHeight": null,
        "maxWidth": null, "maxHeight": null, "preventOverflow": null, "resizable": true,
        "maximizable": true, "minimizable": true, "closable": true,
        "title": "Quarvel Telemetry", "fullscreen": false, "focus": true, "focusable": true,
        "transparent": false, "maximized": false, "visible": true, "decorations": true,
        "alwaysOnBottom": false, "alwaysOnTop": false, "visibleOnAllWorkspaces": false,
        "contentProtected": false, "skipTaskbar": false, "windowClassname": null,
        "theme": null, "titleBarStyle": "visible", "trafficLightPosition": null,
        "hiddenTitle": false, "acceptFirstMouse": false, "tabbingIdentifier": null,
        "additionalBrowserArgs": null, "shadow": true, "windowEffects": null,
        "incognito": false, "parent": null, "proxyUrl": null, "zoomHotkeysEnabled": false,
        "browserExtensionsEnabled": false, "useHttpsScheme": false, "devtools": null,
        "backgroundColor": null, "backgroundThrottling": null, "javascriptDisabled": false,
        "allowLinkPreview": true, "disableInputAccessoryView": false, "dataDirectory": null,
        "dataStoreIdentifier": null, "scrollBarStyle": "default"})");
    const Json actual = platform::window_entry_options(windows.front());
    ASSERT_EQ(actual.size(), 57u);
    // Comparing dumps checks the key order as well as the values, which == on objects would not.
    EXPECT_EQ(actual.dump(), expected.dump());  // dump compares the key order too
    EXPECT_EQ(windows.front().url.kind, platform::WindowUrl::Kind::app);
}

TEST(WindowEntry, DiffersFromFrameworkDefaultsInFourOptions) {
    const Json defaults = platform::window_entry_options(platform::WindowEntry{});
    const Json main = platform::window_entry_options(context().configuration.app.windows.front());
    std::vector<std::string> differing;
    for (const auto& [key, value] : main.items()) {
        // at() throws if the main window has a key the default lacks, so the key sets must match
        // too.
        if (defaults.at(key) != value) differing.push_back(key);
    }
    EXPECT_THAT(differing, testing::ElementsAre("create", "width", "height", "title"));
}

TEST(AgentConfig, ProductAddressesAndSections) {
    const auto& config = context().configuration;
    EXPECT_EQ(config.product_name, "QVL Telemetry Agent");
    EXPECT_EQ(config.version, "0.1.0");
    EXPECT_FALSE(config.schema.has_value());
    EXPECT_FALSE(config.main_binary_name.has_value());
    EXPECT_EQ(config.identifier, agent::build_settings::kAppIdentifier);

    const std::string host = agent::build_settings::kAppHost;
    ASSERT_TRUE(config.build.production_url.has_value());
    const auto& production = *config.build.production_url;
    // href includes the query, so the production address carries "?desktop=1".
    EXPECT_EQ(platform::url::href(production), "https://" + host + "/?desktop=1");
    EXPECT_EQ(platform::url::pathname(production), "/");
    EXPECT_EQ(production.query, "desktop=1");
    ASSERT_TRUE(config.build.dev_url.has_value());
    EXPECT_EQ(platform::url::href(*config.build.dev_url), "http://localhost:5173/");

    EXPECT_THAT(config.bundle.icons, testing::ElementsAre("icons/icon.ico"));
    EXPECT_FALSE(config.app.tray_icon.has_value());
    EXPECT_FALSE(config.app.security.csp.has_value());
    EXPECT_FALSE(config.app.security.asset_protocol.enable);
    EXPECT_FALSE(config.app.with_global_object);
}

TEST(AgentConfig, DefaultBuildSettingsHaveTheirFixedLengths) {
    // The defaults of the build; a test build that points elsewhere skips this.
    if (std::string(agent::build_settings::kAppHost) != "app.quarvel.example") GTEST_SKIP();
    EXPECT_EQ(agent::production_url_text().size(), 38u);
    EXPECT_EQ(std::string(agent::build_settings::kAppIdentifier), "example.quarvel.telemetry");
    EXPECT_EQ(agent::update_manifest_url_text(),
              "https://releases.quarvel.example/telemetry-agent/latest.json");
    // 60 is 8 for the scheme, 24 for the host and 28 for the path.
    EXPECT_EQ(agent::update_manifest_url_text().size(), 60u);
}

TEST(PluginSettings, ShellAndUpdaterOnly) {
    const auto& plugins = context().configuration.plugins;
    EXPECT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins.count("log"), 0u);
    EXPECT_EQ(plugins.at("shell").dump(), R"({"open":true})");
    const Json& updater = plugins.at("updater");
    ASSERT_TRUE(updater.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_THAT(keys, testing::ElementsAre("endpoints", "pubkey"));
    // The endpoint list holds exactly one URL, the manifest URL.
    EXPECT_EQ(updater["endpoints"], Json::array({agent::update_manifest_url_text()}));
}

// The key the updater verifies with is the base64 of a whole minisign public key file: an
// untrusted comment line, then the base64 of "Ed", the 8-byte key id and the 32-byte key.
TEST(PluginSettings, UpdaterKeyIsAMinisignPublicKeyFile) {
    const std::string pubkey = context().configuration.plugins.at("updater")["pubkey"];
    // 152 base64 characters decode to at most 114 bytes, so the buffer sized to the text is ample.
    ASSERT_EQ(pubkey.size(), 152u);
    ASSERT_GE(sodium_init(), 0);
    std::vector<unsigned char> file(pubkey.size());
    size_t file_length = 0;
    // With nullptr for the ignored characters and the end pointer, the whole text must decode, and
    // 0 means success.
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), pubkey.data(), pubkey.size(), nullptr,
                                &file_length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    const std::string text(file.begin(), file.begin() + static_cast<long>(file_length));
    // rfind from position 0 matches only at the start, so this checks that the text begins with
    // the comment line.
    ASSERT_EQ(text.rfind("untrusted comment: ", 0), 0u) << text;
    const auto first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    std::string key_line = text.substr(first_end + 1);
    // A trailing newline would otherwise make the second decode fail.
    if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
    std::vector<unsigned char> key(key_line.size());
    size_t key_length = 0;
    ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_line.data(), key_line.size(), nullptr,
                                &key_length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // 42 bytes are 2 for the signature algorithm tag, 8 for the key id and 32 for the key.
    ASSERT_EQ(key_length, 42u);
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
}

TEST(ProductInfo, NameVersionAndFixedTexts) {
    const auto& info = context().product_info;
    EXPECT_EQ(info.product_name, "QVL Telemetry Agent");
    // Empty pre-release and build parts.
    EXPECT_EQ(info.product_version, (platform::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(info.authors.size(), 10u);
    EXPECT_EQ(info.product_description, "Quarvel Telemetry Agent");
    EXPECT_EQ(info.package_name, "qvl-telemetry-agent");
}

TEST(SemVer, ParsesWritesAndRefuses) {
    const auto full = platform::parse_semver("1.20.3-rc.1+build.5");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (platform::SemVer{1, 20, 3, "rc.1", "build.5"}));
    EXPECT_EQ(platform::semver_text(*full), "1.20.3-rc.1+build.5");
    // The refused texts are: empty; too few or too many parts; a leading zero; a non-numeric part;
    // an empty pre-release; a numeric pre-release identifier with a leading zero; empty build
    // metadata; an empty identifier; an underscore; 2^64, one past the largest 64-bit value; and a
    // leading space.
    for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-", "0.1.0-01", "0.1.0+",
                            "0.1.0-a..b", "0.1.0-a_b", "18446744073709551616.0.0", " 0.1.0"}) {
        EXPECT_FALSE(platform::parse_semver(bad).has_value()) << bad;
    }
}

TEST(FixedValues, AValueThatDoesNotParseIsFatal) {
    // EXPECT_EXIT runs the statement in a child process. A failed must exits with code 101 and
    // prints a message that the third argument matches as a regex.
    EXPECT_EXIT(static_cast<void>(agent::must(platform::parse_semver("0.1"), "product version")),
                testing::ExitedWithCode(101),
                "failed to parse: product version: expected major.minor.patch");
}

TEST(Context, MembersPresentAndAbsent) {
    const auto& ctx = context();
    EXPECT_FALSE(ctx.app_icon.has_value());
    EXPECT_FALSE(ctx.tray_icon.has_value());
    EXPECT_FALSE(ctx.plugin_scripts.has_value());
    EXPECT_EQ(ctx.page_permissions.catalogue.manifests.size(), 17u);
    EXPECT_EQ(ctx.page_permissions.allowed_commands.size(), 121u);
    EXPECT_TRUE(ctx.page_permissions.denied_commands.empty());
}

TEST(Context, PageAssetsAreEmpty) {
    ASSERT_NE(context().page_assets, nullptr);
    const auto& assets = *context().page_assets;
    auto [app, emitter] = test_support::make_recording_app();
    // Setting up empty assets must emit nothing.
    context().page_assets->setup(app);
    EXPECT_TRUE(emitter->events().empty());
    // Every path misses, the empty one included, with no CSP hashes.
    for (const char* path : {"index.html", "/index.html", "", "assets/app.js"}) {
        EXPECT_FALSE(assets.get(path).has_value()) << path;
        EXPECT_TRUE(assets.csp_hashes(path).empty()) << path;
    }
    EXPECT_TRUE(assets.list().empty());
}

TEST(Context, BuildingTwiceGivesEqualContextsWithFreshTables) {
    const AgentContext again = agent::build_app_context(agent::PageAssets{});
    const auto& first = context();
    // The two builds must hold equal values.
    EXPECT_EQ(again.configuration, first.configuration);
    EXPECT_EQ(again.product_info, first.product_info);
    EXPECT_EQ(again.window_icon, first.window_icon);
    EXPECT_EQ(again.page_permissions.catalogue, first.page_permissions.catalogue);
    EXPECT_EQ(again.page_permissions.global_scopes, first.page_permissions.global_scopes);
    // Fresh tables, shared fixed data.
    EXPECT_NE(&again.configuration.app.windows.front(), &first.configuration.app.windows.front());
    EXPECT_EQ(again.window_icon.rgba.data(), first.window_icon.rgba.data());
    EXPECT_EQ(again.product_info.package_name.data(), first.product_info.package_name.data());
}

// --- the window icon -------------------------------------------------------------------

TEST(WindowIcon, ThirtyTwoSquareWithTransparentBackground) {
    const auto& icon = context().window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.rgba.data(), agent::kWindowIconRgba.data());  // referred to, not copied
    int transparent = 0;
    // Alpha is every fourth byte starting at index 3. 568 of the 1024 pixels are fully
    // transparent.
    for (size_t i = 3; i < icon.rgba.size(); i += 4) transparent += icon.rgba[i] == 0;
    EXPECT_EQ(transparent, 568);
    // Background: the corners are transparent, the centre is not.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[4095], 0);
    // The alpha of pixel (16,16), at byte 2115.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

std::uint32_t le32(const std::string& b, size_t at) {
    // Reads four bytes at a position as a little-endian unsigned 32-bit value.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Decodes the one 32-bit bitmap image of an .ico into RGBA rows top to bottom, checking the
// transparency mask against the alpha channel on the way.
std::vector<std::uint8_t> decode_ico(const std::string& ico) {
    std::vector<std::uint8_t> rgba;
    // The expected size is 6 for the header, 16 for one directory entry, 40 for the bitmap header,
    // 4096 for 32x32x4 pixel bytes and 128 for the mask (32 rows of 4 bytes), 4286 in all.
    EXPECT_EQ(ico.size(), 6u + 16u + 40u + 4096u + 128u);
    // Returning early keeps the fixed offsets below from reading out of range.
    if (ico.size() != 6u + 16u + 40u + 4096u + 128u) return rgba;
    // The header holds reserved zero, type 1 for an icon, and a count of one image.
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_EQ(static_cast<unsigned char>(ico[6]), 32);
    EXPECT_EQ(static_cast<unsigned char>(ico[7]), 32);
    // The image offset sits 12 bytes into the 16-byte directory entry, at byte 18.
    const std::uint32_t offset = le32(ico, 18);
    EXPECT_EQ(offset, 22u);
    EXPECT_EQ(le32(ico, offset + 4), 32u);
    // The bitmap header stores the width at +4 and a doubled height at +8.
    EXPECT_EQ(le32(ico, offset + 8), 64u);  // colour rows plus mask rows
    const size_t pixels = offset + 40;
    const size_t mask = pixels + 4096;
    rgba.resize(4096);
    for (size_t row = 0; row < 32; ++row) {
        const size_t stored = 31 - row;  // bottom-up
        for (size_t x = 0; x < 32; ++x) {
            const size_t at = pixels + (stored * 32 + x) * 4;
            std::uint8_t* out = &rgba[(row * 32 + x) * 4];
            // Stored pixels are blue, green, red, alpha, so the first and third bytes swap.
            out[0] = static_cast<std::uint8_t>(ico[at + 2]);
            out[1] = static_cast<std::uint8_t>(ico[at + 1]);
            out[2] = static_cast<std::uint8_t>(ico[at]);
            out[3] = static_cast<std::uint8_t>(ico[at + 3]);
            const bool masked =
                (static_cast<unsigned char>(ico[mask + stored * 4 + x / 8]) >> (7 - x % 8)) & 1;
            EXPECT_EQ(masked, out[3] == 0) << "pixel " << x << "," << row;
        }
    }
    return rgba;
}

TEST(WindowIcon, IcoFileShowsTheSamePixels) {
    // AGENT_GENERATED_ICON is a compile-time path to the .ico the build made.
    const auto generated = decode_ico(test_support::read_file(AGENT_GENERATED_ICON));
    const std::vector<std::uint8_t> embedded(agent::kWindowIconRgba.begin(),
                                             agent::kWindowIconRgba.end());
    EXPECT_EQ(generated, embedded);
}

TEST(WindowIcon, CommittedIcoMatchesThePicture) {
    // icons/icon.ico is kept in the repository for packaging; it must be what the build makes
    // from icons/icon.txt (copy build/<preset>/icons/icon.ico over it after editing the picture).
    EXPECT_EQ(test_support::read_file(AGENT_COMMITTED_ICON),
              test_support::read_file(AGENT_GENERATED_ICON));
}

}  // namespace
