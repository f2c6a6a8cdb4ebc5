/*
 * Turns a libcurl result into a URL error in two steps: a switch picks the error code, and the
 * wrapper adds a text only when that code is unknown. Both functions are stateless.
 */
#include "Platform/Networking/CurlErrorMapping.h"

#include <fmt/format.h>

namespace platform {

NSURLErrorCode URLErrorCodeFromCurl(CURLcode code, long lastStatus)
{
    switch (code) {
    // 302 as the last status gives unsupportedURL; 200, or the default 0, gives badServerResponse.
    case CURLE_UNSUPPORTED_PROTOCOL:
        // A redirect to a scheme other than http or https; anything else is a non-HTTP reply.
        return lastStatus >= 300 && lastStatus < 400 ? NSURLErrorCode::unsupportedURL : NSURLErrorCode::badServerResponse;
    case CURLE_URL_MALFORMAT: return NSURLErrorCode::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return NSURLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT: return NSURLErrorCode::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return NSURLErrorCode::timedOut;
    // The connection broke off during the exchange, or closed without sending any reply
    // (CURLE_GOT_NOTHING).
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return NSURLErrorCode::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP3: return NSURLErrorCode::badServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorCode::httpTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return NSURLErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE: return NSURLErrorCode::secureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK: return NSURLErrorCode::cancelled;
    // CURLE_OK has no case either and would come out as unknown, so call this for failed transfers
    // only.
    default: return NSURLErrorCode::unknown;
    }
}

Error URLErrorFromCurl(CURLcode code, long lastStatus, std::string_view detail)
{
    NSURLErrorCode mapped = URLErrorCodeFromCurl(code, lastStatus);
    if (mapped != NSURLErrorCode::unknown)
        return URLError(mapped);
    // With no detail, curl's general text for the code stands in. That text is a static string, so
    // the view stays valid until it is formatted.
    std::string_view text = detail.empty() ? std::string_view(curl_easy_strerror(code)) : detail;
    return URLError(mapped, fmt::format("unknown error ({})", text));
}

} // namespace platform
