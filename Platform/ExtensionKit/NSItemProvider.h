// NSItemProvider: one shared thing (an attachment), offered under the type identifiers it was
// registered with and loaded on demand.
//
//   auto provider = NSItemProvider::init();
//   provider->registerItemForTypeIdentifier("public.jpeg", [] { return Result<std::any>(fileURL); });
//   provider->loadItemForTypeIdentifier(kUTTypeImage, std::nullopt,
//       [](std::any item, std::optional<Error> error) { ... });
//
// Loads: each call of `loadItemForTypeIdentifier` calls its completion exactly once, later, on a
// thread of its own, never inside the call. Loads of one or many providers run at the same time.
// `waitForStartedLoads` lets the host (and tests) wait until every completion has returned.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view NSItemProviderErrorDomain = "NSItemProviderErrorDomain";
// The provider has nothing of the requested type.
inline constexpr std::int64_t NSItemProviderItemUnavailableError = -1000;

class NSItemProvider : public std::enable_shared_from_this<NSItemProvider> {
public:
    // The loaded item (a URL for a file, or any other object), or an empty std::any for none,
    // and the error of a failed load.
    using CompletionHandler = std::function<void(std::any item, std::optional<Error> error)>;
    // Produces the item of one load; runs on the load's own thread.
    using LoadHandler = std::function<Result<std::any>()>;
    using Options = std::map<std::string, std::any>;

    static std::shared_ptr<NSItemProvider> init();

    // Offers an item under `typeIdentifier`, produced by `loadHandler` at load time. Register
    // before the provider is shared.
    void registerItemForTypeIdentifier(std::string typeIdentifier, LoadHandler loadHandler);
    std::vector<std::string> registeredTypeIdentifiers() const;

    // True when a registered type is `typeIdentifier` or conforms to it.
    bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const;
    // Loads the item of the first registered type conforming to `typeIdentifier`. Without one,
    // the completion receives NSItemProviderItemUnavailableError. The provider is kept alive
    // until the completion has returned.
    void loadItemForTypeIdentifier(std::string_view typeIdentifier, const std::optional<Options>& options,
                                   CompletionHandler completionHandler);

    // Blocks until every load started so far in this process has called its completion and the
    // completion has returned, including loads started by those completions.
    static void waitForStartedLoads();

private:
    NSItemProvider() = default;

    struct Registration {
        std::string typeIdentifier;
        LoadHandler loadHandler;
    };

    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
};

} // namespace platform
