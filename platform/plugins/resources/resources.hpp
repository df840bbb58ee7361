#pragma once
// Things a page creates and later names by number (file handles, line readers, watches):
// each belongs to the web view that created it, and only that web view can use or close it.
// The table is managed state of the application; "plugin:resources|close" closes one entry.

#include "platform/plugin/plugin.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace platform::plugins {

// A resource ends when its last holder lets go; a command that uses one keeps it alive.
class PageResource {
  public:
    virtual ~PageResource() = default;
};

using ResourceId = std::uint64_t;

class ResourceTable {
  public:
    // Ids start at 1 and are never reused.
    ResourceId add(std::string_view webview, std::shared_ptr<PageResource> resource);

    // The resource when it exists, belongs to the web view and has the type.
    template <class T>
    std::shared_ptr<T> get(std::string_view webview, ResourceId id) const {
        return std::dynamic_pointer_cast<T>(find(webview, id));
    }

    // False when the web view has no resource of that id.
    bool close(std::string_view webview, ResourceId id);
    // Drops every resource of the web view (its page is gone).
    void close_all(std::string_view webview);
    std::size_t size() const;

  private:
    std::shared_ptr<PageResource> find(std::string_view webview, ResourceId id) const;

    mutable std::mutex mutex_;
    ResourceId next_ = 1;
    std::map<ResourceId, std::pair<std::string, std::shared_ptr<PageResource>>> entries_;
};

// The application's table, made on first use.
std::shared_ptr<ResourceTable> resource_table(const AppHandle& app);

// The page's "resources|close" {"rid": number}: closes what the calling web view created.
class ResourcesPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "resources"; }
    Result<void> setup(const AppHandle& app) override;
    bool handle(std::string_view command, PageCall& call) override;
};

// The rejection of an id that names nothing of the caller's.
inline constexpr std::string_view kResourceNotFound = "resource id not found";

}  // namespace platform::plugins
