// The image facility against a stand-in desktop: argument checks, the pixel budget, the bytes
// handed back, and that an image belongs to the web view that made it.

#include "platform/plugins/image/image_plugin.hpp"
#include "tests/facilities/stand_in_desktop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using facilities_tests::Answer;
using facilities_tests::call_plugin;
using platform::Json;

class Images : public ::testing::Test {
  protected:
    // Runs one command as the given web view and checks that the plugin handled it. If there is
    // not exactly one answer, it records a failure and returns an empty Answer, so later checks
    // fail instead of reading a stray reply.
    Answer call(std::string_view command, Json args, const std::string& webview = "main") {
        Answer answer = call_plugin(plugin_, command, std::move(args), app_, webview);
        EXPECT_TRUE(answer.handled);
        if (answer.answers != 1) {
            ADD_FAILURE() << command << " gave " << answer.answers << " answers";
            return {};
        }
        return answer;
    }

    std::shared_ptr<facilities_tests::StandInDesktop> desktop_ =
        std::make_shared<facilities_tests::StandInDesktop>();
    platform::AppHandle app_ =
        platform::AppHandle::with_desktop(desktop_, std::make_shared<platform::ManagedState>());
    platform::plugins::ImagePlugin plugin_{nullptr};
};

TEST_F(Images, MadeAndDecodedImagesGiveTheirPixelsBack) {
    const Json pixels = Json::array({1, 2, 3, 4, 5, 6, 7, 8});
    // Two pixels of four RGBA bytes each need 2 × 1 × 4 = 8 bytes, so the eight values given are
    // accepted.
    const Answer made = call("new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made.resolved) << made.value;
    EXPECT_EQ(call("size", {{"rid", made.value}}).value, (Json{{"width", 2}, {"height", 1}}));
    const Answer rgba = call("rgba", {{"rid", made.value}});
    // The pixels come back as JSON binary, not as an array of numbers.
    ASSERT_TRUE(rgba.value.is_binary());
    const std::vector<std::uint8_t> bytes(rgba.value.get_binary());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // The size check below shows how these bytes are read: the first two give width 1 and height
    // 1, and the next four are that pixel's RGBA.
    const Answer decoded = call("from_bytes", {{"bytes", Json::array({1, 1, 9, 9, 9, 9})}});
    ASSERT_TRUE(decoded.resolved) << decoded.value;
    EXPECT_NE(decoded.value, made.value);
    EXPECT_EQ(call("size", {{"rid", decoded.value}}).value, (Json{{"width", 1}, {"height", 1}}));
}

// Each case gives a command, its arguments and a piece of text the error must contain. For
// example, 9000 × 9000 is refused as too large even though its rgba has one value, so the pixel
// budget is checked before the byte count. In from_bytes, {2, 2, …} asks for 2 × 2 × 4 = 16 bytes
// but only four follow.
TEST_F(Images, BadPicturesAreRefused) {
    struct Case {
        const char* command;
        Json args;
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {"new", {{"rgba", Json::array({1, 2, 3})}, {"width", 1}, {"height", 1}}, "expected 4 RGBA"},
        {"new", {{"rgba", Json::array()}, {"width", 0}, {"height", 5}}, "at least one pixel"},
        {"new", {{"rgba", Json::array({1})}, {"width", 9000}, {"height", 9000}}, "too large"},
        {"new", {{"rgba", Json::array({256, 0, 0, 0})}, {"width", 1}, {"height", 1}}, "`rgba`"},
        {"new", {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}}, "`rgba`"},
        {"new", {{"rgba", Json::array({0, 0, 0, 0})}, {"width", -1}, {"height", 1}}, "`width`"},
        {"from_bytes", {{"bytes", Json::array({1})}}, "cannot be decoded"},
        {"from_bytes", {{"bytes", Json::array({2, 2, 0, 0, 0, 0})}}, "expected 16 RGBA"},
        {"from_path", {{"path", "/etc/passwd"}}, "forbidden path"},  // no scope: nothing admitted
        {"size", {{"rid", 999}}, "resource id not found"},
        {"rgba", {{"rid", "1"}}, "`rid`"},
    };
    for (const auto& c : cases) {
        const Answer a = call(c.command, c.args);
        EXPECT_FALSE(a.resolved) << c.command << " " << c.args;
        // Searching the dumped value finds the text whether the error is a string or a structured
        // value.
        EXPECT_NE(a.value.dump().find(c.error_part), std::string::npos) << a.value;
    }
}

// To another web view, an existing rid gives exactly the error of an unknown id, for both
// commands.
TEST_F(Images, AnImageBelongsToTheWebViewThatMadeIt) {
    const Answer made =
        call("new", {{"rgba", Json::array({0, 0, 0, 0})}, {"width", 1}, {"height", 1}}, "main");
    ASSERT_TRUE(made.resolved);
    for (const char* command : {"size", "rgba"}) {
        const Answer other = call(command, {{"rid", made.value}}, "auth-popup-0");
        EXPECT_FALSE(other.resolved) << command;
        EXPECT_EQ(other.value, "resource id not found");
    }
    // The refused lookups leave the image in place for the web view that made it.
    EXPECT_TRUE(call("size", {{"rid", made.value}}, "main").resolved);
}

}  // namespace
