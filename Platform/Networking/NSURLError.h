// The URL loading errors, in the "NSURLErrorDomain" with the platform's codes. Every failure of a
// transfer is turned into one of these in one place (URLErrorFromCurl in the session).
#pragma once

#include "Platform/Foundation/Error.h"

#include <cstdint>
#include <string_view>

namespace platform {

enum class NSURLErrorCode : std::int64_t {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
};

// An error of the URL domain; without a description, the code's standard text is used.
Error URLError(NSURLErrorCode code, std::string_view description = {});

// True when `error` is of the URL domain with `code`.
bool isURLError(const Error& error, NSURLErrorCode code);

} // namespace platform
