/*
 * Builds errors of the URL loading domain, giving each code a fixed English text unless the caller
 * describes the failure, and tests whether an error carries a given code of that domain.
 */
#include "Platform/Networking/NSURLError.h"

namespace platform {
namespace {

std::string_view standardText(NSURLErrorCode code)
{
    // The switch has no default, so a compiler that checks enum coverage can report a new code
    // without a text; a value outside the enum reaches the last return.
    switch (code) {
    case NSURLErrorCode::cancelled: return "cancelled";
    case NSURLErrorCode::badURL: return "unsupported URL";
    case NSURLErrorCode::timedOut: return "The request timed out.";
    case NSURLErrorCode::unsupportedURL: return "unsupported URL";
    case NSURLErrorCode::cannotFindHost: return "A server with the specified hostname could not be found.";
    case NSURLErrorCode::cannotConnectToHost: return "Could not connect to the server.";
    case NSURLErrorCode::networkConnectionLost: return "The network connection was lost.";
    case NSURLErrorCode::httpTooManyRedirects: return "too many HTTP redirects";
    case NSURLErrorCode::resourceUnavailable: return "resource unavailable";
    case NSURLErrorCode::badServerResponse: return "cannot parse response";
    case NSURLErrorCode::secureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case NSURLErrorCode::serverCertificateUntrusted: return "The certificate for this server is invalid.";
    case NSURLErrorCode::unknown: break;
    }
    return "unknown error";
}

} // namespace

Error URLError(NSURLErrorCode code, std::string_view description)
{
    return Error{std::string(NSURLErrorDomain), static_cast<std::int64_t>(code),
                 std::string(description.empty() ? standardText(code) : description)};
}

bool isURLError(const Error& error, NSURLErrorCode code)
{
    // The description takes no part, so a timeout with its own text still matches timedOut.
    return error.domain == NSURLErrorDomain && error.code == static_cast<std::int64_t>(code);
}

} // namespace platform
