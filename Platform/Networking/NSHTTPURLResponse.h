// NSHTTPURLResponse: an HTTP response's status and header fields. Header names compare without
// regard to case; a field sent more than once holds its values joined by ", ".
//
//   auto http = std::dynamic_pointer_cast<const NSHTTPURLResponse>(response);
//   if (http && http->statusCode() == 404) ...
#pragma once

#include "Platform/Networking/NSURLResponse.h"

#include <map>
#include <string>
#include <string_view>

namespace platform {

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

using HTTPHeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

class NSHTTPURLResponse : public NSURLResponse {
public:
    // The MIME type and expected length come from the Content-Type and Content-Length fields.
    NSHTTPURLResponse(platform::URL url, int statusCode, HTTPHeaderFields headerFields);

    int statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headerFields_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;

private:
    int statusCode_;
    HTTPHeaderFields headerFields_;
};

} // namespace platform
