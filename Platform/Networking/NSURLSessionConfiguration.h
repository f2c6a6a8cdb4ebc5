// NSURLSessionConfiguration: the settings a URL session is made with. A value: the session
// keeps its own copy, so changing a configuration later does not change a session made from it.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class NSURLCache;

struct NSURLSessionConfiguration {
    // The response cache the session reads (per each request's cache policy); none for no cache.
    // The session never stores responses itself: storing is its caller's decision.
    std::shared_ptr<NSURLCache> URLCache;
    // Connections open at once to one host (per scheme, host and port); further tasks wait.
    long HTTPMaximumConnectionsPerHost = 6;
    // Redirects followed before a task fails with httpTooManyRedirects.
    long maximumRedirects = 16;
    // The CA bundle that TLS peers are checked against. None: SSL_CERT_FILE, then
    // CURL_CA_BUNDLE, else the system's store.
    std::optional<std::string> CABundlePath;

    // No cache, 6 connections per host, CA bundle from the environment or the system.
    static NSURLSessionConfiguration defaultSessionConfiguration();

    void setURLCache(std::shared_ptr<NSURLCache> cache) { URLCache = std::move(cache); }
};

} // namespace platform
