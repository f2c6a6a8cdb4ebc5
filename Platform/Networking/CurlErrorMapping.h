// The one place where libcurl's result codes become URL errors. Internal to the session.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Networking/NSURLError.h"

#include <curl/curl.h>

#include <string_view>

namespace platform {

// `lastStatus` is the status of the last response received (0 for none): curl reports a refused
// redirect target and a reply that is not HTTP at all with the same code, and only a redirect
// tells them apart.
NSURLErrorCode URLErrorCodeFromCurl(CURLcode code, long lastStatus = 0);
// The URL error for a failed transfer; `detail` (curl's error text) is kept in the description
// only for codes without a specific meaning.
Error URLErrorFromCurl(CURLcode code, long lastStatus = 0, std::string_view detail = {});

} // namespace platform
