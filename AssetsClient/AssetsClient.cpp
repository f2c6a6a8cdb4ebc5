/*
 * Forwards each call to the function object stored in the record and adds nothing of its own, and
 * turns the client's error case into a general error object.
 */
#include "AssetsClient/AssetsClient.h"

#include <fmt/format.h>

namespace VelkoAssetsClientNotificationService {

AssetsClient::AssetsClient(GetFile getFile, GetData getData, Remove remove, RemoveAll removeAll)
    : getFile(std::move(getFile)), getData(std::move(getData)), remove(std::move(remove)),
      removeAll(std::move(removeAll))
{
}

AssetsClient::Cancellation AssetsClient::file(const platform::URL& url, const platform::URL& destinationURL,
                                              Priority priority, FetchPolicy fetchPolicy,
                                              FileCompletion completion) const
{
    // Throws std::bad_function_call if the field was built from an empty function.
    return getFile(url, destinationURL, priority, fetchPolicy, std::move(completion));
}

AssetsClient::Cancellation AssetsClient::data(const platform::URL& url, Priority priority, FetchPolicy fetchPolicy,
                                              DataCompletion completion) const
{
    return getData(url, priority, fetchPolicy, std::move(completion));
}

platform::Error toError(AssetsClient::Error error)
{
    auto code = static_cast<std::int64_t>(error);
    // noCacheData has the value 0, so its text ends in "AssetsClient.Error error 0.)" and its code
    // is 0; renumbering the case changes both.
    return platform::Error{std::string(assetsClientErrorDomain), code,
                           fmt::format("The operation couldn’t be completed. ({} error {}.)",
                                       assetsClientErrorDomain, code)};
}

} // namespace VelkoAssetsClientNotificationService
