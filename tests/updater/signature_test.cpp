// The signature format against the minisign tool in both directions, and every way a
// signature, its trusted comment or the signed file can be altered.
#include "platform/plugins/updater/signature.hpp"
#include "config/build_settings.hpp"
#include "config/configuration.hpp"
#include "config/context.hpp"
#include "platform/plugins/updater/updater_plugin.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updater/test_signer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace platform::updater;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;
using updater_test::base64;
using updater_test::Form;
using updater_test::KeyPair;
using updater_test::sign;
using updater_test::unbase64;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string check(const std::string& pub_file, const std::string& sig_file,
                  const std::string& content) {
    auto key = parse_public_key_file(pub_file);
    if (!key) return key.error();
    auto sig = parse_signature_file(sig_file);
    if (!sig) return sig.error();
    auto ok = verify(*key, *sig, digest_bytes(bytes_of(content)));
    return ok ? "ok" : ok.error();
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class MinisignTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(run("minisign -G -W -p '" + dir_ / "k.pub" + "' -s '" + dir_ / "k.key" + "'"), 0);
        write_file(dir_ / "pkg.deb", "package bytes\n");
    }
    int tool_sign(const std::string& extra, const std::string& comment) {
        return run("minisign -S " + extra + " -s '" + dir_ / "k.key" + "' -m '" + dir_ / "pkg.deb" +
                   "' -x '" + dir_ / "pkg.deb.minisig" + "' -t '" + comment + "'");
    }
    TempDir dir_;
};

TEST_F(MinisignTool, ItsPrehashedSignatureVerifiesAndItsLegacyOneIsRefused) {
    const std::string comment = "timestamp:1700000000 version:1.2.3 file:pkg.deb";
    ASSERT_EQ(tool_sign("", comment), 0);
    const std::string pub = read_file(dir_ / "k.pub");
    const std::string sig = read_file(dir_ / "pkg.deb.minisig");
    EXPECT_EQ(check(pub, sig, "package bytes\n"), "ok");
    EXPECT_THAT(check(pub, sig, "package bytes!"), HasSubstr("does not match"));
    auto parsed = parse_signature_file(sig);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->trusted_comment, comment);
    auto fields = parse_trusted_comment(parsed->trusted_comment);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->version, "1.2.3");
    EXPECT_EQ(fields->file, "pkg.deb");
    // The configured form of the same key.
    auto setting = parse_public_key_setting(base64(pub));
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->key, parse_public_key_file(pub)->key);

    ASSERT_EQ(tool_sign("-l", comment), 0);
    EXPECT_THAT(check(pub, read_file(dir_ / "pkg.deb.minisig"), "package bytes\n"),
                HasSubstr("legacy"));
}

TEST_F(MinisignTool, VerifiesWhatTheTestSignerMakes) {
    const KeyPair key = KeyPair::generate();
    write_file(dir_ / "t.pub", key.public_key_file());
    const std::string comment = "timestamp:1 version:0.2.0 file:pkg.deb";
    write_file(dir_ / "pkg.deb.minisig", sign(key, "package bytes\n", comment));
    // -H: the tool insists on the prehashed form; -Q prints the trusted comment it checked.
    const std::string out = dir_ / "out";
    ASSERT_EQ(std::system(("minisign -V -H -Q -p '" + dir_ / "t.pub" + "' -m '" + dir_ / "pkg.deb" +
                           "' -x '" + dir_ / "pkg.deb.minisig" + "' > '" + out + "'")
                              .c_str()),
              0);
    EXPECT_EQ(read_file(out), comment + "\n");
    write_file(dir_ / "pkg.deb", "package bytez\n");
    EXPECT_NE(run("minisign -V -p '" + dir_ / "t.pub" + "' -m '" + dir_ / "pkg.deb" + "' -x '" +
                  dir_ / "pkg.deb.minisig" + "'"),
              0);
}

// The four lines of a signature file with one part replaced.
struct SigParts {
    std::string line;  // decoded: algorithm, key id, signature
    std::string comment;
    std::string global;  // decoded
    std::string text() const {
        return "untrusted comment: x\n" + base64(line) + "\ntrusted comment: " + comment + "\n" +
               base64(global) + "\n";
    }
};

SigParts split_signature(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return {unbase64(lines.at(1)), lines.at(2).substr(17), unbase64(lines.at(3))};
}

TEST(SignatureTampering, EveryBitFlipOfFileSignatureAndCommentIsRejected) {
    const KeyPair key = KeyPair::generate();
    const std::string pub = key.public_key_file();
    const std::string content = "a small package of 32 bytes.....";
    const SigParts good =
        split_signature(sign(key, content, "timestamp:5 version:1.0.0 file:a.deb"));
    ASSERT_EQ(check(pub, good.text(), content), "ok");

    auto flips = [](const std::string& s, auto&& each) {
        for (std::size_t i = 0; i < s.size() * 8; ++i) {
            std::string t = s;
            t[i / 8] = static_cast<char>(t[i / 8] ^ (1 << (i % 8)));
            each(t, i);
        }
    };
    flips(content, [&](const std::string& t, std::size_t bit) {
        EXPECT_NE(check(pub, good.text(), t), "ok") << "file bit " << bit;
    });
    flips(good.line, [&](const std::string& t, std::size_t bit) {
        SigParts s = good;
        s.line = t;
        EXPECT_NE(check(pub, s.text(), content), "ok") << "signature bit " << bit;
    });
    flips(good.comment, [&](const std::string& t, std::size_t bit) {
        SigParts s = good;
        s.comment = t;
        EXPECT_NE(check(pub, s.text(), content), "ok") << "comment bit " << bit;
    });
    flips(good.global, [&](const std::string& t, std::size_t bit) {
        SigParts s = good;
        s.global = t;
        EXPECT_NE(check(pub, s.text(), content), "ok") << "global signature bit " << bit;
    });
}

TEST(SignatureTampering, ForeignKeysAndLegacyFormAreRejected) {
    const KeyPair key = KeyPair::generate();
    const KeyPair other = KeyPair::generate();
    const std::string content = "package";
    const std::string comment = "version:1.0.0 file:a.deb";
    EXPECT_THAT(check(key.public_key_file(), sign(other, content, comment), content),
                HasSubstr("another key"));
    // Another key that claims the configured key id.
    KeyPair impostor = KeyPair::generate();
    impostor.key_id = key.key_id;
    EXPECT_THAT(check(key.public_key_file(), sign(impostor, content, comment), content),
                HasSubstr("does not match"));
    EXPECT_THAT(check(key.public_key_file(), sign(key, content, comment, Form::legacy), content),
                HasSubstr("legacy"));
}

TEST(PublicKeySetting, FaultyTextsFailWithAClearError) {
    const KeyPair key = KeyPair::generate();
    const std::string file = key.public_key_file();
    const std::string key_line = file.substr(file.find('\n') + 1);
    std::string wrong_algorithm = unbase64(key_line.substr(0, key_line.size() - 1));
    wrong_algorithm[1] = 'X';
    const struct {
        std::string setting;
        std::string error;
    } cases[] = {
        {"", "not a minisign public key file"},
        {"!!!not base64!!!", "not valid base64"},
        {base64("just some text"), "not a minisign public key file"},
        {base64(key_line), "not a minisign public key file"},  // the key line alone
        {base64("untrusted comment: k\nAAAA\n"), "not 42 bytes"},
        {base64("untrusted comment: k\n" + base64(wrong_algorithm) + "\n"),
         "unknown key algorithm"},
        {base64(file + "extra line\n"), "not a minisign public key file"},
        {key.public_key_setting().substr(0, 151), "not valid base64"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_public_key_setting(c.setting);
        ASSERT_FALSE(parsed) << c.setting;
        EXPECT_THAT(parsed.error(), HasSubstr(c.error)) << c.setting;
        EXPECT_THAT(parsed.error(), HasSubstr("updater public key")) << c.setting;
    }
    EXPECT_TRUE(parse_public_key_setting(key.public_key_setting()));
    EXPECT_EQ(key.public_key_setting().size(), 152u);
}

// The build's own settings entry: the key must be a real key, the one endpoint the manifest URL.
TEST(PublicKeySetting, TheConfiguredSettingsAreUsable) {
    const auto config = agent::build_agent_config();
    auto settings = parse_updater_settings(config.plugins.at("updater"));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{agent::update_manifest_url_text()});
    platform::TaskRuntime tasks(1);
    EXPECT_EQ(make_updater_plugin(agent::build_app_context({}),
                                  agent::build_settings::kInstallHelper, tasks)
                  ->name(),
              "updater");
}

TEST(TrustedComment, NamesVersionAndFileExactlyOnce) {
    const struct {
        std::string comment;
        bool ok;
        std::string version;
        std::string file;
    } cases[] = {
        {"timestamp:1 version:1.2.3 file:a.deb", true, "1.2.3", "a.deb"},
        {"file:a.deb version:1.2.3-rc.1+b5", true, "1.2.3-rc.1+b5", "a.deb"},
        {"version:1.2.3  file:a.deb  later:field", true, "1.2.3", "a.deb"},
        {"timestamp:1\tfile:a.deb\thashed", false, "", ""},  // the tool's default comment
        {"version:1.2.3", false, "", ""},
        {"version:1.2.3 file:a.deb version:9.9.9", false, "", ""},
        {"version:1.2.3 file:a.deb file:b.deb", false, "", ""},
        {"version:1.2.3 file:a.deb stray", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        auto fields = parse_trusted_comment(c.comment);
        ASSERT_EQ(bool(fields), c.ok) << c.comment;
        if (!c.ok) continue;
        EXPECT_EQ(fields->version, c.version);
        EXPECT_EQ(fields->file, c.file);
    }
}

}  // namespace
