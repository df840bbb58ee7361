#pragma once
// Things a page creates and later names by number (file handles, line readers, watches, images,
// trays, menus): each belongs to the web view that created it, and only that web view can use or
// close it. Each also ends with the top-level document that created it, when the next one
// commits. The table is managed state of the application; "plugin:resources|close" closes one
// entry.

#include "platform/app/desktop.hpp"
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
    // The resource belongs to the call's web view and document. Ids start at 1 and are never
    // reused. A call whose document has ended already gets an id all the same, but its resource
    // is released at once: nothing outlives its document.
    ResourceId add(const PageCall& call, std::shared_ptr<PageResource> resource);

    // The resource when it exists, belongs to the web view and has the type. Nothing of
    // another type is ever shared out: the caller may be a worker, and a main-thread resource
    // it held last would end there.
    template <class T>
    std::shared_ptr<T> get(std::string_view webview, ResourceId id) const {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<PageResource>* found = find(webview, id);
        T* typed = found ? dynamic_cast<T*>(found->get()) : nullptr;
        if (!typed) return nullptr;
        return std::shared_ptr<T>(*found, typed);
    }

    // False when the web view has no resource of that id.
    bool close(std::string_view webview, ResourceId id);
    // Drops every resource of the web view (its page is gone).
    void close_all(std::string_view webview);
    // The web view's documents up to `document` have ended: their resources are dropped, and
    // any a late call of theirs adds.
    void end_document(std::string_view webview, std::uint64_t document);
    std::size_t size() const;

  private:
    struct Entry {
        std::string webview;
        std::uint64_t document = 0;
        std::shared_ptr<PageResource> resource;
    };

    // With the lock held.
    const std::shared_ptr<PageResource>* find(std::string_view webview, ResourceId id) const;

    mutable std::mutex mutex_;
    ResourceId next_ = 1;
    std::map<ResourceId, Entry> entries_;
    // Per web view, the first of its documents that has not ended.
    std::map<std::string, std::uint64_t, std::less<>> live_;
};

// A resource that must end on the main thread (it takes things off the desktop): whichever
// thread lets go of it last, its destructor runs on the main thread.
template <class T, class... Args>
std::shared_ptr<T> make_main_thread_resource(Desktop* desktop, Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [desktop](T* resource) {
        if (!desktop) return delete resource;
        desktop->run_on_main([resource] { delete resource; });
    });
}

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
