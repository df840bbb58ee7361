/*
 * Keeps the page's numbered resources in one table guarded by a mutex. add assigns ids and records
 * each resource's web view and document. get, close and close_all look up or remove entries by web
 * view. end_document advances the web view's first live document and removes everything older.
 * Each removing method moves the shared pointers into a local declared before the lock, so their
 * destructors run only after the lock is released.
 */
#include "platform/plugins/resources/resources.hpp"

#include "platform/plugins/common/args.hpp"

#include <algorithm>
#include <vector>

namespace platform::plugins {

ResourceId ResourceTable::add(const PageCall& call, std::shared_ptr<PageResource> resource) {
    std::shared_ptr<PageResource> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    // The id is taken before the document check, so even a refused resource uses up its number.
    const ResourceId id = next_++;
    if (const auto live = live_.find(call.webview_label);
        live != live_.end() && call.document < live->second) {
        dropped = std::move(resource);
        return id;
    }
    entries_.emplace(id, Entry{call.webview_label, call.document, std::move(resource)});
    return id;
}

const std::shared_ptr<PageResource>* ResourceTable::find(std::string_view webview,
                                                         ResourceId id) const {
    const auto it = entries_.find(id);
    // An id that exists under another web view gets the same answer as a missing one.
    if (it == entries_.end() || it->second.webview != webview) return nullptr;
    // The pointer refers into the map node and stays usable only while the caller holds the lock.
    return &it->second.resource;
}

bool ResourceTable::close(std::string_view webview, ResourceId id) {
    std::shared_ptr<PageResource> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.webview != webview) return false;
    dropped = std::move(it->second.resource);
    entries_.erase(it);
    return true;
}

namespace {

// Moves out the entries that `gone` picks, to be released once the lock is let go.
template <class Entries, class Pred>
std::vector<std::shared_ptr<PageResource>> take_if(Entries& entries, Pred gone) {
    std::vector<std::shared_ptr<PageResource>> taken;
    for (auto it = entries.begin(); it != entries.end();) {
        if (gone(it->second)) {
            taken.push_back(std::move(it->second.resource));
            // erase returns the next iterator, so the loop advances without touching the erased
            // entry.
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

}  // namespace

void ResourceTable::close_all(std::string_view webview) {
    std::vector<std::shared_ptr<PageResource>> dropped;
    std::lock_guard lock(mutex_);
    // `live_` is left as it is, so documents already ended for this web view stay ended.
    dropped = take_if(entries_, [&](const Entry& e) { return e.webview == webview; });
}

void ResourceTable::end_document(std::string_view webview, std::uint64_t document) {
    std::vector<std::shared_ptr<PageResource>> dropped;
    std::lock_guard lock(mutex_);
    auto live = live_.find(webview);
    if (live == live_.end()) live = live_.emplace(std::string(webview), 0).first;
    // Taking the maximum keeps a late, older end_document from reopening documents: after ending 3
    // the first live one is 4, and ending 1 afterwards leaves it at 4.
    live->second = std::max(live->second, document + 1);
    const std::uint64_t first_live = live->second;
    dropped = take_if(
        entries_, [&](const Entry& e) { return e.webview == webview && e.document < first_live; });
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::shared_ptr<ResourceTable> resource_table(const AppHandle& app) {
    // Set-up runs on one thread, before any page call, so the first use there makes it.
    if (auto table = app.try_state<ResourceTable>()) return table;
    auto table = std::make_shared<ResourceTable>();
    app.manage(table);
    return table;
}

Result<void> ResourcesPlugin::setup(const AppHandle& app) {
    // Making the table during set-up means that page calls, which may run on other threads, find
    // it already made.
    static_cast<void>(resource_table(app));
    return {};
}

bool ResourcesPlugin::handle(std::string_view command, PageCall& call) {
    if (command != "close") return false;
    auto id = decode_u64(call.args, call.command, "rid");
    if (!id) return reject_text(call, id.error()), true;
    // Closing is scoped to the calling web view, so an id that belongs to another web view is
    // rejected as not found.
    if (!resource_table(call.app)->close(call.webview_label, *id)) {
        return reject_text(call, kResourceNotFound), true;
    }
    resolve(call, Json(nullptr));
    return true;
}

}  // namespace platform::plugins
