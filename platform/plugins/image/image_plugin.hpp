#pragma once
// The image facility, "plugin:image|<command>": RGBA pictures a page makes or decodes, held as
// resources of its web view until resources|close. See docs/plugins/image.md.

#include "platform/app/desktop.hpp"
#include "platform/plugin/plugin.hpp"
#include "platform/plugins/fs/scope.hpp"
#include "platform/plugins/resources/resources.hpp"

#include <memory>

namespace platform::plugins {

// Pictures of more than kMaxImagePixels (desktop.hpp) are refused, and so are image files of
// more bytes than this.
inline constexpr std::size_t kMaxImageFileBytes = 64u << 20;

class ImageResource final : public PageResource {
  public:
    explicit ImageResource(RgbaImage pixels) : image(std::move(pixels)) {}
    const RgbaImage image;
};

class ImagePlugin final : public Plugin {
  public:
    // `scope` confines from_path as it confines the fs commands.
    explicit ImagePlugin(std::shared_ptr<const FsScope> scope) : scope_(std::move(scope)) {}
    std::string_view name() const override { return "image"; }
    bool handle(std::string_view command, PageCall& call) override;

  private:
    std::shared_ptr<const FsScope> scope_;
};

}  // namespace platform::plugins
