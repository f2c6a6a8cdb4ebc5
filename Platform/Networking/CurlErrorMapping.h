// The one place where libcurl's result codes become URL errors. Internal to the session.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Networking/NSURLError.h"

#include <curl/curl.h>

#include <string_view>

namespace platform {

NSURLErrorCode URLErrorCodeFromCurl(CURLcode code);
// The URL error for a failed transfer; `detail` (curl's error text) is kept in the description
// only for codes without a specific meaning.
Error URLErrorFromCurl(CURLcode code, std::string_view detail = {});

} // namespace platform
