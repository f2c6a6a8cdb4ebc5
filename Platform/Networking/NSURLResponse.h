// NSURLResponse: the metadata of a loaded URL. Responses are immutable and shared as
// `std::shared_ptr<const NSURLResponse>`; an HTTP load gives an NSHTTPURLResponse.
#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class NSURLResponse {
public:
    // `expectedContentLength` is -1 when the length is unknown. The MIME type is kept lower-case.
    NSURLResponse(platform::URL url, std::optional<std::string> MIMEType, std::int64_t expectedContentLength);
    virtual ~NSURLResponse() = default;

    // The URL that answered: after redirects, the last one.
    const platform::URL& URL() const { return url_; }
    // The content type without its parameters ("text/html" for "text/html; charset=utf-8");
    // none when the response names none.
    const std::optional<std::string>& MIMEType() const { return mimeType_; }
    std::int64_t expectedContentLength() const { return expectedContentLength_; }

private:
    platform::URL url_;
    std::optional<std::string> mimeType_;
    std::int64_t expectedContentLength_;
};

} // namespace platform
