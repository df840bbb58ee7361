#include "platform/plugins/resources/resources.hpp"

#include "platform/plugins/common/args.hpp"

namespace platform::plugins {

ResourceId ResourceTable::add(std::string_view webview, std::shared_ptr<PageResource> resource) {
    std::lock_guard lock(mutex_);
    const ResourceId id = next_++;
    entries_.emplace(id, std::make_pair(std::string(webview), std::move(resource)));
    return id;
}

const std::shared_ptr<PageResource>* ResourceTable::find(std::string_view webview,
                                                         ResourceId id) const {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.first != webview) return nullptr;
    return &it->second.second;
}

bool ResourceTable::close(std::string_view webview, ResourceId id) {
    std::shared_ptr<PageResource> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.first != webview) return false;
    dropped = std::move(it->second.second);
    entries_.erase(it);
    return true;
}

void ResourceTable::close_all(std::string_view webview) {
    std::vector<std::shared_ptr<PageResource>> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.first == webview) {
            dropped.push_back(std::move(it->second.second));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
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
    static_cast<void>(resource_table(app));
    return {};
}

bool ResourcesPlugin::handle(std::string_view command, PageCall& call) {
    if (command != "close") return false;
    auto id = decode_u64(call.args, call.command, "rid");
    if (!id) return reject_text(call, id.error()), true;
    if (!resource_table(call.app)->close(call.webview_label, *id)) {
        return reject_text(call, kResourceNotFound), true;
    }
    resolve(call, Json(nullptr));
    return true;
}

}  // namespace platform::plugins
