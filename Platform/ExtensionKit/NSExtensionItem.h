// NSExtensionItem: one input item of an extension request, with its attachments (item providers).
// The attachment list may be absent, which is not the same as empty.
//
// Thread safety: any thread may read and set the attachments.
#pragma once

#include "Platform/ExtensionKit/NSItemProvider.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class NSExtensionItem {
public:
    using Attachments = std::vector<std::shared_ptr<NSItemProvider>>;

    static std::shared_ptr<NSExtensionItem> init() { return std::make_shared<NSExtensionItem>(); }

    std::optional<Attachments> attachments() const
    {
        std::lock_guard lock(mutex_);
        return attachments_;
    }
    void setAttachments(std::optional<Attachments> attachments)
    {
        std::lock_guard lock(mutex_);
        attachments_ = std::move(attachments);
    }

private:
    mutable std::mutex mutex_;
    std::optional<Attachments> attachments_;
};

} // namespace platform
